/*
 * Makes real writes and syncs on files in a temporary directory and checks what an armed fault
 * does to them: the return value, errno, the bytes that reach the file and the recorded firings.
 * The table of faults is shared by the whole process, so a test arms its faults, makes its calls
 * and relies on a scope's end or the fixture's TearDown to empty the table. Two tests fork: one
 * because the fault kills the caller, the other to run dd with the module preloaded.
 */
#include "support/fault_injection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qlb::test {
namespace {

using faults::Effect;
using faults::Fault;

// An open file in a fresh directory; `name` is part of its path.
struct OpenFile {
    // `fd` is -1 when the open fails, and the destructor then closes nothing.
    OpenFile(const TempDir& dir, const std::string& name)
        : path(dir.file(name)), fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    // Must stay declared before `fd`: members are initialized in this order, and the open reads
    // `path`.
    std::string path;
    int fd;
};

struct CallCase {
    const char* description;
    unsigned call;
    // Gives -1 on failure; on success a sync gives 0 and a write its byte count, so a test for >=
    // 0 covers both kinds.
    std::function<ssize_t(int fd)> make;  // makes the call once on fd
};

// googletest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const CallCase& c, std::ostream* out) { *out << c.description; }

const std::string kBytes = "0123456789";

class FailedCall : public ::testing::TestWithParam<CallCase> {
protected:
    void TearDown() override { faults::disarmAll(); }
};

// Each call, armed on one file's path, fails there with the fault's errno,
// moves no byte, and leaves the same call on another file alone.
TEST_P(FailedCall, FailsOnTheMatchingPathOnly) {
    const CallCase& c = GetParam();
    TempDir dir;
    OpenFile target(dir, "target.dat");
    OpenFile other(dir, "other.dat");
    ASSERT_GE(target.fd, 0);
    ASSERT_GE(other.fd, 0);
    // ENOSPC rather than the default EIO, so the check below proves that the fault's own error is
    // passed on.
    faults::Armed armed(Fault{c.call, "target.dat", Effect::fail, ENOSPC, 0, -1});

    errno = 0;
    EXPECT_EQ(c.make(target.fd), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_GE(c.make(other.fd), 0) << std::strerror(errno);
    // Still 1 after two calls: the one on the other file did not match, so it was not counted.
    EXPECT_EQ(faults::fired(), 1);
    ASSERT_EQ(faults::firings().size(), 1u);
    // The record holds the path read back from /proc/self/fd, with links resolved, so the two
    // agree only while the temporary directory's own path holds no link.
    EXPECT_EQ(faults::firings()[0].path, target.path);
    EXPECT_EQ(faults::firings()[0].call, c.call);
    if (c.call & faults::anyWrite) {
        EXPECT_EQ(dir.read("target.dat"), "");
        EXPECT_EQ(dir.read("other.dat"), kBytes);
    }
}

// pwrite64 is armed and recorded under the `pwrite` bit, since both wrappers pass that bit to the
// decision.
INSTANTIATE_TEST_SUITE_P(
    Calls, FailedCall,
    ::testing::Values(
        CallCase{"write", faults::write, [](int fd) { return ::write(fd, kBytes.data(), kBytes.size()); }},
        CallCase{"pwrite", faults::pwrite, [](int fd) { return ::pwrite(fd, kBytes.data(), kBytes.size(), 0); }},
        CallCase{"pwrite64", faults::pwrite, [](int fd) { return ::pwrite64(fd, kBytes.data(), kBytes.size(), 0); }},
        CallCase{"fsync", faults::fsync, [](int fd) { return ssize_t{::fsync(fd)}; }},
        CallCase{"fdatasync", faults::fdatasync, [](int fd) { return ssize_t{::fdatasync(fd)}; }}),
    [](const auto& info) { return testName(info.param.description); });

class FaultInjection : public ::testing::Test {
protected:
    // Needed by tests that call `arm` without an `Armed` scope. It runs before `dir` is destroyed,
    // so the cleanup of the directory meets no fault.
    void TearDown() override { faults::disarmAll(); }
    TempDir dir;
};

TEST_F(FaultInjection, WatchesOnlyTheCallsItNames) {
    OpenFile file(dir, "f");
    // The empty path matches every descriptor, so only the call mask (4 for fsync, against 1 for
    // write and 8 for fdatasync) can let the next two calls through.
    faults::Armed armed(Fault{faults::fsync, "", Effect::fail, EIO, 0, -1});
    EXPECT_EQ(::write(file.fd, kBytes.data(), kBytes.size()), static_cast<ssize_t>(kBytes.size()));
    EXPECT_EQ(::fdatasync(file.fd), 0);
    EXPECT_EQ(faults::fired(), 0);
    EXPECT_EQ(::fsync(file.fd), -1);
    EXPECT_EQ(faults::fired(), 1);
}

TEST_F(FaultInjection, FailsTheSyncOfADirectory) {
    ::mkdir(dir.file("sub").c_str(), 0755);
    int directory = ::open(dir.file("sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    faults::Armed armed(Fault{faults::fsync, dir.file("sub"), Effect::fail, EIO, 0, 1});
    errno = 0;
    EXPECT_EQ(::fsync(directory), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(::fsync(directory), 0);  // it fired its one time
    ::close(directory);
}

TEST_F(FaultInjection, CorruptInvertsExactlyOneByteAndReportsAFullWrite) {
    OpenFile file(dir, "f");
    const std::string bytes(1000, 'a');
    // The error of 0 is unused here, since a corrupting write returns what the real write returns.
    // Of 1000 bytes the one at index 500 is inverted: 0x61 becomes 0x9E.
    faults::Armed armed(Fault{faults::anyWrite, "/f", Effect::corrupt, 0, 0, 1});
    EXPECT_EQ(::write(file.fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::string written = dir.read("f");
    ASSERT_EQ(written.size(), bytes.size());
    int differing = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (written[i] != bytes[i]) {
            ++differing;
            // Compared as unsigned char because 0x9E is negative where plain char is signed, while
            // 'a' ^ 0xFF is a positive int.
            EXPECT_EQ(static_cast<unsigned char>(written[i]), static_cast<unsigned char>('a' ^ 0xFF));
        }
    }
    EXPECT_EQ(differing, 1);
    EXPECT_EQ(bytes, std::string(1000, 'a')) << "the caller's buffer changed";
}

TEST_F(FaultInjection, ShortenMovesTheFirstHalf) {
    OpenFile file(dir, "f");
    faults::Armed armed(Fault{faults::write, "/f", Effect::shorten, 0, 0, -1});
    // 10 / 2 = 5 bytes are passed on. For the single byte below, 1 / 2 = 0, and the wrapper
    // returns 0 without calling the real write.
    EXPECT_EQ(::write(file.fd, kBytes.data(), kBytes.size()), 5);
    EXPECT_EQ(::write(file.fd, "x", 1), 0);
    EXPECT_EQ(dir.read("f"), "01234");
}

// Calls 1-2 pass (skip), 3-4 fire (times), 5-6 pass again.
TEST_F(FaultInjection, SkipsThenFiresTheGivenNumberOfTimes) {
    OpenFile file(dir, "f");
    // Skip 2, times 2. The fifth call gets past the skip, but two firings are already counted, so
    // it passes through.
    faults::Armed armed(Fault{faults::write, "/f", Effect::fail, EIO, 2, 2});
    std::string results;
    for (int call = 0; call < 6; ++call) results += ::write(file.fd, "x", 1) == 1 ? 'w' : 'F';
    EXPECT_EQ(results, "wwFFww");
    EXPECT_EQ(faults::fired(), 2);
    EXPECT_EQ(dir.read("f"), "xxxx");
}

TEST_F(FaultInjection, TimesMinusOneFiresOnEveryCallAfterTheSkip) {
    OpenFile file(dir, "f");
    faults::Armed armed(Fault{faults::write, "/f", Effect::fail, EIO, 1, -1});
    std::string results;
    for (int call = 0; call < 5; ++call) results += ::write(file.fd, "x", 1) == 1 ? 'w' : 'F';
    EXPECT_EQ(results, "wFFFF");
}

// A call fires at most one fault, the first armed that matches; the second
// only counts the calls the first lets through.
TEST_F(FaultInjection, TheFirstMatchingFaultFires) {
    OpenFile file(dir, "f");
    faults::arm(Fault{faults::write, "/f", Effect::fail, EIO, 0, 1});
    faults::arm(Fault{faults::write, "/f", Effect::fail, ENOSPC, 0, 1});
    errno = 0;
    // The search stops at the fault that fires, so the second fault has not counted this call. On
    // the next write the first fault is used up and the second fires; on the third both are.
    EXPECT_EQ(::write(file.fd, "x", 1), -1);
    EXPECT_EQ(errno, EIO);
    errno = 0;
    EXPECT_EQ(::write(file.fd, "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(::write(file.fd, "x", 1), 1);
    EXPECT_EQ(faults::fired(), 2);
}

// The process dies at the chosen call, before the call is made.
TEST_F(FaultInjection, KillEndsTheProcessAtTheChosenCall) {
    OpenFile file(dir, "f");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Armed only in the child, whose copy of the table is its own, so the parent's later calls are
    // untouched. With a skip of 2 the third write kills, leaving "xx". Were the fault not to fire,
    // the child would leave through _exit with status 0, without running the fixture's cleanup,
    // and the parent's WIFSIGNALED check would fail.
    if (child == 0) {
        faults::arm(Fault{faults::anyWrite | faults::fsync, "/f", Effect::kill, 0, 2, 1});
        for (int call = 0; call < 4; ++call) (void)!::write(file.fd, "x", 1);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(dir.read("f"), "xx");
}

TEST_F(FaultInjection, DisarmAllRestoresTheCallsAndForgetsTheFirings) {
    OpenFile file(dir, "f");
    {
        faults::Armed armed(Fault{faults::write, "", Effect::fail, EIO, 0, -1});
        EXPECT_EQ(::write(file.fd, "x", 1), -1);
    }
    // The end of the scope above has already cleared the count, before TearDown runs.
    EXPECT_EQ(faults::fired(), 0);
    EXPECT_TRUE(faults::firings().empty());
    EXPECT_EQ(::write(file.fd, "x", 1), 1);
}

// The same module preloaded into another program, armed from its
// environment: dd's write to the chosen file fails, and the firing is logged.
TEST_F(FaultInjection, PreloadedIntoAProgramItIsArmedFromTheEnvironment) {
    const std::string preload = std::string(QLB_BINARY_DIR) + "/libqlb_faults.so";
    ASSERT_EQ(::access(preload.c_str(), R_OK), 0) << preload;
    struct Run {
        const char* faultSpec;
        int expectedStatus;
        const char* expectedLog;
    };
    const std::string target = dir.file("target.dat");
    // The first and third runs expect exactly one log line, as a fault without a TIMES field keeps
    // the default of one firing. The third gets its sync from conv=fsync, and dd reports either
    // failure with status 1.
    for (const Run& run : {Run{"write,target.dat,ENOSPC", 1, "write "},
                           Run{"write,elsewhere,ENOSPC", 0, ""},
                           Run{"fsync+fdatasync,target.dat,EIO", 1, "fsync "}}) {
        SCOPED_TRACE(run.faultSpec);
        // Firings are appended to the log, so one left by the previous run would add its lines to
        // this run's.
        const std::string log = dir.file("faults.log");
        ::unlink(log.c_str());
        ::unlink(target.c_str());
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The variables are set after the fork, so they reach dd but not the test process. Status
        // 126 marks a failed exec and differs from both expected results.
        if (child == 0) {
            ::setenv("LD_PRELOAD", preload.c_str(), 1);
            ::setenv("QLB_FAULTS", run.faultSpec, 1);
            ::setenv("QLB_FAULTS_LOG", log.c_str(), 1);
            ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
            int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, 2);
            const std::string of = "of=" + target;
            ::execlp("dd", "dd", "if=/dev/zero", of.c_str(), "bs=10", "count=1", "conv=fsync",
                     static_cast<char*>(nullptr));
            ::_exit(126);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), run.expectedStatus);
        // The log is created by the first firing, so the run that matches nothing leaves no file
        // to read.
        std::string logged = dir.exists("faults.log") ? dir.read("faults.log") : "";
        if (*run.expectedLog == '\0') {
            EXPECT_EQ(logged, "");
        } else {
            EXPECT_EQ(logged, std::string(run.expectedLog) + target + "\n");
        }
    }
}

}  // namespace
}  // namespace qlb::test
