// A hang-up (SIGHUP), a termination (SIGTERM) or an interrupt sent with
// kill (SIGINT) must not end the launcher while a launch is under way: the
// program's saves are still in the scratch directory. While a hold lives,
// these signals are only recorded; the launch finishes its Rezip and its
// clean-up without a screen, and the launcher then ends as the signal asked.
#pragma once

#include <sys/types.h>

namespace qlb {

class EndSignalHold {
public:
    // Installs the recording handlers; a signal the caller ignores (nohup)
    // stays ignored. Holds may nest; the outermost puts the handlers back.
    EndSignalHold();
    ~EndSignalHold();
    EndSignalHold(const EndSignalHold&) = delete;
    EndSignalHold& operator=(const EndSignalHold&) = delete;
};

bool endSignalsHeld();
// The first signal recorded by a hold, 0 when none arrived. It stays
// recorded after the hold ends: the launcher is to end.
int pendingEndSignal();
// Forgets the recorded signal (for a caller that has handled it).
void clearPendingEndSignal();

// Readable once a held signal has arrived (a self-pipe), so that a wait for
// input that began just before the signal still ends; -1 before the first
// hold. `drainEndSignalWakeFd` empties it.
int endSignalWakeFd();
void drainEndSignalWakeFd();

// The user asked to quit where the launcher's screen could not be seen (a
// terminal too small to show it). Kept as a held signal is: a launch under
// way finishes first, and the launcher then ends as its Q key ends it.
void requestQuit();
bool quitRequested();

// The child program that owns the terminal while it runs (0: none). A
// hang-up that reaches the launcher is passed on to it, as a shell passes
// the terminal's hang-up on to its jobs.
void setRunningProgram(pid_t pid);

}  // namespace qlb
