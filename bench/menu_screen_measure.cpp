// Measures the main screen on the real program in a pseudo-terminal:
// processor time used while it waits, time to the first complete frame,
// and the bytes sent for the first frame and for a page turn.
//   menu_screen_measure [BUILD_DIR] [WAIT_SECONDS]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/pty_terminal.h"
#include "support/test_support.h"

using namespace std::chrono;
using qlb::e2e::PtyProgram;
using qlb::e2e::PtyTerminal;

namespace {

// Time the process has run on a processor, in nanoseconds (schedstat).
long long cpuNanoseconds(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    schedstat >> ns;
    return ns;
}

// utime + stime of a process, in clock ticks, from /proc.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = content.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(content.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

bool frameComplete(PtyTerminal& t) {
    return t.rowText(23).find("Page 1") != std::string::npos && t.cursorRow() == 21 &&
           t.cursorColumn() == 57;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string build = argc > 1 ? argv[1] : QLB_BINARY_DIR;
    const int waitSeconds = argc > 2 ? std::atoi(argv[2]) : 5;
    qlb::test::TempDir dir;
    std::string menu = "17\r\nx\r\n";
    for (int i = 0; i < 17; ++i) menu += "GAME" + std::to_string(i) + "\r\ngame.exe\r\n";
    dir.write("ZIPQLB.LUP", menu);

    // Time to the first frame, the best of a few starts.
    double bestStart_ms = 1e9;
    for (int run = 0; run < 5; ++run) {
        auto start = steady_clock::now();
        PtyTerminal t(PtyProgram{{build + "/zipqlb", "s"}, dir.path(), {"QLB_DOSBOX=none"}});
        if (!t.waitUntil([&] { return frameComplete(t); })) {
            std::fprintf(stderr, "no frame\n");
            return 1;
        }
        bestStart_ms = std::min(bestStart_ms, duration<double, std::milli>(steady_clock::now() - start).count());
        t.send("q");
        t.waitForExit();
    }

    PtyTerminal t(PtyProgram{{build + "/zipqlb", "s"}, dir.path(), {"QLB_DOSBOX=none"}});
    t.waitUntil([&] { return frameComplete(t); });
    t.settle(milliseconds(200));
    const size_t firstFrame = t.outputSize();

    t.send("\x1b[6~");
    t.waitUntil([&] { return t.rowText(23).find("Page 2") != std::string::npos; });
    t.settle(milliseconds(200));
    const size_t pageTurn = t.outputSize() - firstFrame;

    // The program's pid: the pty's foreground process group leader.
    pid_t pid = -1;
    {
        std::string out = std::to_string(getpid());
        // Find our child running zipqlb.
        for (int candidate = 1; candidate < 4194304 && pid < 0; ++candidate) {
            std::ifstream status("/proc/" + std::to_string(candidate) + "/stat");
            if (!status) continue;
            std::string line;
            std::getline(status, line);
            if (line.find("(zipqlb)") == std::string::npos) continue;
            std::istringstream f(line.substr(line.rfind(')') + 2));
            std::string state, ppid;
            f >> state >> ppid;
            if (ppid == out) pid = candidate;
        }
    }
    const long ticksBefore = cpuTicks(pid);
    const long long nsBefore = cpuNanoseconds(pid);
    auto waitStart = steady_clock::now();
    sleep(static_cast<unsigned>(waitSeconds));
    const long ticksAfter = cpuTicks(pid);
    const long long nsAfter = cpuNanoseconds(pid);
    const double waited_s = duration<double>(steady_clock::now() - waitStart).count();
    const double cpu_ms = 1000.0 * static_cast<double>(ticksAfter - ticksBefore) / sysconf(_SC_CLK_TCK);
    t.send("q");
    t.waitForExit();

    std::printf("time to first complete frame (zipqlb s): %.1f ms (best of 5)\n", bestStart_ms);
    std::printf("bytes for the first frame:              %zu\n", firstFrame);
    std::printf("bytes for a page turn:                  %zu\n", pageTurn);
    std::printf("processor time while waiting:           %.4f ms per second (%.3f ms over %.1f s, schedstat;"
                " %.0f ms by clock ticks)\n",
                (nsAfter - nsBefore) / 1e6 / waited_s, (nsAfter - nsBefore) / 1e6, waited_s, cpu_ms);
    return 0;
}
