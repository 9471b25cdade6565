#include "core/leftover_scratch.h"

#include <string>

#include "core/launch_messages.h"
#include "core/launch_sequence.h"
#include "core/launcher.h"
#include "core/scratch_directory.h"
#include "maintenance/prompts.h"
#include "platform/dos/directory_mark.h"
#include "platform/pc/end_signals.h"
#include "screen/main_screen.h"

namespace qlb {

namespace {

constexpr int kOfferColumn = 12;

void writeAt(LauncherState& s, int row, int colour, std::string_view text) {
    Console& c = s.console();
    clearRow(s, row);
    moveCursor(c, kOfferColumn, row);
    setForeground(c, colour);
    writeText(c, text);
}

// Rows 21 to 23 of the main screen; true for "pack", false for "keep" or
// "throw away" (`discard` tells which).
bool askWhatToDo(LauncherState& s, const std::string& archive, bool& discard) {
    writeAt(s, 21, kRed, "Unpacked files of " + archive + " were left in:");
    writeAt(s, 22, kLightBlue, scratchDirectory(s));
    beep(s);
    writeAt(s, 23, kLightBlue, "Pack them into " + archive + " now? ( Y/N ) Y\b");
    discard = false;
    if (askYesNo(s)) return true;
    beep(s);
    writeAt(s, 23, kLightBlue, "Keep them for later?  N deletes them! ( Y/N ) Y\b");
    discard = !askYesNo(s);
    return false;
}

// Enters the leftover directory, packs it into `archive` when `pack`, and
// cleans it up; a failed pack leaves it as it is. True when it is gone.
bool packOrDiscard(LauncherState& s, const std::string& archive, bool pack) {
    DosLayer& dos = s.pc->dos;
    const std::string home = dos.currentDirectory();
    s.homeDriveCommand.assign(std::string{static_cast<char>('A' + dos.currentDrive()), ':', '\n'});
    EndSignalHold hold;
    clearLaunchScreen(s);
    if (s.separateDrive) {
        runCommand(*s.pc, s.driveSelectCommand.view());
        runCommand(*s.pc, "cd \\");
    }
    runCommand(*s.pc, std::string("cd ") + kScratchName);
    bool cleaned = false;
    if (scratchIsCurrent(s)) {
        if (pack && runCommand(*s.pc, addCommandFor(s, archive)) != 0) {
            reportFailedRezip(s);
        } else {
            cleanUpScratch(s);
            cleaned = true;
        }
    }
    if (s.separateDrive) runCommand(*s.pc, s.homeDriveCommand.view());
    returnHome(s, home);
    endIfSignalled();
    return cleaned && directoryKind(dos, scratchDirectory(s)) == DirectoryKind::missing;
}

}  // namespace

bool settleLeftoverScratch(LauncherState& s, bool forLaunch) {
    DosLayer& dos = s.pc->dos;
    const std::string scratch = scratchDirectory(s);
    switch (directoryKind(dos, scratch)) {
        case DirectoryKind::missing: return true;
        case DirectoryKind::empty:
            // Nothing was saved in it: a run that ended before its program.
            removeDirectoryMark(dos, scratch);
            dos.removeDirectory(scratch);
            return true;
        case DirectoryKind::notDirectory:
            if (forLaunch) {
                clearLaunchScreen(s);
                refuseUnusableScratch(s);
            }
            return false;
        case DirectoryKind::holdsFiles: break;
    }
    DosResult<std::string> mark = readDirectoryMark(dos, scratch);
    std::optional<int> slot = mark.ok() ? slotOfScratchMark(s, mark.value) : std::nullopt;
    if (!slot) {
        if (forLaunch) {
            clearLaunchScreen(s);
            refuseLaunch(s, "\r\nThe scratch directory " + scratch +
                                " holds files of unknown origin.\r\nNothing was extracted or run, and "
                                "nothing in it was changed.\r\nMove it away to free the launch.");
        }
        return false;
    }
    const std::string archive = slotArchiveName(s, *slot);
    if (!forLaunch) {
        resetScreen(s);
        drawMainScreen(s);
    }
    bool discard = false;
    const bool pack = askWhatToDo(s, archive, discard);
    for (int row = 21; row <= 23; ++row) clearRow(s, row);
    setForeground(s.console(), kLightBlue);
    s.frameDrawn = false;
    if (!pack && !discard) return false;
    return packOrDiscard(s, archive, pack);
}

}  // namespace qlb
