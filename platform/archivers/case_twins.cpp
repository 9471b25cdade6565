#include "platform/archivers/case_twins.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/archivers/archive_safety.h"

namespace qlb {

namespace {

// The names in `dirFd` that equal `name` regardless of case, but not exactly.
std::vector<std::string> twinsOf(int dirFd, const std::string& name) {
    std::vector<std::string> twins;
    int listingFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0) return twins;
    DIR* dir = ::fdopendir(listingFd);
    if (dir == nullptr) {
        ::close(listingFd);
        return twins;
    }
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name != name && sameNameIgnoringCase(e->d_name, name)) twins.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return twins;
}

}  // namespace

bool clearCaseTwins(int targetFd, const std::string& name, std::string_view shown,
                    const std::optional<FileIdentity>& archiveItself, const ArchiverOutput& say) {
    const std::string shownName(shown);
    for (const std::string& twin : twinsOf(targetFd, name)) {
        const std::string shownTwin = displayName(twin);
        if (archiveItself && namesFile(targetFd, twin, *archiveItself)) {
            say("Warning: " + shownName + " is the archive itself (" + shownTwin + " to DOS), skipped");
            return false;
        }
        struct stat st {};
        if (::fstatat(targetFd, twin.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            say("Warning: " + shownName + " is " + shownTwin + " to DOS, which is not a plain file, skipped");
            return false;
        }
        if (::unlinkat(targetFd, twin.c_str(), 0) != 0) {
            say("Warning: " + shownName + " is " + shownTwin + " to DOS, which cannot be replaced, skipped");
            return false;
        }
        say("Warning: " + shownName + " and " + shownTwin + " differ only in case; " + shownName +
            " replaces " + shownTwin);
    }
    return true;
}

std::string caseTwinFailure(std::string_view earlier, std::string_view later) {
    return displayName(earlier) + " and " + displayName(later) +
           " differ only in case and are one file to DOS; rename or remove one of them";
}

}  // namespace qlb
