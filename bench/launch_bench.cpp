// A launch of an archive of 1000 small files on the test doubles, against
// the archiver's extraction alone: the difference is the launcher's own
// work (directory handling, the deletes in rounds, the command dispatch).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/launch_sequence.h"
#include "core/menu_file.h"
#include "platform/archivers/archivers.h"
#include "support/test_support.h"

namespace qlb {
namespace {

constexpr int kFiles = 1000;

struct Fixture {
    explicit Fixture(const ArchiverProfile& profile) : m(profile) {
        test::TempDir source;
        std::vector<std::string> names;
        for (int i = 0; i < kFiles; ++i) {
            names.push_back("F" + std::to_string(i) + ".DAT");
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
    Fixture f(*profile);
    for (auto _ : state) {
        launchEntry(f.m.s(), 0);
        f.m.pc->commandLog.clear();
    }
    if (f.m.home.exists("__kq__")) state.SkipWithError("scratch directory left behind");
}

void BM_ExtractOnly(benchmark::State& state, const ArchiverProfile* profile) {
    Fixture f(*profile);
    auto quiet = [](std::string_view) {};
    for (auto _ : state) {
        test::TempDir target;
        f.lha ? lhaExtract(f.archive, target.path(), quiet) : zipExtract(f.archive, target.path(), quiet);
    }
}

BENCHMARK_CAPTURE(BM_Launch, zip, &kZipProfile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractOnly, zip, &kZipProfile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Launch, lha, &kLhaProfile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractOnly, lha, &kLhaProfile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlb

BENCHMARK_MAIN();
