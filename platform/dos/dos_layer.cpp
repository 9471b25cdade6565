/*
 * Gives DOS paths, drives and directory commands a meaning on the host file system. A path is
 * parsed, its drive picked by `driveIndex`, and its components walked by `resolveDirectory`, which
 * turns DOS names into host names through `listings_`; `hostPathOf` then builds the host path for
 * the system call. The state is the table of drives, each with a host root and its own current
 * directory, the current drive, and the cached listings. Methods that change a directory must tell
 * the listings, or later look-ups could answer from old contents. The free functions near the end
 * read disk space and memory from the host.
 */
#include "platform/dos/dos_layer.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>

#include "platform/dos/directory_listings.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/host_directory.h"

namespace qlb {

namespace {

// Drives are numbered from A = 0, so C is 2 and X is 23.
constexpr int kDriveC = 2;
constexpr int kDriveX = 'X' - 'A';

// "/srv/dos//" becomes "/srv/dos", while "/" alone stays as it is.
std::string withoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

bool isHostDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isDotComponent(const std::string& c) { return c == "." || c == ".."; }

// `notFound` lets the caller say what was missing: a file for a delete, a path for directory
// commands. Anything not listed becomes accessDenied.
DosError errorFromErrno(int error, DosError notFound) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return notFound;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return DosError::diskFull;
        case EEXIST: return DosError::fileExists;
        default: return DosError::accessDenied;
    }
}

// The division tests for overflow before multiplying. With a = 2^63 and b = 2, UINT64_MAX / a is
// 1, b is larger, and the result is UINT64_MAX instead of a wrapped 0.
uint64_t saturatingMultiply(uint64_t a, uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

}  // namespace

DosLayer::DosLayer(std::string startDir, std::map<char, std::string> drives)
    : listings_(std::make_unique<DirectoryListings>()) {
    drives_[kDriveC] = Drive{withoutTrailingSlashes(std::move(startDir)), {}};
    for (auto& [letter, dir] : drives) {
        char upper = toUpperAscii(std::string_view(&letter, 1))[0];
        if (upper < 'A' || upper > 'Z' || dir.empty()) continue;
        int index = upper - 'A';
        // C: is always the start directory; X is the launcher's "no separate drive".
        if (index == kDriveC || index == kDriveX) continue;
        drives_[index] = Drive{withoutTrailingSlashes(dir), {}};
    }
}

// Reads QLB_DRIVE_A to QLB_DRIVE_Z; unset and empty variables define no drive. With a start
// directory of "/srv/dos", the value "games" for D becomes "/srv/dos/games". Values for C and X
// are collected too, but the constructor drops them.
DosLayer DosLayer::fromEnvironment(std::string startDir) {
    std::map<char, std::string> drives;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string name = std::string("QLB_DRIVE_") + letter;
        const char* value = std::getenv(name.c_str());
        if (value == nullptr || *value == '\0') continue;
        std::string dir = value;
        // Resolved now: the launcher's own working directory follows the DOS one.
        if (dir.front() != '/') dir = joinHostPath(startDir, dir);
        drives[letter] = dir;
    }
    return DosLayer(std::move(startDir), std::move(drives));
}

// A copy gets the drives and current directories but starts with empty listings of its own:
// `DirectoryListings` holds open descriptors and counts running spans, which belong to one object.
DosLayer::DosLayer(const DosLayer& other)
    : drives_(other.drives_),
      current_(other.current_),
      listings_(std::make_unique<DirectoryListings>()),
      resources_(other.resources_) {}

DosLayer& DosLayer::operator=(const DosLayer& other) {
    drives_ = other.drives_;
    current_ = other.current_;
    listings_ = std::make_unique<DirectoryListings>();
    resources_ = other.resources_;
    return *this;
}

// Defined here, where `DirectoryListings` is a complete type, as destroying a unique_ptr to it
// requires.
DosLayer::DosLayer(DosLayer&&) noexcept = default;
DosLayer& DosLayer::operator=(DosLayer&&) noexcept = default;
DosLayer::~DosLayer() = default;

// Constructor and destructor pair the two calls, so a span also ends when its scope is left early.
// The layer must outlive this object.
DosLayer::OwnChanges::OwnChanges(const DosLayer& dos) : dos_(dos) { dos_.listings_->beginOwnChanges(); }

