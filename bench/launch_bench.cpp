// A launch of an archive of 1000 small files on the test doubles, against
// the archiver's extraction alone: the difference is the launcher's own
// work (directory handling, the deletes in rounds, the command dispatch).
// The same for an archive of 10,000 files in 100 folders, with the clean-up
// (`removeOldFiles`) measured on its own for both, so that its share of the
// launch can be set against the flat launch's. Beside them what a user would
// do by hand: Info-ZIP's `unzip -j -o -qq` (or `lhasa e`) and `rm -rf`, also
// for a flat archive of 10,000 files.
//
//   launch_bench --benchmark_filter=/flat_1000    the small archives only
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

struct Shape {
    int files;
    int folders;  // 0: a flat archive
};
constexpr Shape kFlat{1000, 0};
constexpr Shape kTree{10000, 100};
constexpr Shape kFlat10000{10000, 0};

struct Fixture {
    Fixture(const ArchiverProfile& profile, Shape shape) : m(profile) {
        // Launched as the programs launch: nothing records the commands.
        m.pc->commandObserver = nullptr;
        test::TempDir source;
        std::vector<std::string> names;
        for (int i = 0; i < shape.files; ++i) {
            std::string name = "F" + std::to_string(i) + ".DAT";
            if (shape.folders > 0) name = "D" + std::to_string(i % shape.folders) + "/" + name;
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

void BM_Launch(benchmark::State& state, const ArchiverProfile* profile, Shape shape) {
    Fixture f(*profile, shape);
    for (auto _ : state) {
        launchEntry(f.m.s(), 0);
    }
    if (f.m.home.exists("__kq__")) state.SkipWithError("scratch directory left behind");
}

// The extraction alone: making and removing the directory is not timed.
void BM_ExtractOnly(benchmark::State& state, const ArchiverProfile* profile, Shape shape) {
    Fixture f(*profile, shape);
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
void BM_ByHand(benchmark::State& state, const ArchiverProfile* profile, Shape shape) {
    Fixture f(*profile, shape);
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
void BM_CleanUp(benchmark::State& state, const ArchiverProfile* profile, Shape shape) {
    Fixture f(*profile, shape);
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
        state.ResumeTiming();
    }
}

BENCHMARK_CAPTURE(BM_ByHand, zip_flat_1000, &kZipProfile, kFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ByHand, lha_flat_1000, &kLhaProfile, kFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Launch, zip_flat_10000, &kZipProfile, kFlat10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractOnly, zip_flat_10000, &kZipProfile, kFlat10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ByHand, zip_flat_10000, &kZipProfile, kFlat10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Launch, lha_flat_10000, &kLhaProfile, kFlat10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractOnly, lha_flat_10000, &kLhaProfile, kFlat10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ByHand, lha_flat_10000, &kLhaProfile, kFlat10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanUp, zip_flat_10000, &kZipProfile, kFlat10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanUp, lha_flat_10000, &kLhaProfile, kFlat10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ByHand, zip_10000_in_100_folders, &kZipProfile, kTree)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ByHand, lha_10000_in_100_folders, &kLhaProfile, kTree)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Launch, zip_flat_1000, &kZipProfile, kFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractOnly, zip_flat_1000, &kZipProfile, kFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanUp, zip_flat_1000, &kZipProfile, kFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Launch, lha_flat_1000, &kLhaProfile, kFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractOnly, lha_flat_1000, &kLhaProfile, kFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanUp, lha_flat_1000, &kLhaProfile, kFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Launch, zip_10000_in_100_folders, &kZipProfile, kTree)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractOnly, zip_10000_in_100_folders, &kZipProfile, kTree)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanUp, zip_10000_in_100_folders, &kZipProfile, kTree)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Launch, lha_10000_in_100_folders, &kLhaProfile, kTree)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractOnly, lha_10000_in_100_folders, &kLhaProfile, kTree)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanUp, lha_10000_in_100_folders, &kLhaProfile, kTree)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlb

BENCHMARK_MAIN();
