#include "core/launch_sequence.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace qlb {

namespace {

constexpr size_t kDeleteTableSize = 100;
constexpr const char* kScratchName = "__kq__";

void run(LauncherState& s, std::string_view command) { runCommand(*s.pc, command); }

bool sameDosPath(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) ==
               std::toupper(static_cast<unsigned char>(y));
    });
}

std::string joinDos(std::string_view dir, std::string_view name) {
    std::string path(dir);
    if (path.empty() || path.back() != '\\') path += '\\';
    return path + std::string(name);
}

// Where this launch makes its scratch directory: in the home directory, or
// at the root of the separate work drive.
std::string scratchDirectory(const LauncherState& s) {
    if (s.separateDrive) return joinDos(std::string{s.driveSelectCommand[0], ':'}, kScratchName);
    return joinDos(s.homeDir.view(), kScratchName);
}

// The extraction, the program, the Rezip and the deletes all act on the
// current directory; they may only run once it really is the scratch
// directory, or they would act on the user's own files.
bool scratchIsCurrent(const LauncherState& s) {
    return sameDosPath(s.pc->dos.currentDirectory(), scratchDirectory(s));
}

void reportBlockedScratch(LauncherState& s) {
    Console& c = s.console();
    setForeground(c, kLightRed);
    writeText(c, "\r\nThe scratch directory ");
    writeText(c, scratchDirectory(s));
    writeText(c, " cannot be used; nothing was extracted or run.\r\nPress a key...");
    readKey(c);
}

// The commands may have left the home drive anywhere: when the work drive
// does not exist, or is the home drive itself, "cd \" and "cd __kq__" act on
// the home drive, and a program name such as "cd.." moves away as well. Put
// back the drive and directory the launch started from, so that the menu
// file is found where it was. After an ordinary launch they are current
// already and nothing changes.
void returnHome(LauncherState& s, const std::string& home) {
    DosLayer& dos = s.pc->dos;
    dos.setCurrentDrive(std::toupper(static_cast<unsigned char>(home[0])) - 'A');
    dos.changeDirectory(home);
}

// The packing back, the deletes and the way out of the scratch directory.
// The program name is a command line from the menu file, and one such as
// "cd.." leaves the scratch directory: then the Rezip would pack the
// directory it went to and "cd.." would climb out of the home directory, so
// nothing more runs.
void finishInsideScratch(LauncherState& s, const std::string& addCommand) {
    if (!scratchIsCurrent(s)) return;
    if (s.rezipOn) run(s, addCommand);
    removeOldFiles(s);
    run(s, "cd..");
    run(s, std::string("rd ") + kScratchName);
}

void launchExtractInside(LauncherState& s, const NameText& program, const std::string& archive,
                         const std::string& home) {
    const std::string extract = std::string(s.profile->extractCommand) + " " +
                                std::string(s.homeDir.view()) + "\\" + archive;
    const std::string add = std::string(s.profile->addCommand) + std::string(s.homeDir.view()) +
                            "\\" + archive + " *.*";
    if (s.separateDrive) {
        run(s, s.driveSelectCommand.view());
        run(s, "cd \\");
    }
    run(s, std::string("md ") + kScratchName);
    run(s, std::string("cd ") + kScratchName);
    clearScreen(s.console());
    s.frameDrawn = 0;
    if (scratchIsCurrent(s)) {
        run(s, extract);
        run(s, program.view());
        finishInsideScratch(s, add);
    } else {
        reportBlockedScratch(s);
    }
    if (s.separateDrive) run(s, s.homeDriveCommand.view());
    returnHome(s, home);
}

void launchExtractToTarget(LauncherState& s, const NameText& program, const std::string& archive,
                           const std::string& home) {
    const std::string target = s.separateDrive ? std::string(s.scratchPath.view())
                                               : std::string(s.homeDir.view()) + "\\" + kScratchName;
    const std::string extract = std::string(s.profile->extractCommand) + archive + " " + target;
    const std::string add =
        std::string(s.profile->addCommand) + std::string(s.homeDir.view()) + "\\" + archive;
    if (s.separateDrive) {
        run(s, s.driveSelectCommand.view());
        run(s, "cd \\");
        run(s, std::string("md ") + kScratchName);
        run(s, std::string("cd ") + kScratchName);
        run(s, s.homeDriveCommand.view());
    } else {
        run(s, std::string("md ") + kScratchName);
    }
    clearScreen(s.console());
    run(s, extract);
    if (s.separateDrive) {
        run(s, s.driveSelectCommand.view());
    } else {
        run(s, std::string("cd ") + kScratchName);
    }
    s.frameDrawn = 0;
    if (scratchIsCurrent(s)) {
        run(s, program.view());
        finishInsideScratch(s, add);
    } else {
        reportBlockedScratch(s);
    }
    if (s.separateDrive) run(s, s.homeDriveCommand.view());
    returnHome(s, home);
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

void launchEntry(LauncherState& s, int16_t slot) {
    const MenuEntry& entry = s.entries[slot];
    std::string archive(entry.archiveName.view().substr(0, entry.archiveName.find('\n')));
    archive.resize(std::min<size_t>(archive.size(), 13));

    const std::string home = s.pc->dos.currentDirectory();
    s.homeDriveCommand.assign(std::string{static_cast<char>('A' + s.pc->dos.currentDrive()), ':', '\n'});

    if (s.profile->launchStyle == LaunchStyle::extractInside) {
        launchExtractInside(s, entry.programName, archive, home);
    } else {
        launchExtractToTarget(s, entry.programName, archive, home);
    }
}

void removeOldFiles(LauncherState& s) {
    Console& c = s.console();
    clearScreen(c);
    moveCursor(c, 23, 12);
    writeText(c, "Removing Old Files,  Please Wait...");
    if (!scratchIsCurrent(s)) return;
    deleteScratchFiles(s);
    removeScratchFolders(s);
}

}  // namespace qlb
