// The methods of archives re-packed by 7-Zip and newer tools: LZMA (14), xz
// (95) and Zstandard (93), decoded through Debian's liblzma and libzstd
// (libzip 1.7 has neither) from a member's stored bytes, a piece at a time.
#pragma once

#include <cstdint>

#include "platform/archivers/codecs/zip_legacy_methods.h"
#include "platform/archivers/codecs/zip_stored_input.h"
#include "platform/archivers/zip/zip_format.h"

namespace qlb {

// Each decodes one member's stream into `out`, producing at most
// `uncompressed_bytes`; more, a stream that ends early or data the library
// rejects is `damaged`. The caller compares size and CRC-32.
LegacyDecodeResult unlzma(const StoredInput& compressed, uint64_t uncompressed_bytes, const LegacyOutput& out);
LegacyDecodeResult unxz(const StoredInput& compressed, uint64_t uncompressed_bytes, const LegacyOutput& out);
LegacyDecodeResult unzstd(const StoredInput& compressed, uint64_t uncompressed_bytes, const LegacyOutput& out);

}  // namespace qlb
