#include "support/failing_fsync.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <mutex>

namespace qlb::test {

namespace {

struct Armed {
    std::mutex lock;
    std::string path;
    bool prefix = false;
    bool active = false;
    std::atomic<int> failures{0};
};

Armed& armed() {
    static Armed a;
    return a;
}

std::string descriptorPath(int fd) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

bool shouldFail(int fd) {
    Armed& a = armed();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!a.active) return false;
    const std::string path = descriptorPath(fd);
    return a.prefix ? path.starts_with(a.path) : path == a.path;
}

}  // namespace

FailingFsync::FailingFsync(const std::string& path, bool prefix) {
    // The kernel names descriptors by their real paths: resolve the links of
    // the folder (a temporary directory may lie behind one).
    std::filesystem::path p(path);
    std::error_code missing;
    std::filesystem::path real = std::filesystem::canonical(p, missing);
    if (missing || prefix) real = std::filesystem::canonical(p.parent_path(), missing) / p.filename();
    Armed& a = armed();
    std::lock_guard<std::mutex> hold(a.lock);
    a.path = real.string();
    a.prefix = prefix;
    a.active = true;
    a.failures = 0;
}

FailingFsync::~FailingFsync() {
    Armed& a = armed();
    std::lock_guard<std::mutex> hold(a.lock);
    a.active = false;
}

int FailingFsync::failures() const { return armed().failures; }

}  // namespace qlb::test

extern "C" int fsync(int fd) {
    if (qlb::test::shouldFail(fd)) {
        ++qlb::test::armed().failures;
        errno = EIO;
        return -1;
    }
    using Fsync = int (*)(int);
    static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}
