/*
 * Reads host directories and works out the DOS name and kind of their entries. readHostListing
 * does the full work: it stamps the directory, reads and sorts the entries, then names them
 * together, because whether a name needs an alias depends on the others present. listHostDirectory
 * passes on its entries alone, and findHostEntry uses that list only for names holding '~',
 * scanning the directory directly for the rest. The path helpers at the end work on text without
 * touching the disk.
 */
#include "platform/dos/host_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos/descriptors.h"
#include "platform/dos/dos_names.h"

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
    // An unknown type needs two looks: this one tells whether the entry is a link, the next
    // follows it to find the kind.
    if (e.d_type == DT_UNKNOWN && fstatat(directoryFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        link = S_ISLNK(st.st_mode);
    }
    // Fails for a dangling link or an entry removed meanwhile, which then counts as other.
    if (fstatat(directoryFd, name, &st, 0) != 0) return DirectoryEntry::Kind::other;
    if (S_ISDIR(st.st_mode)) return DirectoryEntry::Kind::directory;
    if (S_ISREG(st.st_mode)) return DirectoryEntry::Kind::file;
    return DirectoryEntry::Kind::other;
}

}  // namespace

bool DirectoryStamp::operator==(const DirectoryStamp& other) const {
    return device == other.device && inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec && size_bytes == other.size_bytes && links == other.links;
}

namespace {

// Shared by stampOf and readHostListing, so that their stamps can be compared field by field.
DirectoryStamp stampFrom(const struct stat& st) {
    DirectoryStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    stamp.size_bytes = st.st_size;
    stamp.links = st.st_nlink;
    return stamp;
}

}  // namespace

DosResult<DirectoryStamp> stampOf(const std::string& hostDir) {
    DosResult<DirectoryStamp> result;
    struct stat st {};
    if (stat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dosFailure(DosError::pathNotFound);
    result.value = stampFrom(st);
    return result;
}

DosResult<HostListing> readHostListing(const std::string& hostDir) {
    DosResult<HostListing> result;
    HostListing& listing = result.value;
    clock_gettime(CLOCK_REALTIME, &listing.readAt);
    DirectoryReader dir = readDirectory(hostDir);
    // errno still holds the failure from opening the directory, so no other call may come between.
    if (!dir) return dosFailure((errno == EACCES) ? DosError::accessDenied : DosError::pathNotFound);
    int fd = dirfd(dir.get());
    // Taken before the entries: a change made while they are read shows as
    // a stamp that no longer matches.
    struct stat st {};
    if (fstat(fd, &st) != 0) return dosFailure(DosError::pathNotFound);
    listing.stamp = stampFrom(st);
    while (const dirent* e = readdir(dir.get())) {
        // Copied because the next readdir may overwrite the entry.
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        DirectoryEntry entry;
        entry.kind = kindOf(fd, *e, entry.link);
        entry.hostName = std::move(name);
        listing.entries.push_back(std::move(entry));
    }
    dir.reset();

    std::vector<DirectoryEntry>& entries = listing.entries;
    // readdir promises no order. Sorting before the host names are collected keeps the lists
    // parallel: names[i] and contested[i] belong to entries[i]. The order is by bytes, so "Z"
    // comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.hostName < b.hostName; });
    std::vector<std::string> hostNames;
    hostNames.reserve(entries.size());
    for (const DirectoryEntry& entry : entries) hostNames.push_back(entry.hostName);
    DosNames dosNames = makeDosNamesNoting(hostNames);
    for (size_t i = 0; i < entries.size(); ++i) entries[i].dosName = std::move(dosNames.names[i]);
    listing.contested = std::move(dosNames.contested);
    return result;
}

DosResult<std::vector<DirectoryEntry>> listHostDirectory(const std::string& hostDir) {
    DosResult<HostListing> listing = readHostListing(hostDir);
    DosResult<std::vector<DirectoryEntry>> result;
    // After a failure the list is empty; findHostEntry relies on that and finds nothing.
    result.error = listing.error;
    result.value = std::move(listing.value.entries);
    return result;
}

DirectoryEntry::Kind kindBehindLink(const std::string& hostDir, const std::string& hostName) {
    struct stat st {};
    if (stat(joinHostPath(hostDir, hostName).c_str(), &st) != 0) return DirectoryEntry::Kind::other;
    if (S_ISDIR(st.st_mode)) return DirectoryEntry::Kind::directory;
    if (S_ISREG(st.st_mode)) return DirectoryEntry::Kind::file;
    return DirectoryEntry::Kind::other;
}

std::optional<DirectoryEntry> findHostEntry(const std::string& hostDir, std::string_view dosName) {
    // Such a name may be an alias or a host name of its own, and telling which takes the names of
    // the whole directory.
    if (dosName.find('~') != std::string_view::npos) {
        auto listing = listHostDirectory(hostDir);
        for (DirectoryEntry& entry : listing.value) {
            if (equalsIgnoringCase(entry.dosName, dosName)) return std::move(entry);
        }
        return std::nullopt;
    }
    DirectoryReader dir = readDirectory(hostDir);
    if (!dir) return std::nullopt;
    std::optional<DirectoryEntry> found;
    int sameIgnoringCase = 0;
    while (const dirent* e = readdir(dir.get())) {
        // With both "Game.zip" and "GAME.ZIP" present, the count reaches two and the lookup finds
        // nothing.
        if (!equalsIgnoringCase(e->d_name, dosName)) continue;
        // A case twin gives both names aliases: then neither is this name.
        if (++sameIgnoringCase > 1) break;
        DirectoryEntry entry;
        entry.hostName = e->d_name;
        entry.kind = kindOf(dirfd(dir.get()), *e, entry.link);
        found = std::move(entry);
    }
    dir.reset();
    // A single match can still be no DOS name: "longfilename.txt" is known to DOS by its alias
    // only. This test also turns away "." and "..", which the loop does not skip.
    if (sameIgnoringCase != 1 || !isValidShortName(found->hostName)) return std::nullopt;
    found->dosName = toUpperAscii(found->hostName);
    return found;
}

std::string directoryOf(std::string_view path) {
    // A trailing slash is not trimmed here: "/a/b/" gives "/a/b".
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string baseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // The loop leaves the root "/" its one slash, and the text after it is empty, so the root has
    // an empty base name.
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string joinHostPath(const std::string& directory, const std::string& name) {
    // An empty directory gets the slash too: "" and "a" give "/a".
    if (!directory.empty() && directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

}  // namespace qlb