DosLayer::OwnChanges::~OwnChanges() { dos_.listings_->endOwnChanges(); }

// Can be const because the listings sit behind a pointer; in the same way const look-ups can fill
// them.
void DosLayer::forgetListings() const { listings_->forgetAll(); }

int DosLayer::currentDrive() const { return current_; }

// Stricter than `driveIndex`: the drive must be configured and its root must be a directory on the
// host at this moment.
bool DosLayer::driveExists(int drive) const {
    return drive >= 0 && drive < 26 && drives_[drive] && isHostDirectory(drives_[drive]->hostRoot);
}

DosError DosLayer::setCurrentDrive(int drive) {
    if (!driveExists(drive)) return DosError::invalidDrive;
    // DOS keeps one current directory per drive, so changing drives must not
    // touch the directory of the drive we leave.
    current_ = drive;
    return DosError::none;
}

// A negative `pathDrive` means that the path named no drive, and the current one is taken. The
// result is -1 for a drive that is not configured, so callers must test it before using `drives_`.
int DosLayer::driveIndex(int pathDrive) const {
    int index = pathDrive < 0 ? current_ : pathDrive;
    return (index >= 0 && index < 26 && drives_[index]) ? index : -1;
}

// The components must be host names, as `resolveDirectory` delivers them, not DOS names.
std::string DosLayer::hostPathOf(const Drive& drive, const std::vector<std::string>& components) const {
    std::string path = drive.hostRoot;
    for (const std::string& c : components) path = joinHostPath(path, c);
    return path;
}

std::string DosLayer::currentDirectory() const { return currentDirectory(current_); }

// The stored path holds host names, so each is turned back into its DOS name through the listing
// of the directory above it. If that listing cannot be read or lacks the name, the upper-cased
// host name stands in: drive 2 with the path "games", "old" then gives "C:\GAMES\OLD". At the root
// the result is "C:\", and for a drive that is not configured it is empty.
std::string DosLayer::currentDirectory(int drive) const {
    if (drive < 0 || drive >= 26 || !drives_[drive]) return {};
    const Drive& d = *drives_[drive];
    std::string text = std::string(1, static_cast<char>('A' + drive)) + ":\\";
    std::vector<std::string> walked;
    for (size_t i = 0; i < d.path.size(); ++i) {
        auto listing = listings_->entries(hostPathOf(d, walked));
        std::string dosName = toUpperAscii(d.path[i]);
        if (listing.ok()) {
            // The listing is keyed by DOS name, so finding a host name takes a walk through it.
            for (const auto& [name, entry] : *listing.value) {
                if (entry.hostName == d.path[i]) dosName = entry.dosName;
            }
        }
        // The text already ends in a backslash after the drive, so none is added before the first
        // name.
        if (i > 0) text += '\\';
        text += dosName;
        walked.push_back(d.path[i]);
    }
    return text;
}

// Dereferences without a test: `current_` must name a configured drive, which `setCurrentDrive`
// checks before changing it.
std::string DosLayer::currentHostDirectory() const {
    return hostPathOf(*drives_[current_], drives_[current_]->path);
}

// Walks the components from the root, or from the drive's current directory when the path is
// relative, and returns host names. With "games" as the current directory, "..\WORK" first empties
// the list and then adds the host name found for WORK. One component that is missing or no
// directory fails the whole path.
DosResult<std::vector<std::string>> DosLayer::resolveDirectory(
    const Drive& drive, bool absolute, const std::vector<std::string>& components) const {
    DosResult<std::vector<std::string>> result;
    std::vector<std::string>& walked = result.value;
    if (!absolute) walked = drive.path;
    for (const std::string& component : components) {
        if (component == ".") continue;
        // ".." drops the last name walked and does not ask the host, so it leads back out of a
        // linked directory the way it was entered.
        if (component == "..") {
            // No path leaves its drive: ".." at the root stays there.
            if (!walked.empty()) walked.pop_back();
            continue;
        }
        auto found = listings_->find(hostPathOf(drive, walked), component);
        const DirectoryEntry* entry = found ? &*found : nullptr;
        if (entry == nullptr || entry->kind != DirectoryEntry::Kind::directory) {
            return dosFailure(DosError::pathNotFound);
        }
        walked.push_back(entry->hostName);
    }
    return result;
}

