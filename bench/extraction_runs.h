// What the extraction benches share: a ZIP and an LZH archive of the same
// files, made once, and the timed extraction of one of them into an empty
// directory by our archivers or by the real tools.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/archivers.h"
#include "support/test_support.h"

namespace qlb::bench {

// Fill `source` and `names`, then call pack().
struct ArchivePair {
    // STEM.ZIP by Info-ZIP zip and STEM.LZH by our lha, of every name.
    void pack(const std::string& stem) {
        zip = archives.file(stem + ".ZIP");
        lzh = archives.file(stem + ".LZH");
        std::vector<std::string> zipArgs{"zip", "-q", "-j", zip};
        zipArgs.insert(zipArgs.end(), names.begin(), names.end());
        ok = test::runProgram(zipArgs, source.path()) == 0 &&
             lhaAdd(lzh, source.path(), names, [](std::string_view) {}) == 0;
    }

    test::TempDir source;
    test::TempDir archives;
    std::vector<std::string> names;
    std::string zip;
    std::string lzh;
    bool ok = false;
};

inline bool extractWithOurZip(const std::string& archive, const std::string& target) {
    return zipExtract(archive, target, [](std::string_view) {}) == 0;
}
inline bool extractWithUnzip(const std::string& archive, const std::string& target) {
    return test::runProgram({"unzip", "-j", "-o", "-qq", archive, "-d", target}, target) == 0;
}
inline bool extractWithOurLha(const std::string& archive, const std::string& target) {
    return lhaExtract(archive, target, [](std::string_view) {}) == 0;
}
inline bool extractWithLhasa(const std::string& archive, const std::string& target) {
    return test::runProgram({"lhasa", "eqf", archive}, target) == 0;
}

// Times `extract(archive, target)` into a new empty directory each run; the
// directory is made and removed outside the timing.
template <typename Extract>
void extractRuns(benchmark::State& state, const ArchivePair& pair, const std::string& archive, Extract extract) {
    if (!pair.ok) return state.SkipWithError("could not build the archives");
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<test::TempDir>();
        state.ResumeTiming();
        if (!extract(archive, target->path())) state.SkipWithError("extraction failed");
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
}

}  // namespace qlb::bench
