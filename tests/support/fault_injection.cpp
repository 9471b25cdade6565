#include "support/fault_injection.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qlb::test::faults {

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using Pwrite64Fn = ssize_t (*)(int, const void*, size_t, off64_t);
using SyncFn = int (*)(int);

// The functions these wrappers stand in front of: the C library's, or a
// sanitizer's interceptors in front of those.
struct NextFunctions {
    std::atomic<WriteFn> write{nullptr};
    std::atomic<PwriteFn> pwrite{nullptr};
    std::atomic<Pwrite64Fn> pwrite64{nullptr};
    std::atomic<SyncFn> fsync{nullptr};
    std::atomic<SyncFn> fdatasync{nullptr};
};
NextFunctions gNext;

template <typename Fn>
Fn nextOf(std::atomic<Fn>& slot, const char* name) {
    Fn fn = slot.load(std::memory_order_relaxed);
    if (fn == nullptr) {
        fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        if (fn == nullptr) {
            std::fprintf(stderr, "fault injection: no %s to pass calls to\n", name);
            std::abort();
        }
        slot.store(fn, std::memory_order_relaxed);
    }
    return fn;
}

// Looked up before main, so that a signal handler's first write does not
// have to.
[[gnu::constructor]] void lookUpNextFunctions() {
    nextOf(gNext.write, "write");
    nextOf(gNext.pwrite, "pwrite");
    nextOf(gNext.pwrite64, "pwrite64");
    nextOf(gNext.fsync, "fsync");
    nextOf(gNext.fdatasync, "fdatasync");
}

// Fixed storage, so that a call that fires allocates nothing (a write from a
// signal handler may interrupt the allocator).
constexpr int kMaxFaults = 16;
constexpr int kMaxFirings = 256;
constexpr size_t kFiringPathBytes = 512;

struct ArmedFault {
    Fault fault;
    int seen = 0;   // matching calls so far
    int fired = 0;  // of which fired
};

struct FiringRecord {
    unsigned call = 0;
    char path[kFiringPathBytes] = {};
};

std::mutex gMutex;
ArmedFault gFaults[kMaxFaults];
int gFaultCount = 0;
FiringRecord gFirings[kMaxFirings];
int gFiringCount = 0;  // may pass kMaxFirings; only the first are recorded
// Read without the lock on every call: while it is 0 a call costs one load.
std::atomic<int> gArmed{0};
// Set while this thread is inside a wrapper's decision, so that a signal
// handler's write on the same thread passes through instead of waiting for
// the lock its own thread holds.
thread_local bool tDeciding = false;

// The host path of `fd`, "" when it has none; `path` holds PATH_MAX bytes.
void pathOf(int fd, char* path, size_t size) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = ::readlink(link, path, size - 1);
    path[length < 0 ? 0 : length] = '\0';
}

void logFiring(unsigned call, const char* path);

// The fault that fires for this call of `call` on `fd`, counted as fired;
// nullopt-like: a fault with `calls == 0` when none fires.
Fault decide(unsigned call, int fd) {
    Fault none;
    none.calls = 0;
    if (gArmed.load(std::memory_order_acquire) == 0 || tDeciding) return none;
    tDeciding = true;
    char path[4096];
    pathOf(fd, path, sizeof path);
    Fault chosen = none;
    {
        std::lock_guard lock(gMutex);
        for (int i = 0; i < gFaultCount; ++i) {
            ArmedFault& armed = gFaults[i];
            if ((armed.fault.calls & call) == 0) continue;
            if (path[0] == '\0' && !armed.fault.pathContains.empty()) continue;
            if (armed.fault.wholePath ? armed.fault.pathContains != path
                                      : std::strstr(path, armed.fault.pathContains.c_str()) == nullptr) {
                continue;
            }
            ++armed.seen;
            if (armed.seen <= armed.fault.skip) continue;
            if (armed.fault.times >= 0 && armed.fired >= armed.fault.times) continue;
            ++armed.fired;
            if (gFiringCount < kMaxFirings) {
                FiringRecord& record = gFirings[gFiringCount];
                record.call = call;
                // Long paths keep their start, which names the test's directory.
                size_t length = std::min(std::strlen(path), sizeof record.path - 1);
                std::memcpy(record.path, path, length);
                record.path[length] = '\0';
            }
            ++gFiringCount;
            chosen = armed.fault;
            break;
        }
    }
    tDeciding = false;
    if (chosen.calls != 0) logFiring(call, path);
    return chosen;
}

