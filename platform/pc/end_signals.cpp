#include "platform/pc/end_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace qlb {

namespace {

constexpr int kHeldSignals[] = {SIGHUP, SIGTERM, SIGINT};
constexpr int kHeldSignalCount = sizeof kHeldSignals / sizeof kHeldSignals[0];

// In static storage: the handler can reach nothing else.
volatile sig_atomic_t gPending = 0;
volatile sig_atomic_t gChild = 0;
bool gQuitRequested = false;
volatile sig_atomic_t gWakeWrite = -1;
int gWakeRead = -1;
int gDepth = 0;
struct sigaction gPrevious[kHeldSignalCount] = {};
bool gInstalled[kHeldSignalCount] = {};

void onHeldSignal(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
#ifdef SI_KERNEL
    // A keyboard interrupt reaches the launcher only while a child program
    // has the terminal in cooked mode (the launcher's own raw mode makes
    // Ctrl-C a key): it belongs to that program, as with system().
    if (signal == SIGINT && info != nullptr && info->si_code == SI_KERNEL) {
        errno = savedErrno;
        return;
    }
#else
    (void)info;
#endif
    if (gPending == 0) gPending = signal;
    if (signal == SIGHUP && gChild > 0) kill(static_cast<pid_t>(gChild), SIGHUP);
    if (gWakeWrite >= 0) {
        const char byte = 'e';
        // A full pipe already wakes the wait; losing this byte loses nothing.
        [[maybe_unused]] const ssize_t ignored = write(gWakeWrite, &byte, 1);
    }
    errno = savedErrno;
}

void makeWakePipe() {
    if (gWakeRead >= 0) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    for (int fd : fds) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);  // child programs do not inherit it
    }
    gWakeRead = fds[0];
    gWakeWrite = fds[1];
}

}  // namespace

EndSignalHold::EndSignalHold() {
    if (gDepth++ > 0) return;
    makeWakePipe();
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int signal : kHeldSignals) sigaddset(&action.sa_mask, signal);
    action.sa_sigaction = onHeldSignal;
    // Restarted calls: a signal must not make an archive write fail.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    for (int i = 0; i < kHeldSignalCount; ++i) {
        struct sigaction previous {};
        sigaction(kHeldSignals[i], nullptr, &previous);
        gInstalled[i] = false;
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
        gInstalled[i] = sigaction(kHeldSignals[i], &action, &gPrevious[i]) == 0;
    }
}

EndSignalHold::~EndSignalHold() {
    if (--gDepth > 0) return;
    for (int i = 0; i < kHeldSignalCount; ++i) {
        if (gInstalled[i]) sigaction(kHeldSignals[i], &gPrevious[i], nullptr);
        gInstalled[i] = false;
    }
}

bool endSignalsHeld() { return gDepth > 0; }

int endSignalWakeFd() { return gWakeRead; }

void drainEndSignalWakeFd() {
    if (gWakeRead < 0) return;
    char bytes[64];
    while (read(gWakeRead, bytes, sizeof bytes) > 0) {
    }
}

int pendingEndSignal() { return gPending; }

void clearPendingEndSignal() { gPending = 0; }

void requestQuit() { gQuitRequested = true; }

bool quitRequested() { return gQuitRequested; }

void setRunningProgram(pid_t pid) {
    gChild = static_cast<sig_atomic_t>(pid);
    // A hang-up that came between the start and this line is passed on now.
    if (pid > 0 && gPending == SIGHUP) kill(pid, SIGHUP);
}

}  // namespace qlb