// Splits off the last name and resolves only what stands before it; whether the name exists is
// left to the caller. "GAMES\A.TXT" gives the directory GAMES and the name A.TXT. "GAMES\", a
// root, "." and ".." give an empty name, meaning the directory itself, and callers must handle
// that case.
DosResult<DosLayer::Parent> DosLayer::resolveParent(std::string_view dosPath) const {
    DosResult<Parent> result;
    DosPath path = parseDosPath(dosPath);
    result.value.drive = driveIndex(path.drive);
    if (result.value.drive < 0) return dosFailure(DosError::invalidDrive);
    std::vector<std::string> directory = path.components;
    if (!directory.empty() && !isDotComponent(directory.back()) && !path.endsWithSeparator) {
        result.value.name = directory.back();
        directory.pop_back();
    }
    auto resolved = resolveDirectory(*drives_[result.value.drive], path.absolute, directory);
    result.error = resolved.error;
    result.value.directory = std::move(resolved.value);
    return result;
}

DosError DosLayer::changeDirectory(std::string_view dosPath) {
    DosPath path = parseDosPath(dosPath);
    int index = driveIndex(path.drive);
    if (index < 0) return DosError::invalidDrive;
    auto resolved = resolveDirectory(*drives_[index], path.absolute, path.components);
    if (!resolved.ok()) return resolved.error;
    // Stored only once the whole path is resolved, so a failed change leaves the old directory in
    // place. A path with a drive letter changes that drive's directory, not the current drive.
    drives_[index]->path = std::move(resolved.value);
    return DosError::none;
}

DosError DosLayer::makeDirectory(std::string_view dosPath) {
    // For a name already taken this returns the existing entry's path, and mkdir then fails with
    // EEXIST.
    auto target = hostPathForCreate(dosPath);
    if (!target.ok()) return target.error;
    // A new name may give an old one an alias, or lose its own.
    listings_->forget(target.value.substr(0, target.value.rfind('/')));
    if (mkdir(target.value.c_str(), 0777) != 0) {
        // DOS answers "access denied" when the name is already taken.
        return errno == EEXIST ? DosError::accessDenied : errorFromErrno(errno, DosError::pathNotFound);
    }
    return DosError::none;
}

DosError DosLayer::removeDirectory(std::string_view dosPath) {
    auto parent = resolveParent(dosPath);
    if (!parent.ok()) return parent.error;
    if (parent.value.name.empty()) return DosError::accessDenied;  // a root, ".", ".."
    const Drive& drive = *drives_[parent.value.drive];
    std::string parentPath = hostPathOf(drive, parent.value.directory);
    // `found` is a copy of the entry, not a pointer into the listing, so its host name stays
    // usable after the listing has been changed below.
    auto found = listings_->find(parentPath, parent.value.name);
    const DirectoryEntry* entry = found ? &*found : nullptr;
    if (entry == nullptr || entry->kind != DirectoryEntry::Kind::directory) return DosError::pathNotFound;
    std::string target = joinHostPath(parentPath, entry->hostName);
    // DOS refuses to remove a directory that is some drive's current one.
    for (const auto& other : drives_) {
        if (!other) continue;
        // All drives are checked, not only the one in the path, because the host roots of two
        // drives may overlap.
        std::string current = hostPathOf(*other, other->path);
        // The added "/" confines the test to whole names: removing "/srv/ab" is refused while a
        // drive stands in "/srv/ab/c", but not because one stands in "/srv/abc".
        if (current == target || current.starts_with(target + "/")) return DosError::accessDenied;
    }
    if (listings_->removeEntry(parentPath, entry->hostName, true) != 0) {
        listings_->forget(parentPath);
        return errorFromErrno(errno, DosError::pathNotFound);
    }
    // Listings of the removed directory and below are dropped, while the parent's is kept and only
    // loses this entry, so a run of removals need not read it again.
    listings_->forget(target);
    listings_->removed(parentPath, entry->hostName);
    return DosError::none;
}