// A write under `fault`, through `move(data, count)`.
template <typename Move>
ssize_t faultyWrite(const Fault& fault, const void* data, size_t count, Move move) {
    switch (fault.effect) {
    case Effect::fail:
        errno = fault.error;
        return -1;
    case Effect::kill:
        ::kill(::getpid(), SIGKILL);
        return -1;
    case Effect::shorten:
        return count / 2 == 0 ? 0 : move(data, count / 2);
    case Effect::corrupt: {
        if (count == 0) return move(data, count);
        auto* copy = static_cast<unsigned char*>(std::malloc(count));
        if (copy == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        std::memcpy(copy, data, count);
        copy[count / 2] ^= 0xFF;
        ssize_t result = move(copy, count);
        int saved = errno;
        std::free(copy);
        errno = saved;
        return result;
    }
    }
    return -1;
}

}  // namespace

void arm(const Fault& fault) {
    std::lock_guard lock(gMutex);
    if (gFaultCount == kMaxFaults) {
        std::fprintf(stderr, "fault injection: more than %d faults armed\n", kMaxFaults);
        std::abort();
    }
    gFaults[gFaultCount++] = ArmedFault{fault, 0, 0};
    gArmed.store(gFaultCount, std::memory_order_release);
}

void disarmAll() {
    std::lock_guard lock(gMutex);
    gArmed.store(0, std::memory_order_release);
    for (int i = 0; i < gFaultCount; ++i) gFaults[i] = ArmedFault{};
    gFaultCount = 0;
    gFiringCount = 0;
}

int fired() {
    std::lock_guard lock(gMutex);
    return gFiringCount;
}

std::vector<Fired> firings() {
    std::lock_guard lock(gMutex);
    std::vector<Fired> out;
    for (int i = 0; i < gFiringCount && i < kMaxFirings; ++i) out.push_back({gFirings[i].call, gFirings[i].path});
    return out;
}

std::string callName(unsigned call) {
    switch (call) {
    case write: return "write";
    case pwrite: return "pwrite";
    case fsync: return "fsync";
    case fdatasync: return "fdatasync";
    case anyWrite: return "anyWrite";
    case anySync: return "anySync";
    default: return "calls " + std::to_string(call);
    }
}

#ifdef QLB_FAULTS_FROM_ENV

