#include "platform/host/terminal_signals.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#if defined(__linux__)
#include <linux/kd.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace qlb {

namespace {

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE};
constexpr int kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// What the handlers need, in static storage because a signal handler can
// reach nothing else; only async-signal-safe calls touch it there.
struct RestoreState {
    volatile sig_atomic_t armed = 0;
    int ttyFd = -1;
    termios savedModes{};
    char reset[512] = {};
    volatile sig_atomic_t resetLength = 0;
    termios ownModes{};
    char resume[256] = {};
    volatile sig_atomic_t resumeLength = 0;
    int pipeRead = -1;
    int pipeWrite = -1;
    struct sigaction previous[kFatalSignalCount] = {};
    bool installed[kFatalSignalCount] = {};
    struct sigaction previousWinch = {};
    struct sigaction previousStop = {};
    bool stopInstalled = false;
};

RestoreState gRestore;
bool gInUse = false;

void writeAllSignalSafe(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

void onFatalSignal(int signal) {
    const int savedErrno = errno;
    if (gRestore.armed) {
        gRestore.armed = 0;
        writeAllSignalSafe(gRestore.ttyFd, gRestore.reset, static_cast<size_t>(gRestore.resetLength));
        tcsetattr(gRestore.ttyFd, TCSANOW, &gRestore.savedModes);
    }
#ifdef KIOCSOUND
    // A beep cut short on a Linux console would go on sounding: the PC
    // speaker keeps its tone until told otherwise. Elsewhere this fails
    // harmlessly.
    ioctl(gRestore.ttyFd, KIOCSOUND, 0);
#endif
    // Chain: the previous disposition handles the signal as it would have
    // without us (for the default one, ending the program). The signal is
    // blocked while this handler runs, so it arrives when we return.
    for (int i = 0; i < kFatalSignalCount; ++i) {
        if (kFatalSignals[i] == signal && gRestore.installed[i]) {
            sigaction(signal, &gRestore.previous[i], nullptr);
            gRestore.installed[i] = false;
        }
    }
    raise(signal);
    errno = savedErrno;
}

void onResize(int) {
    const int savedErrno = errno;
    const char byte = 'w';
    // A full pipe already holds a resize; losing this byte loses nothing.
    [[maybe_unused]] const ssize_t ignored = write(gRestore.pipeWrite, &byte, 1);
    errno = savedErrno;
}

// In raw mode Ctrl-Z is a key, so a stop comes from outside (kill -TSTP, a
// shell's job control while a child had the terminal). While the terminal
// is ours it is given back before stopping and taken again after, with a
// byte on the self-pipe so that the session redraws the whole screen.
void onStop(int) {
    const int savedErrno = errno;
    const bool owned = gRestore.armed != 0;
    if (owned) {
        writeAllSignalSafe(gRestore.ttyFd, gRestore.reset, static_cast<size_t>(gRestore.resetLength));
        tcsetattr(gRestore.ttyFd, TCSANOW, &gRestore.savedModes);
    }
    struct sigaction stop {};
    sigemptyset(&stop.sa_mask);
    stop.sa_handler = SIG_DFL;
    struct sigaction ours {};
    sigaction(SIGTSTP, &stop, &ours);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTSTP);
    // The signal is blocked while its handler runs: let it stop us now.
    sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
    raise(SIGTSTP);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    if (owned && gRestore.armed != 0 && gRestore.resumeLength > 0) {
        tcsetattr(gRestore.ttyFd, TCSANOW, &gRestore.ownModes);
        writeAllSignalSafe(gRestore.ttyFd, gRestore.resume, static_cast<size_t>(gRestore.resumeLength));
        const char byte = 'c';
        [[maybe_unused]] const ssize_t ignored = write(gRestore.pipeWrite, &byte, 1);
    }
    errno = savedErrno;
}

bool makePipe() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    for (int fd : fds) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);  // child programs do not inherit it
    }
    gRestore.pipeRead = fds[0];
    gRestore.pipeWrite = fds[1];
    return true;
}

}  // namespace

TerminalSignals::TerminalSignals(int ttyFd, const termios& savedModes) {
    if (gInUse || !makePipe()) return;
    gInUse = true;
    owns_ = true;
    gRestore.armed = 0;
    gRestore.ttyFd = ttyFd;
    gRestore.savedModes = savedModes;
    gRestore.resetLength = 0;

    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onFatalSignal;
    for (int i = 0; i < kFatalSignalCount; ++i) {
        struct sigaction previous {};
        sigaction(kFatalSignals[i], nullptr, &previous);
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
        if (sigaction(kFatalSignals[i], &action, &gRestore.previous[i]) == 0) {
            gRestore.installed[i] = true;
        }
    }
    struct sigaction stop {};
    sigemptyset(&stop.sa_mask);
    stop.sa_handler = onStop;
    stop.sa_flags = SA_RESTART;
    struct sigaction previousStop {};
    sigaction(SIGTSTP, nullptr, &previousStop);
    // A stop the caller chose to ignore stays ignored.
    if ((previousStop.sa_flags & SA_SIGINFO) || previousStop.sa_handler != SIG_IGN) {
        gRestore.stopInstalled = sigaction(SIGTSTP, &stop, &gRestore.previousStop) == 0;
    }
    struct sigaction resize {};
    sigemptyset(&resize.sa_mask);
    resize.sa_handler = onResize;
    resize.sa_flags = SA_RESTART;
    ok_ = sigaction(SIGWINCH, &resize, &gRestore.previousWinch) == 0;
}

TerminalSignals::~TerminalSignals() {
    if (!owns_) return;
    gRestore.armed = 0;
    sigaction(SIGWINCH, &gRestore.previousWinch, nullptr);
    if (gRestore.stopInstalled) sigaction(SIGTSTP, &gRestore.previousStop, nullptr);
    gRestore.stopInstalled = false;
    for (int i = 0; i < kFatalSignalCount; ++i) {
        if (gRestore.installed[i]) sigaction(kFatalSignals[i], &gRestore.previous[i], nullptr);
        gRestore.installed[i] = false;
    }
    close(gRestore.pipeRead);
    close(gRestore.pipeWrite);
    gRestore.pipeRead = gRestore.pipeWrite = -1;
    gInUse = false;
}

void TerminalSignals::setResetSequence(std::string_view bytes) {
    gRestore.resetLength = 0;  // a signal meanwhile writes nothing half-copied
    const size_t length = std::min(bytes.size(), sizeof gRestore.reset);
    std::memcpy(gRestore.reset, bytes.data(), length);
    gRestore.resetLength = static_cast<sig_atomic_t>(length);
}

void TerminalSignals::setResumeSequence(std::string_view bytes, const termios& ownModes) {
    gRestore.resumeLength = 0;
    gRestore.ownModes = ownModes;
    const size_t length = std::min(bytes.size(), sizeof gRestore.resume);
    std::memcpy(gRestore.resume, bytes.data(), length);
    gRestore.resumeLength = static_cast<sig_atomic_t>(length);
}

void TerminalSignals::setArmed(bool armed) { gRestore.armed = armed ? 1 : 0; }

int TerminalSignals::resizeFd() const { return gRestore.pipeRead; }

bool TerminalSignals::takeResize() {
    bool resized = false;
    char bytes[64];
    while (read(gRestore.pipeRead, bytes, sizeof bytes) > 0) resized = true;
    return resized;
}

}  // namespace qlb
