#include "core/launch_messages.h"

#include "core/scratch_directory.h"
#include "platform/pc/end_signals.h"
#include "platform/pc/key_codes.h"

namespace qlb {

namespace {

void writeWarning(Console& c, std::string_view text) {
    setForeground(c, kLightRed);
    writeText(c, text);
}

}  // namespace

void clearLaunchScreen(LauncherState& s) {
    clearScreen(s.console());
    s.frameDrawn = false;
}

bool launcherIsEnding() { return pendingEndSignal() != 0 || quitRequested(); }

void endIfSignalled() {
    if (int signal = pendingEndSignal()) throw ProgramEnd{128 + signal, signal};
    if (quitRequested()) throw ProgramEnd{1};
}

bool waitForKeyUnlessEnding(LauncherState& s) {
    Console& c = s.console();
    // Every wait ends when a signal arrives, so a hang-up during the wait is
    // seen here.
    while (!keyWaiting(c)) {
        if (launcherIsEnding()) return false;
        waitForInput(c);
    }
    if (launcherIsEnding()) return false;
    readKey(c);
    return true;
}

void refuseLaunch(LauncherState& s, std::string_view text) {
    Console& c = s.console();
    writeWarning(c, text);
    writeText(c, "\r\nPress a key...");
    waitForKeyUnlessEnding(s);
}

void refuseUnusableScratch(LauncherState& s) {
    refuseLaunch(s, "\r\nThe scratch directory " + scratchDirectory(s) +
                        " cannot be used; nothing was extracted or run.");
}

bool askRunAnyway(LauncherState& s) {
    Console& c = s.console();
    writeWarning(c, "\r\nThe archive was not extracted whole!\r\nRun the program anyway? ( Y/N ) N\b");
    for (;;) {
        while (!keyWaiting(c)) {
            if (launcherIsEnding()) return false;
            waitForInput(c);
        }
        if (launcherIsEnding()) return false;
        int code = readKey(c);
        const bool yes = code == 'Y' || code == 'y';
        if (yes || code == 'N' || code == 'n' || code == kCharEnter) {
            // What follows starts on a line of its own.
            writeText(c, yes ? "Y\r\n" : "N\r\n");
            return yes;
        }
    }
}

void reportProgramNotStarted(LauncherState& s) {
    if (launcherIsEnding()) return;
    writeWarning(s.console(), "Press a key...");
    waitForKeyUnlessEnding(s);
}

void reportFailedRezip(LauncherState& s) {
    if (launcherIsEnding()) return;
    Console& c = s.console();
    writeWarning(c, "\r\nRezip failed!  Nothing was deleted: your files are kept in ");
    writeText(c, scratchDirectory(s));
    writeText(c, "\r\nand are offered back to the archive next time.");
    writeText(c, "\r\nPress a key...");
    waitForKeyUnlessEnding(s);
}

}  // namespace qlb