DosError DosLayer::deleteFile(std::string_view dosPath) {
    // Patterns are not expanded here; a caller finds the names with `findEntries` first and
    // deletes them one by one.
    if (hasWildcard(dosPath)) return DosError::fileNotFound;
    auto parent = resolveParent(dosPath);
    if (!parent.ok()) return parent.error;
    if (parent.value.name.empty()) return DosError::accessDenied;  // a directory itself
    const std::string directory = hostPathOf(*drives_[parent.value.drive], parent.value.directory);
    auto found = listings_->find(directory, parent.value.name);
    if (!found) return DosError::fileNotFound;
    // DEL takes no directory, nor a link that leads to one (the look-up
    // looked behind links again).
    if (found->kind == DirectoryEntry::Kind::directory) return DosError::accessDenied;
    if (listings_->removeEntry(directory, found->hostName, false) != 0) {
        listings_->forget(directory);
        return errorFromErrno(errno, DosError::fileNotFound);
    }
    listings_->removed(directory, found->hostName);
    return DosError::none;
}

DosResult<std::vector<FoundFile>> DosLayer::findEntries(std::string_view pattern,
                                                        uint8_t attributes) const {
    DosResult<std::vector<FoundFile>> result;
    // `visitEntries` reuses one FoundFile for all matches, so each is copied here. As the list is
    // complete before the caller sees it, the caller may then delete the files it names.
    result.error = visitEntries(pattern, attributes, [&](const FoundFile& file) {
        result.value.push_back(file);
        return true;
    });
    return result;
}

// Calls `take` for each match until it returns false. The attribute bits only add to the result:
// with 0, visible ordinary files are delivered, and the hidden, system and directory bits let in
// further kinds. The answer is noMoreFiles only when nothing matched.
DosError DosLayer::visitEntries(std::string_view pattern, uint8_t attributes,
                                const std::function<bool(const FoundFile&)>& take) const {
    DirectoryAndName split = splitDirectoryAndName(pattern);
    DosPath dirPath = parseDosPath(split.directory);
    int index = driveIndex(dirPath.drive);
    if (index < 0) return DosError::invalidDrive;
    const Drive& drive = *drives_[index];
    auto directory = resolveDirectory(drive, dirPath.absolute, dirPath.components);
    if (!directory.ok()) return directory.error;
    const std::string hostDir = hostPathOf(drive, directory.value);
    bool any = false;
    FoundFile file;
    // False once `take` wants no more.
    auto consider = [&](const DirectoryEntry& entry) {
        if (entry.hidden() && !(attributes & kAttributeHidden)) return true;
        // A FIFO or device is no DOS file: opening one could block forever.
        if (entry.kind == DirectoryEntry::Kind::other && !(attributes & kAttributeSystem)) return true;
        if (entry.kind == DirectoryEntry::Kind::directory && !(attributes & kAttributeDirectory)) return true;
        if (!matchesWildcard(split.name, entry.dosName)) return true;
        // Set before `take` is asked, so a search stopped at its first match still counts as
        // successful.
        any = true;
        file.dosName = entry.dosName;
        file.hostName = entry.hostName;
        file.directory = entry.kind == DirectoryEntry::Kind::directory;
        file.link = entry.link;
        return take(file);
    };
    if (!hasWildcard(split.name)) {
        // One name (as every "del NAME" of a clean-up gives): one look-up.
        if (std::optional<DirectoryEntry> named = listings_->find(hostDir, split.name)) consider(*named);
    } else {
        // The entries are valid only until the next call on `listings_`. While this loop runs,
        // `take` must therefore not make the layer look up or delete anything.
        auto listing = listings_->entries(hostDir);
        if (!listing.ok()) return listing.error;
        // Already in DOS-name order: the listing is kept by DOS name.
        for (const auto& [dosName, entry] : *listing.value) {
            if (!consider(entry)) break;
        }
    }
    return any ? DosError::none : DosError::noMoreFiles;
}

DosResult<std::vector<std::string>> DosLayer::findFiles(std::string_view pattern,
                                                        uint8_t attributes) const {
    auto found = findEntries(pattern, attributes);
    DosResult<std::vector<std::string>> result;
    result.error = found.error;
    for (FoundFile& file : found.value) result.value.push_back(std::move(file.dosName));
    return result;
}

