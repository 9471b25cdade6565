#include "platform/archivers/case_twins.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/archivers/archive_safety.h"
#include "platform/dos/dos_names.h"

namespace qlb {

namespace {

// The key under which DOS finds a name: ASCII letters folded.
std::string dosKey(std::string_view name) { return toUpperAscii(name); }

}  // namespace

CaseTwins::CaseTwins(int targetFd) : targetFd_(targetFd) {
    int listingFd = ::openat(targetFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0) return;
    DIR* dir = ::fdopendir(listingFd);
    if (dir == nullptr) {
        ::close(listingFd);
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        byDosName_[dosKey(name)].emplace_back(name);
    }
    ::closedir(dir);
}

bool CaseTwins::clearFor(const std::string& name, std::string_view shown,
                         const std::optional<FileIdentity>& archiveItself, const ArchiverOutput& say) {
    const std::string shownName(shown);
    std::vector<std::string>& hostNames = byDosName_[dosKey(name)];
    for (auto twin = hostNames.begin(); twin != hostNames.end();) {
        if (*twin == name) {
            ++twin;
            continue;
        }
        const std::string shownTwin = displayName(*twin);
        if (archiveItself && namesFile(targetFd_, *twin, *archiveItself)) {
            say("Warning: " + shownName + " is the archive itself (" + shownTwin + " to DOS), skipped");
            return false;
        }
        struct stat st {};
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
    if (std::find(hostNames.begin(), hostNames.end(), name) == hostNames.end()) hostNames.push_back(name);
    return true;
}

void CaseTwins::noteMade(const std::string& name) {
    std::vector<std::string>& hostNames = byDosName_[dosKey(name)];
    if (std::find(hostNames.begin(), hostNames.end(), name) == hostNames.end()) hostNames.push_back(name);
}

std::string caseTwinFailure(std::string_view earlier, std::string_view later) {
    return displayName(earlier) + " and " + displayName(later) +
           " are one file to DOS (their names differ only in case)";
}

}  // namespace qlb
