#include "core/launch_sequence.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/launch_messages.h"
#include "core/leftover_scratch.h"
#include "core/scratch_directory.h"
#include "platform/dos/directory_mark.h"
#include "platform/dos/directory_sweep.h"
#include "platform/pc/end_signals.h"

namespace qlb {

namespace {

constexpr size_t kDeleteTableSize = 100;

int run(LauncherState& s, std::string_view command) { return runCommand(*s.pc, command); }

// What the ways into the scratch directory return for a launch refused
// there, distinct from every exit code.
constexpr int kScratchInUse = -2;

// The scratch directory's lock and mark: the lock keeps other launchers
// out while this launch uses the directory; the mark names the archive its
// files belong to. A directory that cannot be marked (a full disk) is not
// used: what a program saved in it could never be offered back.
enum class ScratchReady {
    ready,
    refused,   // in use by another launcher, or it cannot be marked: said
    unusable,  // no directory there to mark
};

ScratchReady lockAndMarkScratch(LauncherState& s, const std::string& archive) {
    const std::string scratch = scratchDirectory(s);
    const DirectoryKind kind = directoryKind(s.pc->dos, scratch);
    if (kind == DirectoryKind::missing || kind == DirectoryKind::notDirectory) return ScratchReady::unusable;
    const LockAttempt lock = lockDirectoryMark(s.pc->dos, scratch, true, s.scratchLock);
    if (lock.outcome == LockOutcome::heldElsewhere) {
        refuseScratchInUse(s, lock.holder);
        return ScratchReady::refused;
    }
    const DosError marked = writeDirectoryMark(s.pc->dos, scratch, scratchMarkFor(s, archive));
    if (marked == DosError::none) return ScratchReady::ready;
    // Nothing is in it yet: it goes, and the run with it.
    removeDirectoryMark(s.pc->dos, scratch);
    s.pc->dos.removeDirectory(scratch);
    refuseLaunch(s, "\r\nThe scratch directory " + scratchWhere(s) + " cannot be marked (" +
                        describeDosError(marked) + "); nothing was extracted or run.");
    return ScratchReady::refused;
}

// The program, the packing back, the deletes and the way out of the scratch
// directory, which is current. Nothing the program wrote is deleted unless
// the archive holds it (or Rezip is off): a failed Rezip keeps the directory
// as it is, and what a good one could not take stays and is named. The
// program name is a command line from the menu file, and one such as "cd.."
// leaves the scratch directory: then the Rezip would pack the directory it
// went to and "cd.." would climb out of the home directory, so nothing more
// runs.
void runInsideScratch(LauncherState& s, const NameText& program, const std::string& archive, int extracted) {
    bool runProgram = !launcherIsEnding();
    if (runProgram && extracted != 0) runProgram = askRunAnyway(s);
    if (!runProgram) {
        // Nothing ran, so nothing was saved: no Rezip.
        cleanUpScratch(s, ScratchDeletes::everything);
        return;
    }
    if (run(s, program.view()) == kCommandNotRun) {
        reportProgramNotStarted(s);
        if (scratchIsCurrent(s)) cleanUpScratch(s, ScratchDeletes::everything);
        return;
    }
    if (!scratchIsCurrent(s)) return;
    if (!s.rezipOn) {
        reportKeptFiles(s, archive, ScratchDeletes::everything, cleanUpScratch(s, ScratchDeletes::everything));
        return;
    }
    // A run that left nothing (an archive that was missing, a program that
    // wrote nothing) has nothing to pack back.
    const bool nothingLeft = directoryKind(s.pc->dos, scratchDirectory(s)) == DirectoryKind::empty;
    if (!nothingLeft && run(s, addCommandFor(s, archive)) != 0) {
        reportFailedRezip(s);
        return;
    }
    reportKeptFiles(s, archive, ScratchDeletes::held, cleanUpScratch(s, ScratchDeletes::held));
}

// The root of the separate work drive, when there is one, is where the
// scratch directory is made.
void enterWorkDriveRoot(LauncherState& s) {
    if (!s.separateDrive) return;
    run(s, s.driveSelectCommand.view());
    run(s, "cd \\");
}

// The two ways into the scratch directory, one for each style of archiver.
// Each leaves the scratch directory current with the archive extracted into
// it, and returns the extract command's result; nothing when the directory
// did not become current, and kScratchInUse when another launcher holds it
// or it cannot be marked (which has been said).

// The archiver unpacks into the current directory: the scratch directory is
// made and entered first, and nothing is extracted unless that worked.
std::optional<int> extractInside(LauncherState& s, const std::string& archive) {
    const std::string extract = std::string(s.profile->extractCommand) + " " +
                                std::string(s.homeDir.view()) + "\\" + archive;
    enterWorkDriveRoot(s);
    run(s, std::string("md ") + kScratchName);
    run(s, std::string("cd ") + kScratchName);
    clearLaunchScreen(s);
    if (!scratchIsCurrent(s)) return std::nullopt;
    switch (lockAndMarkScratch(s, archive)) {
        case ScratchReady::ready: break;
        case ScratchReady::refused: return kScratchInUse;
        case ScratchReady::unusable: return std::nullopt;
    }
    return run(s, extract);
}

// The archiver unpacks into a named target, from the home directory: the
// scratch directory is made, extracted into, and only then entered.
std::optional<int> extractToTarget(LauncherState& s, const std::string& archive) {
    const std::string target = s.separateDrive ? std::string(s.scratchPath.view())
                                               : std::string(s.homeDir.view()) + "\\" + kScratchName;
    const std::string extract = std::string(s.profile->extractCommand) + archive + " " + target;
    enterWorkDriveRoot(s);
    run(s, std::string("md ") + kScratchName);
    if (s.separateDrive) {
        run(s, std::string("cd ") + kScratchName);
        run(s, s.homeDriveCommand.view());
    }
    clearLaunchScreen(s);
    switch (lockAndMarkScratch(s, archive)) {
        case ScratchReady::ready: break;
        case ScratchReady::refused: return kScratchInUse;
        // Nothing is extracted into a directory that is not there.
        case ScratchReady::unusable: return std::nullopt;
    }
    const int extracted = run(s, extract);
    if (s.separateDrive) {
        run(s, s.driveSelectCommand.view());
    } else {
        run(s, std::string("cd ") + kScratchName);
    }
    if (!scratchIsCurrent(s)) return std::nullopt;
    return extracted;
}

// A work drive named by the menu file that does not exist this run (its
// QLB_DRIVE_ variable is gone): "d:" would fail and "cd \", "md __kq__"
// would act on the home drive, leaving a directory there.
bool workDriveMissing(const LauncherState& s) {
    if (!s.separateDrive) return false;
    const int letter = std::toupper(static_cast<unsigned char>(s.driveSelectCommand[0]));
    return letter < 'A' || letter > 'Z' || !s.pc->dos.driveExists(letter - 'A');
}

// A folder of the scratch directory: its DOS path relative to it, for the
// commands, and its host path, for what the host is asked.
struct ScratchFolder {
    std::string dosPath;
    std::string hostPath;
    bool operator==(const ScratchFolder&) const = default;
};

// The folders of the scratch directory, each after the folder that holds
// it. A folder that is a host link is left out: what lies behind it is not
// the scratch directory's.
std::vector<ScratchFolder> scratchFolders(LauncherState& s) {
    const std::string top = s.pc->dos.currentHostDirectory();
    std::vector<ScratchFolder> folders;
    for (size_t next = 0;; ++next) {
        const std::string inside = next == 0 ? std::string() : folders[next - 1].dosPath + "\\";
        const std::string hostInside = next == 0 ? top : folders[next - 1].hostPath;
        s.pc->dos.visitEntries(inside + "*.*", kAttributeDirectory, [&](const FoundFile& entry) {
            if (entry.directory && !entry.link) {
                folders.push_back({inside + entry.dosName, hostInside + "/" + entry.hostName});
            }
            return true;
        });
        if (next == folders.size()) return folders;
    }
}

// Up to kDeleteTableSize plain files of the scratch directory and its
// folders that may be deleted, as DOS paths relative to it: the directory's
// own first, in the order the search delivers them, then each folder's.
// The search of a place stops once the table is full, so a round reads no
// more of a listing than it takes (and skips).
// `spent` marks the places (0 the directory itself, i the folder i - 1)
// found to hold nothing that may be deleted: only deletes happen meanwhile,
// so they never will, and later rounds need not look again.
std::vector<std::string> scratchFilesToDelete(LauncherState& s, const std::vector<ScratchFolder>& folders,
                                              ScratchDeletes which, std::vector<bool>& spent) {
    const std::string top = s.pc->dos.currentHostDirectory();
    std::vector<std::string> files;
    for (size_t i = 0; i <= folders.size() && files.size() < kDeleteTableSize; ++i) {
        if (spent[i]) continue;
        const std::string inside = i == 0 ? std::string() : folders[i - 1].dosPath + "\\";
        const std::string hostInside = i == 0 ? top : folders[i - 1].hostPath;
        const size_t before = files.size();
        s.pc->dos.visitEntries(inside + "*.*", 0, [&](const FoundFile& file) {
            if (which == ScratchDeletes::held && !s.pc->heldFiles.holds(hostInside + "/" + file.hostName)) {
                return true;
            }
            files.push_back(inside + file.dosName);
            return files.size() < kDeleteTableSize;
        });
        // Nothing taken means every file was looked at: the table filled
        // only after taking one of them.
        if (files.size() == before) spent[i] = true;
    }
    return files;
}

// Each round lists at most 100 files before it deletes the first one, so
// the search never runs while files are being deleted; rounds repeat until
// nothing is left or a round could delete nothing. True when a name with an
// alias (a '~') was asked to go: a folder's name may have changed with it.
bool deleteScratchFiles(LauncherState& s, const std::vector<ScratchFolder>& folders, ScratchDeletes which) {
    std::vector<bool> spent(folders.size() + 1, false);
    std::vector<std::string> previous;
    bool aliasAsked = false;
    for (;;) {
        std::vector<std::string> names = scratchFilesToDelete(s, folders, which, spent);
        if (names.empty() || names == previous) return aliasAsked;
        for (const std::string& name : names) aliasAsked = aliasAsked || name.find('~') != std::string::npos;
        std::vector<std::string> deletes;
        for (const std::string& name : names) deletes.push_back("del " + name + "\n");
        for (const std::string& command : deletes) run(s, command);
        previous = std::move(names);
    }
}

bool hostDirectoryEmpty(const std::string& hostPath) {
    DirectoryReader dir = readDirectory(hostPath);
    if (!dir) return false;
    while (const dirent* entry = readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return false;
    }
    return true;
}

// The folders deepest first, each deeper one before those that hold it.
std::vector<ScratchFolder> deepestFirst(std::vector<ScratchFolder> folders) {
    std::stable_sort(folders.begin(), folders.end(), [](const ScratchFolder& a, const ScratchFolder& b) {
        return std::count(a.dosPath.begin(), a.dosPath.end(), '\\') >
               std::count(b.dosPath.begin(), b.dosPath.end(), '\\');
    });
    return folders;
}

// The emptied folders, deepest first, so that each is empty when its turn
// comes; a folder that still holds something (a file kept, a hidden one) is
// not asked to go, and neither is any folder above it. Each round takes the
// first 100 folders still there; rounds repeat until none is left or a
// round is the one before it.
// `folders` are the folders as scratchFolders found them.
void removeScratchFolders(LauncherState& s, std::vector<ScratchFolder> folders) {
    // Only these removals change the folders now, so the walk made before
    // the deletes serves, following them. Removing a folder keeps the
    // others' order and names, except where an alias (a DOS name with '~')
    // went: its twin may get its own name back, so the folders are walked
    // again.
    folders = deepestFirst(std::move(folders));
    std::vector<ScratchFolder> previous;
    for (;;) {
        std::vector<ScratchFolder> round(folders.begin(),
                                         folders.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(folders.size(), kDeleteTableSize)));
        if (round.empty() || round == previous) return;
        std::vector<bool> gone(round.size(), false);
        bool aliasWent = false;
        for (size_t i = 0; i < round.size(); ++i) {
            if (!hostDirectoryEmpty(round[i].hostPath)) continue;
            gone[i] = run(s, "rd " + round[i].dosPath) == 0;
            if (gone[i] && round[i].dosPath.find('~') != std::string::npos) aliasWent = true;
        }
        if (aliasWent) {
            folders = deepestFirst(scratchFolders(s));
        } else {
            std::vector<ScratchFolder> left;
            left.reserve(folders.size());
            for (size_t i = 0; i < folders.size(); ++i) {
                if (i >= round.size() || !gone[i]) left.push_back(std::move(folders[i]));
            }
            folders = std::move(left);
        }
        previous = std::move(round);
    }
}

}  // namespace

