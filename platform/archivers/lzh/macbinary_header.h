// MacLHA stores a Macintosh file as MacBinary: a 128-byte header with the
// Finder's data, then the data fork, padded to 128 bytes, then the resource
// fork. Extracting on anything but a Mac, only the data fork is wanted (or
// the resource fork when there is no data fork), as lhasa's `lha` does too.
// There is no magic number, so the header is recognised by its zero fields
// and by its name, lengths and date agreeing with the member's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qlb {

inline constexpr size_t kMacBinaryHeaderBytes = 128;

// The number of payload bytes that follow the header, or nothing when the
// first 128 bytes of the member are not a MacBinary header for it.
// `memberLength` is the member's original size, `memberTime` its Unix time.
std::optional<uint64_t> macBinaryPayloadSize(std::span<const uint8_t, kMacBinaryHeaderBytes> header,
                                             std::string_view memberName, uint64_t memberLength,
                                             uint32_t memberTime);

}  // namespace qlb
