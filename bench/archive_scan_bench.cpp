// The archive scan against grep on one 256 MB file whose only ".EXE" lies
// near its end: the scan must be at least as fast (ratio at most 1.0).
//
//   archive_scan_bench [--benchmark_...]   (QLB_BENCH_DIR: where the file goes,
//                                           default the system's temporary directory)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "maintenance/archive_scan.h"

extern char** environ;

namespace {

constexpr uint64_t kFileBytes = uint64_t{256} << 20;
constexpr uint64_t kMatchFromEnd = 4096;
const std::string kMember = std::string("\0GAME.EXE\0", 10);

// A folder with ARCHIVE.ZIP: pseudo-random bytes (as compressed data looks)
// with no ".EXE" but the one member name near the end. Made once per run.
struct BenchFile {
    std::filesystem::path dir;
    std::filesystem::path file;
    BenchFile() {
        const char* base = std::getenv("QLB_BENCH_DIR");
        std::string pattern =
            ((base != nullptr && *base) ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
            "qlb-scan-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir = pattern;
        file = dir / "ARCHIVE.ZIP";
        std::ofstream out(file, std::ios::binary);
        std::vector<char> chunk(size_t{1} << 20);
        uint64_t x = 0x9E3779B97F4A7C15u;
        for (uint64_t written = 0; written < kFileBytes; written += chunk.size()) {
            for (size_t i = 0; i < chunk.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(&chunk[i], &x, 8);
            }
            // No ".EXE" by chance: the dots go, and come back below at
            // about the rate of random data, each followed by a byte that is not 'E'.
            for (size_t i = 0; i < chunk.size(); ++i) {
                if (chunk[i] == '.') chunk[i] = '\x01';
            }
            if (written + chunk.size() == kFileBytes) {
                std::memcpy(&chunk[chunk.size() - kMatchFromEnd], kMember.data(), kMember.size());
            }
            for (size_t i = 255; i + kMatchFromEnd < chunk.size(); i += 256) {
                chunk[i] = '.';
                if (chunk[i + 1] == 'E') chunk[i + 1] = 'e';
            }
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        if (!out) throw std::runtime_error("cannot write the bench file");
    }
    ~BenchFile() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

BenchFile& benchFile() {
    static BenchFile file;
    return file;
}

void warmCache(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(size_t{1} << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
}

void BM_ScanForProgram(benchmark::State& state) {
    BenchFile& f = benchFile();
    warmCache(f.file);
    qlb::DosLayer dos(f.dir.string());
    for (auto _ : state) {
        qlb::DosResult<qlb::ByteFile> archive = qlb::ByteFile::open(dos, "ARCHIVE.ZIP");
        qlb::ProgramScan scan = qlb::scanForProgram(archive.value);
        if (scan.name != "GAME.EXE") state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(scan);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// grep writes its answer to a file: to /dev/null it would stop at the first
// match on its own, which is not the command measured.
void runGrep(benchmark::State& state, std::vector<std::string> args, const std::vector<std::string>& env) {
    BenchFile& f = benchFile();
    warmCache(f.file);
    args.push_back(f.file.string());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings(env);
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LC_ALL=", 7) != 0 || env.empty()) envStrings.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string output = (f.dir / "grep.out").string();
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // "binary file matches" goes to standard error.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), envp.data()) != 0) {
            state.SkipWithError("cannot start grep");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("grep found nothing");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// The command as the target names it, in the environment's locale.
void BM_Grep(benchmark::State& state) { runGrep(state, {"grep", "-F", "-b", "-o", "-m1", ".EXE"}, {}); }
// The same in the C locale and reading the file as text: grep at its fastest.
void BM_GrepCLocaleText(benchmark::State& state) {
    runGrep(state, {"grep", "-a", "-F", "-b", "-o", "-m1", ".EXE"}, {"LC_ALL=C"});
}

}  // namespace

BENCHMARK(BM_ScanForProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Grep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GrepCLocaleText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
