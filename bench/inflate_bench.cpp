// Inflating one Deflate stream: zlib's streaming inflate in the pieces our
// extraction used (with zlib's CRC-32), against libdeflate's whole-buffer
// inflate (with its CRC-32). The argument is the original size in KiB.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/archiver_test_support.h"

namespace {

// Builds a half-text, half-noise buffer, compresses it to a raw Deflate stream, and times two ways
// of getting it back with a CRC-32 over the result. Both benchmarks prepare their data through the
// same two helpers before the timed loop, so for a given size they decode identical input. Each
// iteration checks the produced length against the original, while the CRC is computed for its
// cost and not compared.
std::string original(size_t size) {
    // Half text, half noise, as a game's files are.
    std::string bytes;
    // The product stays within int at the largest registered size: 8 MiB of lines of about 34
    // bytes takes roughly 247,000 steps, and times 7919 that is just under 2 billion.
    for (int i = 0; bytes.size() < size / 2; ++i) bytes += "LINE " + std::to_string(i * 7919 % 100003) + " OF THE GAME DATA FILE\r\n";
    bytes.resize(size / 2);
    bytes += qlb::test::noiseBytes(size - bytes.size(), 3);
    return bytes;
}

// A raw Deflate stream at zlib's default level, as zip writes.
std::vector<uint8_t> deflated(const std::string& data) {
    z_stream z{};
    // Negative window bits leave out the zlib header and trailer; inflateInit2 below has to be
    // given the same sign.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // The buffer holds deflateBound bytes, so one Z_FINISH call can complete the stream; total_out
    // then gives its real length.
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void BM_ZlibStreaming(benchmark::State& state) {
    const std::string data = original(static_cast<size_t>(state.range(0)) << 10);
    const std::vector<uint8_t> stream = deflated(data);
    std::vector<uint8_t> piece(256 * 1024);
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -MAX_WBITS);
        z.next_in = const_cast<Bytef*>(stream.data());
        z.avail_in = static_cast<uInt>(stream.size());
        uLong crc = crc32(0, nullptr, 0);
        int status = Z_OK;
        // Runs until Z_STREAM_END or an error; output is overwritten piece by piece, so the CRC
        // must take each piece before the next call.
        while (status == Z_OK) {
            z.next_out = piece.data();
            z.avail_out = static_cast<uInt>(piece.size());
            status = inflate(&z, Z_NO_FLUSH);
            crc = crc32(crc, piece.data(), static_cast<uInt>(piece.size() - z.avail_out));
        }
        if (status != Z_STREAM_END || z.total_out != data.size()) state.SkipWithError("zlib failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_LibdeflateWhole(benchmark::State& state) {
    const std::string data = original(static_cast<size_t>(state.range(0)) << 10);
    const std::vector<uint8_t> stream = deflated(data);
    std::vector<uint8_t> out(data.size());
    // Allocated once outside the timing, whereas the zlib loop sets up and frees its state in
    // every iteration.
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        size_t produced = 0;
        if (libdeflate_deflate_decompress(d, stream.data(), stream.size(), out.data(), out.size(), &produced) !=
                LIBDEFLATE_SUCCESS ||
            produced != data.size()) {
            state.SkipWithError("libdeflate failed");
        }
        benchmark::DoNotOptimize(libdeflate_crc32(0, out.data(), produced));
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

}  // namespace

// The sizes lie below, at and above the 256 KiB piece: 16384 KiB needs at least 64 inflate calls.
BENCHMARK(BM_ZlibStreaming)->Arg(4)->Arg(256)->Arg(16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibdeflateWhole)->Arg(4)->Arg(256)->Arg(16384)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
