// -lh5- compression against zlib on the same inputs in the same run: speed
// (Google Benchmark, bytes per second) and sizes.
//
//   lh5_encoder_bench                       speed, sizes as counters
//   lh5_encoder_bench --write-inputs DIR    writes the inputs, for jlha
//   lh5_encoder_bench --sizes FILE...       "name original lh5 zlib9" lines
//
// The inputs come from the project's test archives: QLB_TESTDATA_DIR, else
// tests/testdata of the source tree.
#include <benchmark/benchmark.h>
#include <lhasa.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/archivers/codecs/lh5_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Compresses a small set of files with compressLh5 and with zlib, and reports speed and size,
// writes the files out, or prints a table of sizes. main chooses the mode from the first argument
// before Google Benchmark sees the command line. inputs() unpacks the files on first use and keeps
// them until the process ends, which the registered benchmarks rely on because they hold pointers
// into that list. A member that cannot be read comes back empty and is dropped instead of stopping
// the run.
std::filesystem::path testdataDir() {
    if (const char* dir = std::getenv("QLB_TESTDATA_DIR")) return dir;
    // Relies on the source path as the compiler was given it; if that is relative, it resolves
    // against the current directory.
    return std::filesystem::path(__FILE__).parent_path() / ".." / "tests" / "testdata";
}

// The first file member of an LZH archive, through liblhasa.
Bytes lzhMember(const std::filesystem::path& archive) {
    Bytes out;
    LHAInputStream* input = lha_input_stream_from(const_cast<char*>(archive.c_str()));
    if (input == nullptr) return out;
    LHAReader* reader = lha_reader_new(input);
    if (LHAFileHeader* header = lha_reader_next_file(reader)) {
        out.resize(header->length);
        size_t got = 0;
        // A read may deliver less than asked, so it repeats until the header's length is reached.
        // Zero means nothing more is coming, and the buffer is then cut to what arrived.
        while (got < out.size()) {
            const size_t n = lha_reader_read(reader, out.data() + got, out.size() - got);
            if (n == 0) break;
            got += n;
        }
        out.resize(got);
    }
    // The reader goes first, since it reads from the stream.
    lha_reader_free(reader);
    lha_input_stream_free(input);
    return out;
}

// A member of a ZIP archive, through libzip.
Bytes zipMember(const std::filesystem::path& archive, const char* name) {
    Bytes out;
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (zip == nullptr) return out;
    zip_stat_t stat;
    // The size field means something only when its valid bit is set, so the bit is checked before
    // the buffer is sized from it.
    if (zip_stat(zip, name, ZIP_FL_NOCASE, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
        if (zip_file_t* file = zip_fopen(zip, name, ZIP_FL_NOCASE)) {
            out.resize(stat.size);
            const zip_int64_t n = zip_fread(file, out.data(), out.size());
            // zip_fread returns -1 on failure; that becomes an empty result, the same as a missing
            // member.
            out.resize(n > 0 ? static_cast<size_t>(n) : 0);
            zip_fclose(file);
        }
    }
    zip_close(zip);
    return out;
}

struct Input {
    std::string name;
    Bytes data;
};

const std::vector<Input>& inputs() {
    // Built once and const afterwards, so the addresses of its elements stay valid for the
    // benchmarks.
    static const std::vector<Input> all = [] {
        const std::filesystem::path lzh = testdataDir() / "lzh" / "archives";
        const std::filesystem::path zip = testdataDir() / "zip" / "defacto2-pkzip-dos" / "PKZ204EN.ZIP";
        std::vector<Input> list = {
            {"gpl-2.txt", lzhMember(lzh / "lha213" / "lh5.lzh")},
            {"shorter.txt", lzhMember(lzh / "lharc_atari_313a" / "shorter.lzh")},
            {"long.txt", lzhMember(lzh / "lha213" / "lh5_long.lzh")},
            {"test.exe", zipMember(zip, "TEST.EXE")},
            {"test.bmp", zipMember(zip, "TEST.BMP")},
            {"gpl-2.gz", lzhMember(lzh / "lha213" / "lh0.lzh")},
        };
        // Besides skipping missing archives, this keeps the original size above zero, which the
        // ratio counters divide by.
        std::erase_if(list, [](const Input& i) { return i.data.empty(); });
        return list;
    }();
    return all;
}

size_t zlibSize(const Bytes& data, int level) {
    // `size` goes in as the buffer's capacity and comes out as the compressed length.
    // compressBound covers the worst case, so incompressible data fits too. The result includes
    // zlib's 6 bytes of header and checksum, and 0 stands for failure.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) return 0;
    return size;
}

void lh5Compress(benchmark::State& state, const Input* input) {
    size_t packed = 0;
    for (auto _ : state) {
        const Bytes out = qlb::compressLh5(input->data);
        packed = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // Counts original bytes, not packed ones, so speeds compare directly even where the ratios
    // differ.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->data.size()));
    state.counters["packed"] = static_cast<double>(packed);
    // Packed size as a percentage of the original: 1000 bytes packed to 400 give 40, so lower is
    // better.
    state.counters["ratio_%"] = 100.0 * static_cast<double>(packed) / static_cast<double>(input->data.size());
}

void zlibCompress(benchmark::State& state, const Input* input, int level) {
    size_t packed = 0;
    for (auto _ : state) {
        // Allocating the output buffer inside zlibSize is part of the measured time.
        packed = zlibSize(input->data, level);
        benchmark::DoNotOptimize(packed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->data.size()));
    state.counters["packed"] = static_cast<double>(packed);
    state.counters["ratio_%"] = 100.0 * static_cast<double>(packed) / static_cast<double>(input->data.size());
}

// A file that cannot be opened gives an empty result, not an error.
Bytes readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    // Without a directory this test fails, and the option ends up rejected as unrecognized further
    // down, with exit status 1.
    if (argc >= 3 && std::strcmp(argv[1], "--write-inputs") == 0) {
        for (const Input& input : inputs()) {
            // The directory must already exist, as opening a stream does not create it.
            std::ofstream out(std::filesystem::path(argv[2]) / input.name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(input.data.data()), static_cast<std::streamsize>(input.data.size()));
            if (!out) return 1;
        }
        // Finding no inputs at all counts as failure, so a caller does not mistake an empty
        // directory for success.
        return inputs().empty() ? 1 : 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--sizes") == 0) {
        for (int i = 2; i < argc; ++i) {
            const Bytes data = readFile(argv[i]);
            std::printf("%s %zu %zu %zu\n", std::filesystem::path(argv[i]).filename().c_str(), data.size(),
                        qlb::compressLh5(data).size(), zlibSize(data, 9));
        }
        return 0;
    }
    // Registration has to come before RunSpecifiedBenchmarks. Each input gets three benchmarks, so
    // a full set of six makes 18, and the prefix lets a filter pick one compressor.
    for (const Input& input : inputs()) {
        benchmark::RegisterBenchmark(("lh5/" + input.name).c_str(), lh5Compress, &input);
        benchmark::RegisterBenchmark(("zlib6/" + input.name).c_str(), zlibCompress, &input, 6);
        benchmark::RegisterBenchmark(("zlib9/" + input.name).c_str(), zlibCompress, &input, 9);
    }
    // Initialize takes its own flags out of argv; whatever remains is reported as unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
