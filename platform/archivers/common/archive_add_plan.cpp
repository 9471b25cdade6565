/*
 * Settles which files an add takes before the archive is touched, and gives their content back
 * when it is packed. planAdd turns each name into a key that ignores case, looks it up among the
 * existing members and the files already taken, then opens and checksums the file. A problem with
 * a name mostly costs a warning, but an unreadable or oversized file sets the plan's failure and
 * ends it at once. The plan keeps no file open: reopening goes by name and compares device and
 * inode with what was planned.
 */
#include "platform/archivers/common/archive_add_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/common/case_twins.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/host_directory.h"

namespace qlb {

namespace {

constexpr size_t kReadChunkBytes = 1 << 20;

// Reads from the descriptor's current position to the end, carrying the running value from chunk
// to chunk. An empty file gives 0, since the checksum function is then never called.
DosResult<uint32_t> checksumOf(int fd, MemberChecksum checksum) {
    std::vector<uint8_t> buffer(kReadChunkBytes);
    uint32_t value = 0;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return dosFailure(dosErrorFromErrno(errno));
        if (got == 0) break;
        value = checksum(value, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)));
    }
    return {value, DosError::none};
}

// The member each file path replaces: the last file member of that path,
// case ignored.
std::unordered_map<std::string, size_t> membersByPath(const std::vector<ExistingMember>& members) {
    std::unordered_map<std::string, size_t> byPath;
    for (size_t i = 0; i < members.size(); ++i) {
        if (!members[i].isFile) continue;
        ArchiveResult<MemberPath> checked = checkMemberPath(members[i].storedPath, false, members[i].backslashes);
        // A member whose path does not pass the check gets no key, so no file can replace it.
        if (!checked.ok()) continue;
        // Assignment, not emplace, lets the later member win: with A.TXT at 0 and a.txt at 2, the
        // shared key ends up at 2.
        byPath[foldedPath(checked->joined())] = i;
    }
    return byPath;
}

// Control characters have no place in a DOS name, and would reach every
// terminal that lists the archive.
bool hasControlCharacter(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20,
        // refusing names with accented letters.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// Whether a new member stored as `path` comes back to the same path when
// extracted: no '\\' (a separator to DOS), no leading drive, no hidden
// component, no control character.
bool storableAsItIs(const std::string& path) {
    if (hasControlCharacter(path)) return false;
    ArchiveResult<MemberPath> checked = checkMemberPath(path, false);
    return checked.ok() && !checked->hidden && checked->joined() == path;
}

}  // namespace

bool AddPlan::anythingToWrite() const {
    return std::any_of(sources.begin(), sources.end(),
                       [](const PlannedSource& s) { return !s.unchanged; });
}

