#include "platform/archivers/codecs/zip_legacy_methods.h"

#include <zlib.h>

#include <string>

#include "platform/archivers/codecs/zip_legacy_decoding.h"

namespace qlb {

bool LegacyOutputTally::pass(std::span<const uint8_t> bytes) {
    crc_ = static_cast<uint32_t>(::crc32(crc_, bytes.data(), static_cast<uInt>(bytes.size())));
    passed_ += bytes.size();
    if (ArchiveStatus given = out_(bytes); !given.ok()) {
        outputError_ = given.error();
        return false;
    }
    return true;
}

bool LegacyOutputWindow::flush() {
    while (flushed_ < written_) {
        size_t start = static_cast<size_t>(flushed_ % kRingBytes);
        size_t length = static_cast<size_t>(std::min<uint64_t>(written_ - flushed_, kRingBytes - start));
        flushed_ += length;
        if (!tally_.pass({ring_.data() + start, length})) return false;
    }
    return true;
}

ArchiveError damagedStream() { return archiveError("data error, member damaged"); }

bool isLegacyZipMethod(int32_t method) {
    return method == kZipMethodShrink || (method >= kZipMethodReduce1 && method <= kZipMethodReduce4) ||
           method == kZipMethodImplode;
}

LegacyDecodeResult decodeLegacyZipMember(int32_t method, uint16_t flags, std::span<const uint8_t> compressed,
                                         uint64_t uncompressed_bytes, const LegacyOutput& out) {
    return decodeLegacyZipMember(method, flags, storedInputOver(compressed), uncompressed_bytes, out);
}

LegacyDecodeResult decodeLegacyZipMember(int32_t method, uint16_t flags, const StoredInput& input,
                                         uint64_t uncompressed_bytes, const LegacyOutput& out) {
    if (!isLegacyZipMethod(method)) {
        return archiveError("method " + std::to_string(method) + " members are not supported", DosError::accessDenied);
    }
    if (flags & kZipFlagEncrypted) return archiveError("encrypted, not extracted", DosError::accessDenied);
    LegacyOutputWindow window(uncompressed_bytes, out);
    StoredBytes compressed(input);
    ArchiveStatus decoded;
    if (method == kZipMethodShrink) {
        decoded = unshrink(compressed, window);
    } else if (method == kZipMethodImplode) {
        decoded = explode((flags & kZipFlagImplode8kWindow) != 0, (flags & kZipFlagImplodeLiteralTree) != 0,
                          compressed, window);
    } else {
        decoded = unreduce(static_cast<unsigned>(method - kZipMethodReduce1 + 1), compressed, window);
    }
    if (!decoded.ok()) return decoded.error();
    if (!window.finish()) return window.outputError();
    return LegacyDecoded{window.written(), window.crc()};
}

}  // namespace qlb
