// Extraction of an archive of many small members (a game's data files, a
// font or sound collection), the stand-ins against the real tools: what
// each member costs beyond its bytes, the DOS-name checks included.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/archivers.h"
#include "support/test_support.h"

namespace qlb {
namespace {

constexpr int kMembers = 5000;

struct Corpus {
    Corpus() {
        for (int i = 0; i < kMembers; ++i) {
            names.push_back("M" + std::to_string(i) + ".DAT");
            source.write(names.back(), "member " + std::to_string(i) + "\r\n");
        }
        auto quiet = [](std::string_view) {};
        zip = archives.file("MANY.ZIP");
        lzh = archives.file("MANY.LZH");
        std::vector<std::string> zipArgs{"zip", "-q", "-j", zip};
        zipArgs.insert(zipArgs.end(), names.begin(), names.end());
        ok = test::runProgram(zipArgs, source.path()) == 0 && lhaAdd(lzh, source.path(), names, quiet) == 0;
    }
    test::TempDir source;
    test::TempDir archives;
    std::vector<std::string> names;
    std::string zip;
    std::string lzh;
    bool ok = false;
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

template <typename Extract>
void extractRuns(benchmark::State& state, const std::string& archive, Extract extract) {
    if (!corpus().ok) return state.SkipWithError("could not build the archives");
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<test::TempDir>();
        state.ResumeTiming();
        if (!extract(archive, target->path())) state.SkipWithError("extraction failed");
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
    state.counters["members"] = kMembers;
}

auto quiet = [](std::string_view) {};

void BM_ManyZip_Ours(benchmark::State& state) {
    extractRuns(state, corpus().zip, [](const std::string& a, const std::string& t) { return zipExtract(a, t, quiet) == 0; });
}
void BM_ManyZip_InfoZipUnzip(benchmark::State& state) {
    extractRuns(state, corpus().zip, [](const std::string& a, const std::string& t) {
        return test::runProgram({"unzip", "-j", "-o", "-qq", a, "-d", t}, t) == 0;
    });
}
void BM_ManyLzh_Ours(benchmark::State& state) {
    extractRuns(state, corpus().lzh, [](const std::string& a, const std::string& t) { return lhaExtract(a, t, quiet) == 0; });
}
void BM_ManyLzh_Lhasa(benchmark::State& state) {
    extractRuns(state, corpus().lzh, [](const std::string& a, const std::string& t) {
        return test::runProgram({"lhasa", "eqf", a}, t) == 0;
    });
}

BENCHMARK(BM_ManyZip_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ManyZip_InfoZipUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ManyLzh_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ManyLzh_Lhasa)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace qlb

BENCHMARK_MAIN();
