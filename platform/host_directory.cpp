/*
 * Reads a host directory with readdir and gives its entries DOS names and kinds. A full listing
 * sorts the host names before deriving the DOS names from the whole set. A lookup by DOS name uses
 * that listing only when the name contains '~', and otherwise scans the directory once. Both take
 * an entry's kind from the same helper, which needs the directory still open.
 */
#include "platform/host_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_names.h"

namespace qlb {

namespace {

DirectoryEntry::Kind kindOf(int directoryFd, const dirent& e, bool& link) {
    // The directory itself says what most entries are; only links and file
    // systems that do not tell need a look at the entry.
    link = e.d_type == DT_LNK;
    if (e.d_type == DT_REG) return DirectoryEntry::Kind::file;
    if (e.d_type == DT_DIR) return DirectoryEntry::Kind::directory;
    if (e.d_type != DT_LNK && e.d_type != DT_UNKNOWN) return DirectoryEntry::Kind::other;
    const char* name = e.d_name;
    struct stat st {};
    // Without a type from readdir, the entry itself must be examined first, since the call below
    // follows links and would hide that this is one.
    if (e.d_type == DT_UNKNOWN && fstatat(directoryFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        link = S_ISLNK(st.st_mode);
    }
    // A dangling link fails here and becomes other, with `link` still true.
    if (fstatat(directoryFd, name, &st, 0) != 0) return DirectoryEntry::Kind::other;
    if (S_ISDIR(st.st_mode)) return DirectoryEntry::Kind::directory;
    if (S_ISREG(st.st_mode)) return DirectoryEntry::Kind::file;
    return DirectoryEntry::Kind::other;
}

}  // namespace

DosResult<std::vector<DirectoryEntry>> listHostDirectory(const std::string& hostDir) {
    DosResult<std::vector<DirectoryEntry>> result;
    DIR* dir = opendir(hostDir.c_str());
    if (dir == nullptr) {
        result.error = (errno == EACCES) ? DosError::accessDenied : DosError::pathNotFound;
        return result;
    }
    int fd = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        DirectoryEntry entry;
        // Must run before the next readdir or closedir, which may invalidate `e` and `fd`.
        entry.kind = kindOf(fd, *e, entry.link);
        entry.hostName = std::move(name);
        result.value.push_back(std::move(entry));
    }
    closedir(dir);

    std::vector<DirectoryEntry>& entries = result.value;
    // readdir promises no order, so sorting hands makeDosNames the same sequence for the same set
    // of names.
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.hostName < b.hostName; });
    std::vector<std::string> hostNames;
    hostNames.reserve(entries.size());
    for (const DirectoryEntry& entry : entries) hostNames.push_back(entry.hostName);
    std::vector<std::string> dosNames = makeDosNames(hostNames);
    // Names pair up by index, so `entries` must not be reordered after `hostNames` is filled.
    for (size_t i = 0; i < entries.size(); ++i) entries[i].dosName = std::move(dosNames[i]);
    return result;
}

std::optional<DirectoryEntry> findHostEntry(const std::string& hostDir, std::string_view dosName) {
    if (dosName.find('~') != std::string_view::npos) {
        auto listing = listHostDirectory(hostDir);
        // A failed listing has no entries, so an unreadable directory also ends as nothing found.
        for (DirectoryEntry& entry : listing.value) {
            if (equalsIgnoringCase(entry.dosName, dosName)) return std::move(entry);
        }
        return std::nullopt;
    }
    DIR* dir = opendir(hostDir.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<DirectoryEntry> found;
    int sameIgnoringCase = 0;
    while (const dirent* e = readdir(dir)) {
        if (!equalsIgnoringCase(e->d_name, dosName)) continue;
        // A case twin gives both names aliases: then neither is this name.
        if (++sameIgnoringCase > 1) break;
        DirectoryEntry entry;
        entry.hostName = e->d_name;
        entry.kind = kindOf(dirfd(dir), *e, entry.link);
        found = std::move(entry);
    }
    closedir(dir);
    // The count is tested first because `found` is empty when nothing matched. A lone match such
    // as "notes.text" is still refused, as its four-letter extension is no valid short name.
    if (sameIgnoringCase != 1 || !isValidShortName(found->hostName)) return std::nullopt;
    found->dosName = toUpperAscii(found->hostName);
    return found;
}

std::string joinHostPath(const std::string& directory, const std::string& name) {
    // The empty test guards back(); an empty directory gives "/name".
    if (!directory.empty() && directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

}  // namespace qlb
