#include "platform/archivers/codecs/zip_legacy_methods.h"

#include <zlib.h>

#include "platform/archivers/codecs/zip_legacy_decoding.h"

namespace qlb {

bool LegacyOutputTally::pass(std::span<const uint8_t> bytes) {
    crc_ = static_cast<uint32_t>(::crc32(crc_, bytes.data(), static_cast<uInt>(bytes.size())));
    passed_ += bytes.size();
    if (DosError e = out_(bytes); e != DosError::none) {
        outputError_ = e;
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
    LegacyDecodeResult result;
    if (!isLegacyZipMethod(method)) {
        result.problem = LegacyDecodeProblem::unsupportedMethod;
        return result;
    }
    if (flags & kZipFlagEncrypted) {
        result.problem = LegacyDecodeProblem::encrypted;
        return result;
    }
    LegacyOutputWindow window(uncompressed_bytes, out);
    StoredBytes compressed(input);
    if (method == kZipMethodShrink) {
        result.problem = unshrink(compressed, window);
    } else if (method == kZipMethodImplode) {
        result.problem = explode((flags & kZipFlagImplode8kWindow) != 0, (flags & kZipFlagImplodeLiteralTree) != 0,
                                 compressed, window);
    } else {
        result.problem = unreduce(static_cast<unsigned>(method - kZipMethodReduce1 + 1), compressed, window);
    }
    if (result.problem == LegacyDecodeProblem::none && !window.finish()) {
        result.problem = LegacyDecodeProblem::outputFailed;
    }
    if (result.problem == LegacyDecodeProblem::damaged && compressed.failed()) {
        result.problem = LegacyDecodeProblem::unreadable;
    }
    result.outputError = window.outputError();
    result.size_bytes = window.written();
    result.crc = window.crc();
    return result;
}

}  // namespace qlb
