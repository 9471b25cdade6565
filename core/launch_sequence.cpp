#include "core/launch_sequence.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "core/launch_messages.h"
#include "core/leftover_scratch.h"
#include "core/scratch_directory.h"
#include "platform/dos/directory_mark.h"
#include "platform/pc/end_signals.h"

namespace qlb {

namespace {

constexpr size_t kDeleteTableSize = 100;

int run(LauncherState& s, std::string_view command) { return runCommand(*s.pc, command); }

// The scratch directory's mark names the archive its files belong to. A
// directory that could not be marked is still used: without a mark a
// leftover is never packed anywhere, which errs on the safe side.
void markScratch(LauncherState& s, const std::string& archive) {
    writeDirectoryMark(s.pc->dos, scratchDirectory(s), scratchMarkFor(s, archive));
}

// The program, the packing back, the deletes and the way out of the scratch
// directory, which is current. Nothing the program wrote is deleted unless
// it was packed (or Rezip is off): a failed Rezip keeps the directory as it
// is. The program name is a command line from the menu file, and one such
// as "cd.." leaves the scratch directory: then the Rezip would pack the
// directory it went to and "cd.." would climb out of the home directory, so
// nothing more runs.
void runInsideScratch(LauncherState& s, const NameText& program, const std::string& add, int extracted) {
    bool runProgram = !launcherIsEnding();
    if (runProgram && extracted != 0) runProgram = askRunAnyway(s);
    if (!runProgram) {
        // Nothing ran, so nothing was saved: no Rezip.
        cleanUpScratch(s);
        return;
    }
    if (run(s, program.view()) == kCommandNotRun) {
        reportProgramNotStarted(s);
        if (scratchIsCurrent(s)) cleanUpScratch(s);
        return;
    }
    if (!scratchIsCurrent(s)) return;
    if (s.rezipOn && run(s, add) != 0) {
        reportFailedRezip(s);
        return;
    }
    cleanUpScratch(s);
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
// did not become current.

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
    markScratch(s, archive);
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
    markScratch(s, archive);
    clearLaunchScreen(s);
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

// The folders of the scratch directory, as DOS paths relative to it, each
// after the folder that holds it. A folder that is a host link is left out:
// what lies behind it is not the scratch directory's.
std::vector<std::string> scratchFolders(LauncherState& s) {
    std::vector<std::string> folders;
    for (size_t next = 0;; ++next) {
        const std::string inside = next == 0 ? std::string() : folders[next - 1] + "\\";
        DosResult<std::vector<FoundFile>> found = s.pc->dos.findEntries(inside + "*.*", kAttributeDirectory);
        for (const FoundFile& entry : found.value) {
            if (entry.directory && !entry.link) folders.push_back(inside + entry.dosName);
        }
        if (next == folders.size()) return folders;
    }
}

// Up to kDeleteTableSize plain files of the scratch directory and its
// folders, as DOS paths relative to it: the directory's own first, in the
// order the search delivers them, then each folder's.
std::vector<std::string> scratchFilesToDelete(LauncherState& s, const std::vector<std::string>& folders) {
    std::vector<std::string> files;
    for (size_t i = 0; i <= folders.size() && files.size() < kDeleteTableSize; ++i) {
        const std::string inside = i == 0 ? std::string() : folders[i - 1] + "\\";
        DosResult<std::vector<std::string>> found = s.pc->dos.findFiles(inside + "*.*", 0);
        for (const std::string& name : found.value) {
            if (files.size() == kDeleteTableSize) break;
            files.push_back(inside + name);
        }
    }
    return files;
}

// Each round lists at most 100 files before it deletes the first one, so
// the search never runs while files are being deleted; rounds repeat until
// nothing is left or a round could delete nothing.
void deleteScratchFiles(LauncherState& s) {
    const std::vector<std::string> folders = scratchFolders(s);
    std::vector<std::string> previous;
    for (;;) {
        std::vector<std::string> names = scratchFilesToDelete(s, folders);
        if (names.empty() || names == previous) return;
        std::vector<std::string> deletes;
        for (const std::string& name : names) deletes.push_back("del " + name + "\n");
        for (const std::string& command : deletes) run(s, command);
        previous = std::move(names);
    }
}

// The emptied folders, deepest first, so that each is empty when its turn
// comes; a folder that still holds something (a hidden file) stays, and
// with it every folder above it.
void removeScratchFolders(LauncherState& s) {
    std::vector<std::string> previous;
    for (;;) {
        std::vector<std::string> folders = scratchFolders(s);
        std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
            return std::count(a.begin(), a.end(), '\\') > std::count(b.begin(), b.end(), '\\');
        });
        if (folders.size() > kDeleteTableSize) folders.resize(kDeleteTableSize);
        if (folders.empty() || folders == previous) return;
        std::vector<std::string> removes;
        for (const std::string& folder : folders) removes.push_back("rd " + folder);
        for (const std::string& command : removes) run(s, command);
        previous = std::move(folders);
    }
}

}  // namespace

void returnHome(LauncherState& s, const std::string& home) {
    DosLayer& dos = s.pc->dos;
    dos.setCurrentDrive(std::toupper(static_cast<unsigned char>(home[0])) - 'A');
    dos.changeDirectory(home);
}

void cleanUpScratch(LauncherState& s) {
    removeOldFiles(s);
    // The mark is hidden from DEL; once the run's files are gone it is the
    // launch's own to remove. Whatever the deletes could not remove stays,
    // and without its mark it is never packed into an archive.
    if (scratchIsCurrent(s)) removeDirectoryMark(s.pc->dos, scratchDirectory(s));
    run(s, "cd..");
    run(s, std::string("rd ") + kScratchName);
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
    if (!settleLeftoverScratch(s, true)) return;

    // From here on a hang-up or termination waits for the launch to finish.
    EndSignalHold hold;
    const std::optional<int> extracted = s.profile->launchStyle == LaunchStyle::extractInside
                                             ? extractInside(s, archive)
                                             : extractToTarget(s, archive);
    if (extracted) {
        runInsideScratch(s, entry.programName, addCommandFor(s, archive), *extracted);
    } else {
        refuseUnusableScratch(s);
    }
    if (s.separateDrive) run(s, s.homeDriveCommand.view());
    returnHome(s, home);
    endIfSignalled();
}

void removeOldFiles(LauncherState& s) {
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
    deleteScratchFiles(s);
    removeScratchFolders(s);
}

}  // namespace qlb
