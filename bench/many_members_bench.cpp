// Extraction of an archive of many small members (a game's data files, a
// font or sound collection), the stand-ins against the real tools: what
// each member costs beyond its bytes, the DOS-name checks included.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "extraction_runs.h"

namespace qlb {
namespace {

constexpr int kMembers = 5000;

struct Corpus : bench::ArchivePair {
    Corpus() {
        for (int i = 0; i < kMembers; ++i) {
            names.push_back("M" + std::to_string(i) + ".DAT");
            source.write(names.back(), "member " + std::to_string(i) + "\r\n");
        }
        pack("MANY");
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

template <typename Extract>
void extractRuns(benchmark::State& state, const std::string& archive, Extract extract) {
    bench::extractRuns(state, corpus(), archive, extract);
    state.counters["members"] = kMembers;
}

void BM_ManyZip_Ours(benchmark::State& state) { extractRuns(state, corpus().zip, bench::extractWithOurZip); }
void BM_ManyZip_InfoZipUnzip(benchmark::State& state) { extractRuns(state, corpus().zip, bench::extractWithUnzip); }
void BM_ManyLzh_Ours(benchmark::State& state) { extractRuns(state, corpus().lzh, bench::extractWithOurLha); }
void BM_ManyLzh_Lhasa(benchmark::State& state) { extractRuns(state, corpus().lzh, bench::extractWithLhasa); }

BENCHMARK(BM_ManyZip_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ManyZip_InfoZipUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ManyLzh_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ManyLzh_Lhasa)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace qlb

BENCHMARK_MAIN();
