/*
 * Groups the host names of a target directory by their uppercased form, to find files that DOS
 * would take for one. The directory is read once, at construction; clearFor and noteMade then keep
 * the lists current, and namesLike looks them up. clearFor has to run before a member's file is
 * made, since it deletes the twins in the way or refuses the member with a warning.
 */
#include "platform/archivers/common/case_twins.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/dos/dos_names.h"

namespace qlb {

// Only the descriptor's number is kept, and clearFor uses it again, so it must stay open.
CaseTwins::CaseTwins(int targetFd) : targetFd_(targetFd) {
    DirectoryReader dir = readDirectory(targetFd);
    if (!dir) return;
    while (const dirent* e = ::readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        byDosName_[toUpperAscii(name)].emplace_back(name);
    }
}

bool CaseTwins::clearFor(const std::string& name, std::string_view shown,
                         const std::optional<FileIdentity>& archiveItself, const ArchiverOutput& say) {
    const std::string shownName(shown);
    std::vector<std::string>& hostNames = byDosName_[toUpperAscii(name)];
    for (auto twin = hostNames.begin(); twin != hostNames.end();) {
        // The exact name is no twin and its file is left alone. With "Game.txt" on the disk,
        // member "GAME.TXT" gets past this test and deletes it.
        if (*twin == name) {
            ++twin;
            continue;
        }
        const std::string shownTwin = displayName(*twin);
        // Tested before the unlink below, which would otherwise delete the archive being
        // extracted.
        if (archiveItself && namesFile(targetFd_, *twin, *archiveItself)) {
            say("Warning: " + shownName + " is the archive itself (" + shownTwin + " to DOS), skipped");
            return false;
        }
        struct stat st {};
        // Not following links makes a link count as a link, so it is refused below even when it
        // leads to a plain file.
        if (::fstatat(targetFd_, twin->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            twin = hostNames.erase(twin);  // gone meanwhile (a member that failed)
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            say("Warning: " + shownName + " is " + shownTwin + " to DOS, which is not a plain file, skipped");
            return false;
        }
        if (::unlinkat(targetFd_, twin->c_str(), 0) != 0) {
            say("Warning: " + shownName + " is " + shownTwin + " to DOS, which cannot be replaced, skipped");
            return false;
        }
        say("Warning: " + shownName + " and " + shownTwin + " differ only in case; " + shownName +
            " replaces " + shownTwin);
        twin = hostNames.erase(twin);
    }
    // Recorded before the file exists; if making it fails, a later twin's fstatat drops the entry.
    if (std::find(hostNames.begin(), hostNames.end(), name) == hostNames.end()) hostNames.push_back(name);
    return true;
}

void CaseTwins::noteMade(const std::string& name) {
    std::vector<std::string>& hostNames = byDosName_[toUpperAscii(name)];
    if (std::find(hostNames.begin(), hostNames.end(), name) == hostNames.end()) hostNames.push_back(name);
}

const std::vector<std::string>& CaseTwins::namesLike(const std::string& name) const {
    static const std::vector<std::string> kNone;
    auto found = byDosName_.find(toUpperAscii(name));
    return found == byDosName_.end() ? kNone : found->second;
}

std::string caseTwinWarning(std::string_view earlier, std::string_view later) {
    return "Warning: " + displayName(withDosSeparators(earlier)) + " and " + displayName(withDosSeparators(later)) +
           " are one file to DOS (their names differ only in case), neither is added";
}

}  // namespace qlb
