// The archive scan against grep and dd on 256 MB files whose only ".EXE"
// lies near the end: the scan must be at least as fast as grep (ratio at most
// 1.0) and within 1.3 of dd reading the file from the page cache. Two shapes
// of data, the benchmark's argument: 0 packed data (a '.' every 256 bytes),
// 1 stored text with a '.' every 8 bytes, each followed by "EX".
//
//   archive_scan_bench [--benchmark_...]   (QLB_BENCH_DIR: where the files go,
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

enum class Shape { packed = 0, denseDots = 1 };

// Text lines of eight bytes, "abc.EXq\n": the dots and "EX" that begin a
// match are everywhere, the match itself nowhere.
void fillDenseDots(std::vector<char>& chunk, uint64_t& x) {
    for (size_t i = 0; i < chunk.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        for (int k = 0; k < 3; ++k) chunk[i + k] = static_cast<char>('a' + (x >> (8 * k)) % 26);
        std::memcpy(&chunk[i + 3], ".EX", 3);
        chunk[i + 6] = static_cast<char>('F' + (x >> 24) % 20);  // never 'E'
        chunk[i + 7] = '\n';
    }
}

// A folder with ARCHIVE.ZIP of the given shape with no ".EXE" but the one
// member name near the end. Made once per run and shape.
struct BenchFile {
    std::filesystem::path dir;
    std::filesystem::path file;
    explicit BenchFile(Shape shape) {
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
            if (shape == Shape::denseDots) {
                fillDenseDots(chunk, x);
                if (written + chunk.size() == kFileBytes) {
                    std::memcpy(&chunk[chunk.size() - kMatchFromEnd], kMember.data(), kMember.size());
                }
                out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                continue;
            }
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

BenchFile& benchFile(const benchmark::State& state) {
    static BenchFile packed(Shape::packed);
    if (state.range(0) == 0) return packed;
    static BenchFile dense(Shape::denseDots);
    return dense;
}

void warmCache(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(size_t{1} << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
}

void BM_ScanForProgram(benchmark::State& state) {
    BenchFile& f = benchFile(state);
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
// match on its own, which is not the command measured. `fileArg` goes in
// front of the file's name ("if=" for dd).
void runTool(benchmark::State& state, std::vector<std::string> args, const std::vector<std::string>& env,
             const std::string& fileArg = "") {
    BenchFile& f = benchFile(state);
    warmCache(f.file);
    args.push_back(fileArg + f.file.string());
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
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            state.SkipWithError("cannot start the tool");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the tool failed (grep: found nothing)");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// The command as the target names it, in the environment's locale.
void BM_Grep(benchmark::State& state) { runTool(state, {"grep", "-F", "-b", "-o", "-m1", ".EXE"}, {}); }
// The same in the C locale and reading the file as text: grep at its fastest.
void BM_GrepCLocaleText(benchmark::State& state) {
    runTool(state, {"grep", "-a", "-F", "-b", "-o", "-m1", ".EXE"}, {"LC_ALL=C"});
}
// Reading the whole file from the page cache with the scan's buffer size: the floor.
void BM_DdFromPageCache(benchmark::State& state) {
    runTool(state, {"dd", "of=/dev/null", "bs=1M", "status=none"}, {}, "if=");
}

}  // namespace

BENCHMARK(BM_ScanForProgram)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Grep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GrepCLocaleText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DdFromPageCache)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
