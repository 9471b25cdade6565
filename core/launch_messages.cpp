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
    writeWarning(s.console(), "\r\nThe archive was not extracted whole!\r\nRun the program anyway? ( Y/N ) N\b");
    return answerYesOrNo(s);
}

bool answerYesOrNo(LauncherState& s) {
    Console& c = s.console();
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
    writeText(c, scratchWhere(s));
    writeText(c, "\r\nand are offered back to the archive next time.");
    writeText(c, "\r\nPress a key...");
    waitForKeyUnlessEnding(s);
}

std::string scratchWhere(const LauncherState& s) {
    const std::string scratch = scratchDirectory(s);
    DosResult<std::string> host = s.pc->dos.hostPath(scratch);
    return host.ok() ? scratch + " (" + host.value + ")" : scratch;
}

void refuseScratchInUse(LauncherState& s, pid_t holder) {
    const std::string who = holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string();
    refuseLaunch(s, "\r\nThe scratch directory " + scratchWhere(s) + "\r\nis in use by another launcher" + who +
                        ".\r\nNothing was extracted, packed, deleted or run.");
}

std::string listKeptFiles(const std::vector<std::string>& kept) {
    constexpr size_t kNamed = 5;
    std::string text;
    for (size_t i = 0; i < kept.size() && i < kNamed; ++i) text += "\r\n  " + kept[i];
    if (kept.size() > kNamed) text += "\r\n  and " + std::to_string(kept.size() - kNamed) + " more";
    return text;
}

void reportKeptFiles(LauncherState& s, const std::string& archive, ScratchDeletes which,
                     const std::vector<std::string>& kept) {
    if (kept.empty() || launcherIsEnding()) return;
    Console& c = s.console();
    const std::string count = kept.size() == 1 ? "1 file was" : std::to_string(kept.size()) + " files were";
    if (which == ScratchDeletes::held) {
        writeWarning(c, "\r\n" + count + " not packed into " + archive + " and kept in\r\n" + scratchWhere(s) + ":");
    } else {
        writeWarning(c, "\r\n" + count + " not deleted and kept in\r\n" + scratchWhere(s) + ":");
    }
    writeText(c, listKeptFiles(kept));
    writeText(c, "\r\nThey are offered back to " + archive + " next time.");
    writeText(c, "\r\nPress a key...");
    waitForKeyUnlessEnding(s);
}

}  // namespace qlb
