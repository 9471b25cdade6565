// What the fuzz targets share: a property that must hold (a failure aborts,
// which libFuzzer reports with the input), and a scratch directory for the
// targets whose parsers read archives by path.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

namespace qlb::fuzz {

#define QLB_FUZZ_REQUIRE(condition, what)                                                      \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", what, __FILE__, __LINE__);   \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

// A directory of this process's own, on a RAM disk where there is one, so
// that writing each input to a file costs little. Removed at exit.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ignored)
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        std::string pattern = (base / "qlb-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, std::span<const uint8_t> bytes) const {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) std::abort();
    }

    // An empty directory `name`, whatever it held before.
    std::string freshDirectory(const std::string& name) const {
        std::error_code ignored;
        std::filesystem::remove_all(file(name), ignored);
        std::filesystem::create_directory(file(name));
        return file(name);
    }

private:
    std::string path_;
};

// An extraction into `target` (inside `scratch`, beside the archive `archive`)
// made nothing outside it, and nothing inside it but plain files and folders.
inline void requireContained(const ScratchDirectory& scratch, const std::string& archive,
                             const std::string& target) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path(), ignored)) {
        const std::string name = entry.path().filename().string();
        QLB_FUZZ_REQUIRE(name == archive || scratch.file(name) == target, "nothing is made beside the target");
    }
    for (auto it = std::filesystem::recursive_directory_iterator(target, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        struct stat st {};
        QLB_FUZZ_REQUIRE(::lstat(it->path().c_str(), &st) == 0, "an extracted entry can be looked at");
        QLB_FUZZ_REQUIRE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode),
                         "an extraction makes only plain files and folders");
    }
}

}  // namespace qlb::fuzz
