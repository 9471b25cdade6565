#include "platform/archivers/zip/zip_modern_methods.h"

#include <lzma.h>
#include <zstd.h>

#include <memory>
#include <vector>

#include "platform/archivers/common/little_endian.h"

namespace qlb {

namespace {

constexpr size_t kOutputChunkBytes = 64 * 1024;
// The ZIP form of LZMA: the SDK's version (2 bytes), the size of the
// properties (2 bytes, 5), then the properties, then the raw stream.
constexpr size_t kLzmaHeaderBytes = 4;
constexpr size_t kLzmaPropertiesSizeAt = 2;
constexpr size_t kLzmaPropertiesBytes = 5;
// xz keeps its dictionary in memory; this is far above what any preset uses.
constexpr uint64_t kXzMemoryLimit_bytes = uint64_t{1} << 30;

// Counts what goes out, stops it at the declared size and sums its CRC-32.
class Tally {
public:
    Tally(uint64_t limit, const LegacyOutput& out) : limit_(limit), passed_(out) {}

    // Damage when the bytes pass the declared size; the output's error when
    // it refused them.
    ArchiveStatus put(std::span<const uint8_t> bytes) {
        if (bytes.empty()) return {};
        if (bytes.size() > limit_ - passed_.passed()) return damagedStream();
        if (!passed_.pass(bytes)) return passed_.outputError();
        return {};
    }

    LegacyDecoded decoded() const { return {passed_.passed(), passed_.crc()}; }

private:
    uint64_t limit_;
    LegacyOutputTally passed_;
};

// Runs a liblzma decoder over the rest of the input.
LegacyDecodeResult runLzma(lzma_stream& stream, StoredBytes& in, uint64_t limit, const LegacyOutput& out) {
    Tally tally(limit, out);
    std::vector<uint8_t> buffer(kOutputChunkBytes);
    lzma_action action = LZMA_RUN;
    for (;;) {
        if (stream.avail_in == 0 && action == LZMA_RUN) {
            std::span<const uint8_t> ahead = in.ahead();
            in.take(ahead.size());
            stream.next_in = ahead.data();
            stream.avail_in = ahead.size();
            if (ahead.empty()) {
                if (in.failed()) return damagedStream();
                action = LZMA_FINISH;
            }
        }
        stream.next_out = buffer.data();
        stream.avail_out = buffer.size();
        const lzma_ret ret = lzma_code(&stream, action);
        if (ArchiveStatus put = tally.put({buffer.data(), buffer.size() - stream.avail_out}); !put.ok()) {
            return put.error();
        }
        if (ret == LZMA_STREAM_END) return tally.decoded();
        if (ret != LZMA_OK) return damagedStream();
        // Finishing with nothing more to give: the stream was cut short.
        if (action == LZMA_FINISH && stream.avail_out != 0) return damagedStream();
    }
}

struct LzmaEnd {
    void operator()(lzma_stream* s) const { lzma_end(s); }
};

}  // namespace

LegacyDecodeResult unlzma(const StoredInput& compressed, uint64_t uncompressed_bytes, const LegacyOutput& out) {
    StoredBytes in(compressed);
    uint8_t header[kLzmaHeaderBytes + kLzmaPropertiesBytes];
    for (uint8_t& b : header) {
        if (!in.next(b)) return damagedStream();
    }
    if (le16(header + kLzmaPropertiesSizeAt) != kLzmaPropertiesBytes) return damagedStream();
    // The size comes from the archive, and an end marker may close the
    // stream or not (general purpose flag 1 says which): LZMA1EXT takes both.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, header + kLzmaHeaderBytes, kLzmaPropertiesBytes) != LZMA_OK) {
        return damagedStream();
    }
    std::unique_ptr<lzma_options_lzma, void (*)(void*)> options(static_cast<lzma_options_lzma*>(filters[0].options),
                                                                 free);
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = static_cast<uint32_t>(uncompressed_bytes);
    options->ext_size_high = static_cast<uint32_t>(uncompressed_bytes >> 32);
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return damagedStream();
    std::unique_ptr<lzma_stream, LzmaEnd> owner(&stream);
    return runLzma(stream, in, uncompressed_bytes, out);
}

LegacyDecodeResult unxz(const StoredInput& compressed, uint64_t uncompressed_bytes, const LegacyOutput& out) {
    StoredBytes in(compressed);
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&stream, kXzMemoryLimit_bytes, 0) != LZMA_OK) return damagedStream();
    std::unique_ptr<lzma_stream, LzmaEnd> owner(&stream);
    return runLzma(stream, in, uncompressed_bytes, out);
}

LegacyDecodeResult unzstd(const StoredInput& compressed, uint64_t uncompressed_bytes, const LegacyOutput& out) {
    StoredBytes in(compressed);
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context) return damagedStream();
    Tally tally(uncompressed_bytes, out);
    std::vector<uint8_t> buffer(ZSTD_DStreamOutSize());
    size_t pending = 1;  // ZSTD_decompressStream's hint: 0 once a frame is complete
    bool anyFrame = false;
    for (;;) {
        std::span<const uint8_t> ahead = in.ahead();
        if (ahead.empty()) {
            if (in.failed()) return damagedStream();
            if (pending != 0 || !anyFrame) return damagedStream();
            return tally.decoded();
        }
        ZSTD_inBuffer input{ahead.data(), ahead.size(), 0};
        while (input.pos < input.size) {
            ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
            pending = ZSTD_decompressStream(context.get(), &output, &input);
            if (ZSTD_isError(pending)) return damagedStream();
            anyFrame = true;
            if (ArchiveStatus put = tally.put({buffer.data(), output.pos}); !put.ok()) return put.error();
        }
        in.take(ahead.size());
        // Data still held inside the decoder.
        while (pending != 0) {
            ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
            ZSTD_inBuffer none{nullptr, 0, 0};
            const size_t before = pending;
            pending = ZSTD_decompressStream(context.get(), &output, &none);
            if (ZSTD_isError(pending)) return damagedStream();
            if (ArchiveStatus put = tally.put({buffer.data(), output.pos}); !put.ok()) return put.error();
            if (output.pos == 0 || pending == before) break;
        }
    }
}

}  // namespace qlb