AddPlan planAdd(int sourceDirFd, const std::vector<std::string>& fileNames,
                const std::vector<ExistingMember>& members, MemberChecksum memberChecksum,
                uint64_t maxSize_bytes, std::optional<FileIdentity> archiveItself,
                const ArchiverOutput& say) {
    AddPlan plan;
    // Values are indexes into plan.sources. They hold through the loop because entries are only
    // appended there; twins are erased after it.
    const std::unordered_map<std::string, size_t> byPath = membersByPath(members);
    // The files taken so far by the member path they go to, case ignored.
    std::unordered_map<std::string, size_t> takenByPath;
    // Member paths that two files claim: neither goes in.
    std::unordered_set<std::string> twinned;
    for (const std::string& name : fileNames) {
        if (!isRelativeFilePath(name)) {
            say("Warning: \"" + displayName(name) + "\" is not a file name, skipped");
            continue;
        }
        std::string shown = displayName(withDosSeparators(name));
        std::string key = foldedPath(name);
        auto member = byPath.find(key);
        // Only a new member must be storable under this name; a file that replaces a member gets
        // no new stored path.
        if (member == byPath.end() && !storableAsItIs(name)) {
            say("Warning: " + shown + " is a name DOS archives cannot hold, skipped");
            continue;
        }
        auto taken = takenByPath.find(key);
        const PlannedSource* twin = taken == takenByPath.end() ? nullptr : &plan.sources[taken->second];
        if (twin != nullptr && twin->name == name) continue;  // named twice
        ArchiveResult<std::optional<SourceFile>> opened = openSourceFile(sourceDirFd, name);
        // Only another spelling of a file already taken.
        if (twin != nullptr && !opened.ok() && opened.error().code == DosError::fileNotFound) continue;
        if (!opened.ok()) {
            plan.failure = shown + ": " + opened.error().text();
            return plan;
        }
        if (!*opened) {
            say("Warning: " + shown + " is not a plain file (link, directory or device), skipped");
            continue;
        }
        const SourceFile& file = **opened;
        // Tested before the twin and size checks, so the archive's own file neither counts as a
        // twin nor fails the plan by being too large.
        if (archiveItself && archiveItself->device == file.device &&
            archiveItself->inode == file.inode) {
            continue;
        }
        if (twin != nullptr) {
            // One file under two spellings (a host that ignores case) is taken once.
            if (twin->device == file.device && twin->inode == file.inode) continue;
            say(caseTwinWarning(twin->name, name));
            // The first file's name is listed once per key. For a.txt, A.txt and A.TXT the second
            // adds two names and the third only its own. The first stays in sources for now, so
            // that the third still finds it.
            if (twinned.insert(key).second) plan.twins.push_back(twin->name);
            plan.twins.push_back(name);
            continue;
        }
        // A file of exactly the limit is accepted. Testing before the checksum spares reading a
        // file that cannot go in.
        if (file.size_bytes > maxSize_bytes) {
            plan.failure = shown + ": file too large for the archive";
            return plan;
        }
        DosResult<uint32_t> checksum = checksumOf(file.fd.get(), memberChecksum);
        if (!checksum.ok()) {
            plan.failure = shown + ": " + describeDosError(checksum.error);
            return plan;
        }
        // The size before the push is the index the new entry will get. The key is moved away here
        // and must not be used below.
        takenByPath.emplace(std::move(key), plan.sources.size());
        PlannedSource source;
        source.name = name;
        source.size_bytes = file.size_bytes;
        source.mtime = file.mtime;
        source.device = file.device;
        source.inode = file.inode;
        source.stamp = file.stamp;
        source.checksum = checksum.value;
        if (member != byPath.end()) {
            source.replaces = member->second;
            const ExistingMember& old = members[member->second];
            // The time is not compared: a file with a newer date but the same size and checksum
            // does not cause a rewrite.
            source.unchanged = old.size_bytes == source.size_bytes && old.checksum == source.checksum;
        } else {
            source.storedPath = name;
        }
        plan.sources.push_back(std::move(source));
    }
    if (!twinned.empty()) {
        // Removes the first file of each twinned key, the only one that got into sources. Indexes
        // in takenByPath are stale from here on.
        std::erase_if(plan.sources, [&](const PlannedSource& s) { return twinned.contains(foldedPath(s.name)); });
    }
    return plan;
}

void holdPlannedSources(HeldFiles* held, const std::string& sourceDir, const AddPlan& plan) {
    if (held == nullptr) return;
    // Unchanged sources are held too, since the archive already has a member matching them.
    for (const PlannedSource& source : plan.sources) held->hold(joinHostPath(sourceDir, source.name), source.stamp);
    // A twin the extraction wrote is still the member's bytes, but the
    // archive can keep only one spelling: both stay for the user to settle.
    for (const std::string& twin : plan.twins) held->release(joinHostPath(sourceDir, twin));
}

// Follows links, so a link to the archive yields the identity of the archive itself. An archive
// that does not exist yet gives nothing, and then no source is compared with it.
std::optional<FileIdentity> identityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

bool namesFile(int dirFd, const std::string& name, const FileIdentity& file) {
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == file.device &&
           st.st_ino == file.inode;
}

ArchiveResult<SourceFile> reopenPlannedSource(int sourceDirFd, const PlannedSource& source) {
    ArchiveResult<std::optional<SourceFile>> opened = openSourceFile(sourceDirFd, source.name);
    if (!opened.ok()) return opened.error();
    // A file put in place of the planned one by a rename has another inode and is refused, even
    // with the same name and size.
    if (!*opened || (*opened)->device != source.device || (*opened)->inode != source.inode) {
        return archiveError(DosError::accessDenied);
    }
    return std::move(**opened);
}

ArchiveResult<std::vector<uint8_t>> readPlannedSource(int sourceDirFd, const PlannedSource& source) {
    ArchiveResult<SourceFile> file = reopenPlannedSource(sourceDirFd, source);
    if (!file.ok()) return file.error();
    std::vector<uint8_t> data;
    data.reserve(static_cast<size_t>(file->size_bytes));
    std::vector<uint8_t> buffer(kReadChunkBytes);
    for (;;) {
        ssize_t got = ::read(file->fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return archiveError(dosErrorFromErrno(errno));
        if (got == 0) break;
        data.insert(data.end(), buffer.begin(), buffer.begin() + got);
        // Stops a file that keeps growing from being read without end. With 10 bytes planned and a
        // first read of 1048576, the loop ends there and the size test below refuses the file.
        if (data.size() > source.size_bytes) break;
    }
    // A file that changed size since it was planned is not packed half-old.
    if (data.size() != source.size_bytes) return archiveError(DosError::accessDenied);
    return data;
}

}  // namespace qlb
