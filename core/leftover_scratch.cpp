#include "core/leftover_scratch.h"

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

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

// A row's text cut to the screen's width from the left, where a long host
// path has its least telling part.
std::string fitted(const std::string& text) {
    constexpr size_t kRoom = 80 - kOfferColumn;
    if (text.size() <= kRoom) return text;
    return "..." + text.substr(text.size() - (kRoom - 3));
}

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
    writeAt(s, 22, kLightBlue, fitted(scratchWhere(s)));
    beep(s);
    writeAt(s, 23, kLightBlue, "Pack them into " + archive + " now? ( Y/N ) Y\b");
    discard = false;
    if (askYesNo(s)) return true;
    beep(s);
    writeAt(s, 23, kLightBlue, "Keep them for later?  N deletes them! ( Y/N ) Y\b");
    discard = !askYesNo(s);
    return false;
}

// What a pack left behind cannot go into the archive (a name DOS cannot
// hold, a hidden file, a folder too deep): named, and offered for deleting
// rather than asked about again at every start. True to delete them.
bool askDeleteRest(LauncherState& s, const std::string& archive, const std::vector<std::string>& kept) {
    if (launcherIsEnding()) return false;
    Console& c = s.console();
    setForeground(c, kLightRed);
    writeText(c, "\r\nThese cannot be packed into " + archive + " and are still in\r\n" + scratchWhere(s) + ":");
    writeText(c, listKeptFiles(kept));
    writeText(c, "\r\nDelete them? ( Y/N ) N\b");
    return answerYesOrNo(s);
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
    if (scratchIsCurrent(s)) {
        s.pc->heldFiles.clear();
        if (pack && runCommand(*s.pc, addCommandFor(s, archive)) != 0) {
            reportFailedRezip(s);
        } else {
            const ScratchDeletes which = pack ? ScratchDeletes::held : ScratchDeletes::everything;
            const std::vector<std::string> kept = cleanUpScratch(s, which);
            if (!kept.empty() && pack && askDeleteRest(s, archive, kept)) {
                runCommand(*s.pc, std::string("cd ") + kScratchName);
                if (scratchIsCurrent(s)) cleanUpScratch(s, ScratchDeletes::everything);
            } else if (!kept.empty() && !pack) {
                reportKeptFiles(s, archive, which, kept);
            }
        }
    }
    if (s.separateDrive) runCommand(*s.pc, s.homeDriveCommand.view());
    returnHome(s, home);
    endIfSignalled();
    return directoryKind(dos, scratchDirectory(s)) == DirectoryKind::missing;
}

// The first entries of the scratch directory, for a user who has to find out
// what it is: its hidden ones too.
std::string firstEntriesOf(const LauncherState& s) {
    DosResult<std::string> host = s.pc->dos.hostPath(scratchDirectory(s));
    if (!host.ok()) return {};
    std::vector<std::string> names;
    DirectoryReader dir = readDirectory(host.value);
    while (dir && names.size() < 6) {
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name == directoryMarkName()) continue;
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return listKeptFiles(names);
}

// Before a launch, the directory cannot be used now: says why, and waits.
void refuseUnknownOrigin(LauncherState& s) {
    clearLaunchScreen(s);
    refuseLaunch(s, "\r\nThe scratch directory " + scratchWhere(s) +
                        "\r\nholds files of unknown origin:" + firstEntriesOf(s) +
                        "\r\nNothing was extracted or run, and nothing in it was changed."
                        "\r\nMove it away to free the launch.");
}

}  // namespace

bool settleLeftoverScratch(LauncherState& s, bool forLaunch) {
    DosLayer& dos = s.pc->dos;
    const std::string scratch = scratchDirectory(s);
    const DirectoryKind kind = directoryKind(dos, scratch);
    if (kind == DirectoryKind::missing) return true;
    if (kind == DirectoryKind::notDirectory) {
        if (forLaunch) {
            clearLaunchScreen(s);
            refuseUnusableScratch(s);
        }
        return false;
    }
    // A launcher that holds the directory is using it right now: whatever is
    // in it is that run's, and nothing here touches it. The lock taken here
    // is kept through the launch (or released after the start-up's answer).
    const LockAttempt lock = lockDirectoryMark(dos, scratch, false, s.scratchLock);
    if (lock.outcome == LockOutcome::heldElsewhere) {
        if (forLaunch) {
            clearLaunchScreen(s);
            refuseScratchInUse(s, lock.holder);
        }
        return false;
    }
    if (kind == DirectoryKind::empty) {
        // Nothing was saved in it: a run that ended before its program.
        removeDirectoryMark(dos, scratch);
        dos.removeDirectory(scratch);
        return true;
    }
    DosResult<std::string> mark = readDirectoryMark(dos, scratch);
    std::optional<int> slot = mark.ok() ? slotOfScratchMark(s, mark.value) : std::nullopt;
    if (!slot) {
        if (forLaunch) refuseUnknownOrigin(s);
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
