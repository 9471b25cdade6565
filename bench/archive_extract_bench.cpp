// Extraction of one archive of about 100 MB in many files, the stand-ins
// against the real tools (Info-ZIP unzip, lhasa), and a Rezip in which
// nothing changed against packing everything again with Info-ZIP zip.
// Every run writes to disk, so real (wall-clock) time is what counts.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "extraction_runs.h"
#include "platform/archiver_test_support.h"
#include "platform/archivers/archivers.h"
#include "support/test_support.h"

namespace qlb {
namespace {

constexpr int kNoiseFiles = 240;    // do not compress
constexpr int kTextFiles = 60;      // compress well
constexpr size_t kFileBytes = 400 * 1024;

std::string text(size_t size, int seed) {
    std::string bytes;
    int n = seed;
    while (bytes.size() < size) bytes += "LINE " + std::to_string(n++ * 7919 % 100003) + " OF THE GAME DATA FILE\r\n";
    bytes.resize(size);
    return bytes;
}

struct Corpus : bench::ArchivePair {
    Corpus() {
        for (int i = 0; i < kNoiseFiles + kTextFiles; ++i) {
            names.push_back("F" + std::to_string(i) + (i < kNoiseFiles ? ".DAT" : ".TXT"));
            source.write(names.back(), i < kNoiseFiles ? test::noiseBytes(kFileBytes, static_cast<uint32_t>(i)) : text(kFileBytes, i));
        }
        pack("GAME");
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

template <typename Extract>
void extractRuns(benchmark::State& state, const std::string& archive, Extract extract) {
    bench::extractRuns(state, corpus(), archive, extract);
    state.counters["archive_MB"] = static_cast<double>(std::filesystem::file_size(archive)) / 1e6;
}

void BM_ZipExtract_Ours(benchmark::State& state) { extractRuns(state, corpus().zip, bench::extractWithOurZip); }
void BM_ZipExtract_InfoZipUnzip(benchmark::State& state) { extractRuns(state, corpus().zip, bench::extractWithUnzip); }
void BM_LhaExtract_Ours(benchmark::State& state) { extractRuns(state, corpus().lzh, bench::extractWithOurLha); }
void BM_LhaExtract_Lhasa(benchmark::State& state) { extractRuns(state, corpus().lzh, bench::extractWithLhasa); }

auto quiet = [](std::string_view) {};

// Rezip after a program that changed nothing: every file is compared, the
// archive is left alone.
void BM_RezipUnchanged_Ours(benchmark::State& state) {
    if (!corpus().ok) return state.SkipWithError("could not build the archives");
    for (auto _ : state) {
        if (zipAdd(corpus().zip, corpus().source.path(), corpus().names, quiet) != 0) {
            state.SkipWithError("rezip failed");
        }
    }
}
void BM_RezipUnchanged_LhaOurs(benchmark::State& state) {
    if (!corpus().ok) return state.SkipWithError("could not build the archives");
    for (auto _ : state) {
        if (lhaAdd(corpus().lzh, corpus().source.path(), corpus().names, quiet) != 0) {
            state.SkipWithError("rezip failed");
        }
    }
}
// What packing everything again costs: a fresh archive by Info-ZIP zip.
void BM_FullRepack_InfoZipZip(benchmark::State& state) {
    if (!corpus().ok) return state.SkipWithError("could not build the archives");
    std::string repacked = corpus().archives.file("REPACK.ZIP");
    std::vector<std::string> args{"zip", "-q", "-j", repacked};
    args.insert(args.end(), corpus().names.begin(), corpus().names.end());
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(repacked);
        state.ResumeTiming();
        if (test::runProgram(args, corpus().source.path()) != 0) state.SkipWithError("zip failed");
    }
}

BENCHMARK(BM_ZipExtract_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ZipExtract_InfoZipUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LhaExtract_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LhaExtract_Lhasa)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RezipUnchanged_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RezipUnchanged_LhaOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FullRepack_InfoZipZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace qlb

BENCHMARK_MAIN();