// Armed from the environment when the module is preloaded into a program:
//   QLB_FAULTS="CALLS,PATH_PART,EFFECT[,SKIP[,TIMES]][;...]"
// CALLS is write, pwrite, fsync, fdatasync, anyWrite or anySync, joined by
// '+'; EFFECT is short, corrupt, kill, an errno name (EIO, ENOSPC, EDQUOT, EROFS,
// EACCES) or an errno number. Each firing appends "CALL PATH" as a line to
// the file QLB_FAULTS_LOG names, when it is set.
namespace {

unsigned callsNamed(const std::string& text) {
    unsigned calls = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('+', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        for (unsigned call : {unsigned{write}, unsigned{pwrite}, unsigned{fsync}, unsigned{fdatasync},
                              unsigned{anyWrite}, unsigned{anySync}}) {
            if (word == callName(call)) calls |= call;
        }
        start = end + 1;
    }
    return calls;
}

bool parseEffect(const std::string& text, Fault& fault) {
    static const struct {
        const char* name;
        int error;
    } kErrors[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EROFS", EROFS}, {"EACCES", EACCES}};
    if (text == "short") {
        fault.effect = Effect::shorten;
        return true;
    }
    if (text == "corrupt") {
        fault.effect = Effect::corrupt;
        return true;
    }
    if (text == "kill") {
        fault.effect = Effect::kill;
        return true;
    }
    fault.effect = Effect::fail;
    for (const auto& known : kErrors) {
        if (text == known.name) {
            fault.error = known.error;
            return true;
        }
    }
    char* end = nullptr;
    long number = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || number <= 0) return false;
    fault.error = static_cast<int>(number);
    return true;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

void armFromEnvironment() {
    const char* spec = std::getenv("QLB_FAULTS");
    if (spec == nullptr) return;
    for (const std::string& entry : split(spec, ';')) {
        if (entry.empty()) continue;
        std::vector<std::string> fields = split(entry, ',');
        Fault fault;
        bool valid = fields.size() >= 3 && fields.size() <= 5;
        if (valid) {
            fault.calls = callsNamed(fields[0]);
            fault.pathContains = fields[1];
            valid = fault.calls != 0 && parseEffect(fields[2], fault);
        }
        if (valid && fields.size() >= 4) fault.skip = std::atoi(fields[3].c_str());
        if (valid && fields.size() == 5) fault.times = std::atoi(fields[4].c_str());
        if (!valid) {
            std::fprintf(stderr, "QLB_FAULTS: cannot read \"%s\"\n", entry.c_str());
            std::abort();
        }
        arm(fault);
    }
}

// Armed by the initialization of this object, which comes after that of the
// fault table above it in this file.
struct ArmedFromEnvironment {
    ArmedFromEnvironment() { armFromEnvironment(); }
} gArmedFromEnvironment;

void logFiring(unsigned call, const char* path) {
    const char* log = std::getenv("QLB_FAULTS_LOG");
    if (log == nullptr) return;
    int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[4200];
    int length = std::snprintf(line, sizeof line, "%s %s\n", callName(call).c_str(), path);
    if (length > 0) nextOf(gNext.write, "write")(fd, line, std::min(static_cast<size_t>(length), sizeof line - 1));
    ::close(fd);
}

}  // namespace

#else

namespace {
void logFiring(unsigned, const char*) {}
}  // namespace

#endif

}  // namespace qlb::test::faults

namespace faults = qlb::test::faults;

extern "C" {

ssize_t write(int fd, const void* data, size_t count) {
    faults::WriteFn next = faults::nextOf(faults::gNext.write, "write");
    faults::Fault fault = faults::decide(faults::write, fd);
    if (fault.calls == 0) return next(fd, data, count);
    return faults::faultyWrite(fault, data, count, [&](const void* d, size_t n) { return next(fd, d, n); });
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
    faults::PwriteFn next = faults::nextOf(faults::gNext.pwrite, "pwrite");
    faults::Fault fault = faults::decide(faults::pwrite, fd);
    if (fault.calls == 0) return next(fd, data, count, offset);
    return faults::faultyWrite(fault, data, count, [&](const void* d, size_t n) { return next(fd, d, n, offset); });
}

ssize_t pwrite64(int fd, const void* data, size_t count, off64_t offset) {
    faults::Pwrite64Fn next = faults::nextOf(faults::gNext.pwrite64, "pwrite64");
    faults::Fault fault = faults::decide(faults::pwrite, fd);
    if (fault.calls == 0) return next(fd, data, count, offset);
    return faults::faultyWrite(fault, data, count, [&](const void* d, size_t n) { return next(fd, d, n, offset); });
}

int fsync(int fd) {
    faults::SyncFn next = faults::nextOf(faults::gNext.fsync, "fsync");
    faults::Fault fault = faults::decide(faults::fsync, fd);
    if (fault.calls == 0) return next(fd);
    if (fault.effect == faults::Effect::kill) ::kill(::getpid(), SIGKILL);
    errno = fault.error;  // otherwise a sync only fails, whatever the effect
    return -1;
}

int fdatasync(int fd) {
    faults::SyncFn next = faults::nextOf(faults::gNext.fdatasync, "fdatasync");
    faults::Fault fault = faults::decide(faults::fdatasync, fd);
    if (fault.calls == 0) return next(fd);
    if (fault.effect == faults::Effect::kill) ::kill(::getpid(), SIGKILL);
    errno = fault.error;
    return -1;
}

}  // extern "C"