DosResult<DiskFree> DosLayer::freeSpace(int drive) const {
    DosResult<DiskFree> result;
    // Here 0 means the current drive and 1 means A, unlike the index used elsewhere: 3 becomes
    // index 2, drive C.
    int index = drive == 0 ? current_ : drive - 1;
    if (!driveExists(index)) return dosFailure(DosError::invalidDrive);
    const std::optional<uint64_t> bytes = resources_.freeBytes(drives_[index]->hostRoot);
    if (!bytes) return dosFailure(DosError::invalidDrive);
    result.value.freeBytes = *bytes;
    return result;
}

uint32_t DosLayer::freeMemory() const {
    // Clamped, not truncated: 8 GiB would otherwise become 0 in 32 bits, but is reported as
    // 4294967295.
    return static_cast<uint32_t>(std::min<uint64_t>(resources_.availableMemory(), UINT32_MAX));
}

std::optional<uint64_t> hostFreeBytes(const std::string& hostDirectory) {
    struct statvfs fs {};
    if (statvfs(hostDirectory.c_str(), &fs) != 0) return std::nullopt;
    // `f_bavail` counts the blocks open to unprivileged users, in units of `f_frsize`: 1000 blocks
    // of 4096 bytes make 4096000.
    return saturatingMultiply(fs.f_bavail, fs.f_frsize);
}

uint64_t hostAvailableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    constexpr std::string_view kKey = "MemAvailable:";
    // Bounded: the key sits among the first lines of a file of a few dozen.
    for (int lines = 0; lines < 256 && std::getline(meminfo, line); ++lines) {
        if (!line.starts_with(kKey)) continue;
        // from_chars does not skip blanks, so the first digit is located beforehand.
        // "MemAvailable:  2048 kB" yields 2048, returned as 2097152 bytes. A line without a usable
        // number is passed over, and the page counts below decide.
        size_t digits = line.find_first_of("0123456789", kKey.size());
        uint64_t kibibytes = 0;
        if (digits != std::string::npos &&
            std::from_chars(line.data() + digits, line.data() + line.size(), kibibytes).ec == std::errc{}) {
            return saturatingMultiply(kibibytes, 1024);
        }
    }
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 for a value it cannot give; the free memory is then reported as 0.
    if (pages <= 0 || pageSize <= 0) return 0;
    return saturatingMultiply(static_cast<uint64_t>(pages), static_cast<uint64_t>(pageSize));
}

// The host path of something that exists. A path without a last name, such as a root or "GAMES\",
// gives the directory; a last name that is not found gives fileNotFound, whereas a missing
// directory on the way gives pathNotFound.
DosResult<std::string> DosLayer::hostPath(std::string_view dosPath) const {
    DosResult<std::string> result;
    auto parent = resolveParent(dosPath);
    if (!parent.ok()) return dosFailure(parent.error);
    const Drive& drive = *drives_[parent.value.drive];
    std::string directory = hostPathOf(drive, parent.value.directory);
    if (parent.value.name.empty()) {
        result.value = directory;
        return result;
    }
    auto found = listings_->find(directory, parent.value.name);
    const DirectoryEntry* entry = found ? &*found : nullptr;
    if (entry == nullptr) return dosFailure(DosError::fileNotFound);
    result.value = joinHostPath(directory, entry->hostName);
    return result;
}

DosResult<std::string> DosLayer::hostPathForCreate(std::string_view dosPath) const {
    DosResult<std::string> result;
    auto parent = resolveParent(dosPath);
    if (!parent.ok()) return dosFailure(parent.error);
    if (parent.value.name.empty()) return dosFailure(DosError::pathNotFound);
    const std::string& name = parent.value.name;
    std::string directory = hostPathOf(*drives_[parent.value.drive], parent.value.directory);
    // An existing entry keeps its host spelling: writing README.TXT where the host has
    // "readme.txt" reaches that file instead of making a second one that differs only in case.
    if (auto found = listings_->find(directory, name)) {
        const DirectoryEntry* entry = &*found;
        result.value = joinHostPath(directory, entry->hostName);
        return result;
    }
    // A new entry keeps the name as given, but only a name DOS could hold.
    if (!isValidShortName(name)) return dosFailure(DosError::accessDenied);
    result.value = joinHostPath(directory, name);
    return result;
}

}  // namespace qlb