void returnHome(LauncherState& s, const std::string& home) {
    DosLayer& dos = s.pc->dos;
    dos.setCurrentDrive(std::toupper(static_cast<unsigned char>(home[0])) - 'A');
    dos.changeDirectory(home);
}

std::vector<std::string> cleanUpScratch(LauncherState& s, ScratchDeletes which) {
    removeOldFiles(s, which);
    std::vector<std::string> kept;
    if (scratchIsCurrent(s)) {
        // What DOS cannot reach: names it never shows, paths longer than a
        // command line. The mark stays to the last, for as long as anything
        // else does.
        const HeldFiles& held = s.pc->heldFiles;
        kept = sweepDirectory(
            s.pc->dos.currentHostDirectory(),
            [&](const std::string& path, bool plainFile) {
                return which == ScratchDeletes::everything || (plainFile && held.holds(path));
            },
            directoryMarkName());
        if (kept.empty()) removeDirectoryMark(s.pc->dos, scratchDirectory(s));
    }
    s.pc->dos.forgetListings();
    run(s, "cd..");
    if (kept.empty()) run(s, std::string("rd ") + kScratchName);
    return kept;
}

void launchEntry(LauncherState& s, int16_t slot) {
    const MenuEntry& entry = s.entries[slot];
    const std::string archive = slotArchiveName(s, slot);

    const std::string home = s.pc->dos.currentDirectory();
    s.homeDriveCommand.assign(std::string{static_cast<char>('A' + s.pc->dos.currentDrive()), ':', '\n'});

    if (workDriveMissing(s)) {
        clearLaunchScreen(s);
        refuseLaunch(s, std::string("\r\nThe work drive ") + static_cast<char>(std::toupper(
                                                                 static_cast<unsigned char>(s.driveSelectCommand[0]))) +
                            ": does not exist; nothing was extracted or run.");
        return;
    }
    if (!settleLeftoverScratch(s, true)) {
        s.scratchLock.release();
        return;
    }

    // From here on a hang-up or termination waits for the launch to finish.
    EndSignalHold hold;
    // Only what this launch's archivers record is the archive's.
    s.pc->heldFiles.clear();
    const std::optional<int> extracted = s.profile->launchStyle == LaunchStyle::extractInside
                                             ? extractInside(s, archive)
                                             : extractToTarget(s, archive);
    if (!extracted) {
        refuseUnusableScratch(s);
    } else if (*extracted != kScratchInUse) {
        runInsideScratch(s, entry.programName, archive, *extracted);
    }
    if (s.separateDrive) run(s, s.homeDriveCommand.view());
    returnHome(s, home);
    s.scratchLock.release();
    endIfSignalled();
}

void removeOldFiles(LauncherState& s, ScratchDeletes which) {
    Console& c = s.console();
    clearScreen(c);
    moveCursor(c, 23, 12);
    writeText(c, "Removing Old Files,  Please Wait...");
    // The deletes can take a while: the message is to be seen meanwhile.
    refreshDisplay(c);
    if (!scratchIsCurrent(s)) return;
    // Only the deletes and removals below change the scratch directory now,
    // so the layer may follow them in what it has read instead of reading
    // the directory again for each.
    DosLayer::OwnChanges onlyTheDeletes(s.pc->dos);
    // The deletes leave the folders as they are, and one walk serves both,
    // unless a file that went had an alias: a folder it met on one (its
    // case twin, say) may have its own name back.
    std::vector<ScratchFolder> folders = scratchFolders(s);
    if (deleteScratchFiles(s, folders, which)) folders = scratchFolders(s);
    removeScratchFolders(s, std::move(folders));
}

}  // namespace qlb
