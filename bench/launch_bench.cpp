// A launch of an archive of small files (the argument: 1000 or 10,000) on
// the test doubles, against the archiver's extraction alone (the difference
// is the launcher's own work: directory handling, the deletes in rounds, the
// command dispatch) and against what a user would do by hand: Info-ZIP's
// `unzip -j -o -qq` (or `lhasa e`) and `rm -rf`.
//
//   launch_bench --benchmark_filter=/1000     the small archives only
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "core/launch_sequence.h"
#include "core/menu_file.h"
#include "platform/archiver_test_support.h"
#include "platform/archivers/archivers.h"
#include "support/test_support.h"

namespace qlb {
namespace {

struct Fixture {
    Fixture(const ArchiverProfile& profile, int files) : m(profile) {
        test::TempDir source;
        std::vector<std::string> names;
        for (int i = 0; i < files; ++i) {
            std::string name = "F";
            name += std::to_string(i);
            name += ".DAT";
            names.push_back(std::move(name));
            source.write(names.back(), std::string(200, static_cast<char>('a' + i % 26)));
        }
        auto quiet = [](std::string_view) {};
        lha = profile.launchStyle == LaunchStyle::extractInside;
        archive = m.home.file(lha ? "GAME.LZH" : "GAME.ZIP");
        if (lha) {
            lhaAdd(archive, source.path(), names, quiet);
        } else {
            zipAdd(archive, source.path(), names, quiet);
        }
        // "true" from PATH stands for a program that does nothing.
        m.home.write(profile.menuFileName, "1\r\nx\r\nGAME\r\ntrue\r\n");
        loadMenu(m.s());
    }
    test::TestMachine m;
    std::string archive;
    bool lha = false;
};

void BM_Launch(benchmark::State& state, const ArchiverProfile* profile) {
    Fixture f(*profile, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        launchEntry(f.m.s(), 0);
        f.m.pc->commandLog.clear();
    }
    if (f.m.home.exists("__kq__")) state.SkipWithError("scratch directory left behind");
}

// The extraction alone: making and removing the directory is not timed.
void BM_ExtractOnly(benchmark::State& state, const ArchiverProfile* profile) {
    Fixture f(*profile, static_cast<int>(state.range(0)));
    auto quiet = [](std::string_view) {};
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<test::TempDir>();
        state.ResumeTiming();
        int status = f.lha ? lhaExtract(f.archive, target->path(), quiet) : zipExtract(f.archive, target->path(), quiet);
        if (status != 0) state.SkipWithError("extraction failed");
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
}

// The same by hand: the real archiver into a fresh directory, then `rm -rf`.
void BM_ByHand(benchmark::State& state, const ArchiverProfile* profile) {
    Fixture f(*profile, static_cast<int>(state.range(0)));
    const std::string scratch = f.m.home.file("__kq__");
    for (auto _ : state) {
        std::filesystem::create_directory(scratch);
        int status = f.lha ? test::runProgram({"lhasa", "eq", f.archive}, scratch)
                           : test::runProgram({"unzip", "-j", "-o", "-qq", f.archive, "-d", scratch}, scratch);
        status |= test::runProgram({"rm", "-rf", scratch}, f.m.home.path());
        if (status != 0) state.SkipWithError("the real archiver or rm failed");
    }
}

#define LAUNCH_BENCHES(profile, name)                                                              \
    BENCHMARK_CAPTURE(BM_Launch, name, profile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond) \
        ->UseRealTime()->MinTime(1.0);                                                               \
    BENCHMARK_CAPTURE(BM_ExtractOnly, name, profile)->Arg(1000)->Arg(10000)                          \
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);                                \
    BENCHMARK_CAPTURE(BM_ByHand, name, profile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond) \
        ->UseRealTime()->MinTime(1.0)

LAUNCH_BENCHES(&kZipProfile, zip);
LAUNCH_BENCHES(&kLhaProfile, lha);

}  // namespace
}  // namespace qlb

BENCHMARK_MAIN();
