// A launch of an archive of small files on the test doubles, against the
// archiver's extraction alone (the difference is the launcher's own work:
// directory handling, the deletes in rounds, the command dispatch) and
// against what a user would do by hand: Info-ZIP's `unzip -j -o -qq` (or
// `lhasa e`) and `rm -rf`. The clean-up (`removeOldFiles`) is measured on
// its own too, so that its share of the launch shows. Three shapes: 1000
// files, 10,000 files in one folder, 10,000 files in 100 folders.
//
//   launch_bench --benchmark_filter=/1000/     the small archives only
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
    // `folders` 0: a flat archive.
    Fixture(const ArchiverProfile& profile, int files, int folders) : m(profile) {
        test::TempDir source;
        std::vector<std::string> names;
        for (int i = 0; i < files; ++i) {
            std::string name = "F" + std::to_string(i) + ".DAT";
            if (folders > 0) name = "D" + std::to_string(i % folders) + "/" + name;
            names.push_back(name);
            source.write(name, std::string(200, static_cast<char>('a' + i % 26)));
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

Fixture makeFixture(benchmark::State& state, const ArchiverProfile* profile) {
    return Fixture(*profile, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

void BM_Launch(benchmark::State& state, const ArchiverProfile* profile) {
    Fixture f = makeFixture(state, profile);
    for (auto _ : state) {
        launchEntry(f.m.s(), 0);
        f.m.pc->commandLog.clear();
    }
    if (f.m.home.exists("__kq__")) state.SkipWithError("scratch directory left behind");
}

// The extraction alone: making and removing the directory is not timed.
void BM_ExtractOnly(benchmark::State& state, const ArchiverProfile* profile) {
    Fixture f = makeFixture(state, profile);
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
    Fixture f = makeFixture(state, profile);
    const std::string scratch = f.m.home.file("__kq__");
    for (auto _ : state) {
        std::filesystem::create_directory(scratch);
        int status = f.lha ? test::runProgram({"lhasa", "eq", f.archive}, scratch)
                           : test::runProgram({"unzip", "-j", "-o", "-qq", f.archive, "-d", scratch}, scratch);
        status |= test::runProgram({"rm", "-rf", scratch}, f.m.home.path());
        if (status != 0) state.SkipWithError("the real archiver or rm failed");
    }
}

// The clean-up alone: the scratch directory is filled outside the timing.
void BM_CleanUp(benchmark::State& state, const ArchiverProfile* profile) {
    Fixture f = makeFixture(state, profile);
    auto quiet = [](std::string_view) {};
    DosLayer& dos = f.m.pc->dos;
    for (auto _ : state) {
        state.PauseTiming();
        dos.makeDirectory("__kq__");
        dos.changeDirectory("__kq__");
        f.lha ? lhaExtract(f.archive, dos.currentHostDirectory(), quiet)
              : zipExtract(f.archive, dos.currentHostDirectory(), quiet);
        state.ResumeTiming();
        removeOldFiles(f.m.s());
        state.PauseTiming();
        dos.changeDirectory("..");
        if (dos.removeDirectory("__kq__") != DosError::none) state.SkipWithError("scratch directory not emptied");
        f.m.pc->commandLog.clear();
        state.ResumeTiming();
    }
}

// Files, folders: 1000 flat, 10,000 flat, 10,000 in 100 folders.
#define LAUNCH_BENCH(function, profile, name)                                        \
    BENCHMARK_CAPTURE(function, name, profile)                                      \
        ->Args({1000, 0})->Args({10000, 0})->Args({10000, 100})                     \
        ->ArgNames({"files", "folders"})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)
#define LAUNCH_BENCHES(profile, name)        \
    LAUNCH_BENCH(BM_Launch, profile, name);  \
    LAUNCH_BENCH(BM_ByHand, profile, name);  \
    LAUNCH_BENCH(BM_ExtractOnly, profile, name); \
    LAUNCH_BENCH(BM_CleanUp, profile, name)

LAUNCH_BENCHES(&kZipProfile, zip);
LAUNCH_BENCHES(&kLhaProfile, lha);

}  // namespace
}  // namespace qlb

BENCHMARK_MAIN();
