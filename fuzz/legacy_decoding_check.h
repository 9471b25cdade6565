// The properties every PKZIP 1.x decoder keeps, whatever the stored bytes:
// no more than the declared size reaches the output, in pieces of at most
// 64 KiB; a decoding reported sound produced exactly that size with the CRC
// it reports; an output that refuses a piece stops the decoding at once.
//
// Input: an options byte (its use depends on the method), the number of
// pieces after which the output refuses (0: never), the declared size (three
// bytes, little-endian, up to 256 KiB so the 64 KiB ring wraps), then the
// member's stored bytes.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>

#include "fuzz_checks.h"
#include "platform/archivers/codecs/zip_legacy_methods.h"

namespace qlb::fuzz {

inline constexpr size_t kLegacyHeaderBytes = 5;
inline constexpr uint64_t kLargestDeclared_bytes = 256 * 1024;
inline constexpr size_t kLargestPiece_bytes = 64 * 1024;

struct LegacyInput {
    uint8_t options = 0;
    unsigned refuseAfterPieces = 0;
    uint64_t declared_bytes = 0;
    std::span<const uint8_t> stored;
};

inline bool splitLegacyInput(const uint8_t* data, size_t size, LegacyInput& input) {
    if (size < kLegacyHeaderBytes) return false;
    input.options = data[0];
    input.refuseAfterPieces = data[1];
    input.declared_bytes = (data[2] | (data[3] << 8) | (uint64_t{data[4]} << 16)) % (kLargestDeclared_bytes + 1);
    input.stored = std::span<const uint8_t>(data + kLegacyHeaderBytes, size - kLegacyHeaderBytes);
    return true;
}

inline void checkLegacyDecoding(int32_t method, uint16_t flags, const LegacyInput& input) {
    uint64_t handed = 0;
    unsigned pieces = 0;
    bool refused = false;
    uLong crc = ::crc32(0, nullptr, 0);
    const LegacyOutput out = [&](std::span<const uint8_t> bytes) {
        QLB_FUZZ_REQUIRE(!refused, "nothing reaches the output after it refused a piece");
        QLB_FUZZ_REQUIRE(!bytes.empty() && bytes.size() <= kLargestPiece_bytes, "pieces of 1 byte to 64 KiB");
        handed += bytes.size();
        QLB_FUZZ_REQUIRE(handed <= input.declared_bytes, "never more than the declared size");
        crc = ::crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
        if (++pieces == input.refuseAfterPieces) {
            refused = true;
            return ArchiveStatus(archiveError(DosError::writeFault));
        }
        return ArchiveStatus();
    };
    const LegacyDecodeResult result = decodeLegacyZipMember(method, flags, input.stored, input.declared_bytes, out);
    if (flags & kZipFlagEncrypted) {
        QLB_FUZZ_REQUIRE(!result.ok() && result.error().code == DosError::accessDenied && handed == 0,
                         "an encrypted member is refused before anything is decoded");
        return;
    }
    const DosError code = result.ok() ? DosError::none : result.error().code;
    QLB_FUZZ_REQUIRE(code != DosError::accessDenied, "the method is one of ours");
    QLB_FUZZ_REQUIRE((code == DosError::writeFault) == refused, "the output's own error exactly when it refused");
    if (result.ok()) {
        QLB_FUZZ_REQUIRE(handed == input.declared_bytes && result->size_bytes == handed,
                         "a sound decoding produces the declared size");
        QLB_FUZZ_REQUIRE(result->crc == static_cast<uint32_t>(crc), "the reported CRC is that of the output");
    }
}

}  // namespace qlb::fuzz
