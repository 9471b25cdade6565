// Deflate64 (ZIP method 9, PKWARE's "Enhanced Deflate", which PKZIP 2.5
// and later and Windows' folder compression write for large files): Deflate
// with a 64 KiB window, length code 285 meaning 3 plus 16 extra bits, and
// distance codes 30 and 31 reaching past 32 KiB. Debian packages no library
// that reads it (zlib's infback9 is not built into zlib1g), so it is decoded
// here, with memory bounded by the window.
#pragma once

#include <cstdint>

#include "platform/archivers/codecs/zip_legacy_methods.h"
#include "platform/archivers/codecs/zip_stored_input.h"

namespace qlb {

// Decodes one Deflate64 stream into `out` until its last block, producing at
// most `uncompressed_bytes`. A stream that would produce more, ends early
// or holds codes no sound stream has is `damaged`; the caller compares the
// size and CRC-32 with the archive's.
LegacyDecodeResult inflate64(const StoredInput& compressed, uint64_t uncompressed_bytes, const LegacyOutput& out);

}  // namespace qlb
