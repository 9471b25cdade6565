#include "platform/archivers/archive_add_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <unordered_map>

#include "platform/archivers/archive_safety.h"
#include "platform/archivers/case_twins.h"
#include "platform/archivers/lha_crc16.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/host_directory.h"

namespace qlb {

namespace {

constexpr size_t kReadChunkBytes = 1 << 20;

DosResult<uint32_t> checksumOf(int fd, ChecksumKind kind) {
    std::vector<uint8_t> buffer(kReadChunkBytes);
    LhaCrc16 crc16;
    uLong crc32Value = ::crc32(0, nullptr, 0);
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return dosFailure(dosErrorFromErrno(errno));
        if (got == 0) break;
        std::span<const uint8_t> bytes(buffer.data(), static_cast<size_t>(got));
        if (kind == ChecksumKind::lhaCrc16) {
            crc16.update(bytes);
        } else {
            crc32Value = ::crc32(crc32Value, bytes.data(), static_cast<uInt>(bytes.size()));
        }
    }
    return {kind == ChecksumKind::lhaCrc16 ? crc16.value() : static_cast<uint32_t>(crc32Value),
            DosError::none};
}

// The member each file path replaces: the last file member of that path,
// case ignored.
std::unordered_map<std::string, size_t> membersByPath(const std::vector<ExistingMember>& members) {
    std::unordered_map<std::string, size_t> byPath;
    for (size_t i = 0; i < members.size(); ++i) {
        if (!members[i].isFile) continue;
        CheckedMemberPath checked = checkMemberPath(members[i].storedPath, false);
        if (checked.problem == MemberPathProblem::notAName) continue;
        byPath[foldedPath(checked.path.joined())] = i;
    }
    return byPath;
}

// The DOS path of a file of a folder: each component as DOS shows it in
// its folder. Folders are listed once each.
class DosPathNamer {
public:
    explicit DosPathNamer(const std::string& sourceDir) : sourceDir_(sourceDir) {}

    std::string dosPathOf(const std::string& hostPath) {
        std::string dosPath;
        size_t start = 0;
        for (;;) {
            size_t slash = hostPath.find('/', start);
            std::string folder = hostPath.substr(0, start == 0 ? 0 : start - 1);
            std::string name = hostPath.substr(start, slash == std::string::npos ? slash : slash - start);
            dosPath += dosNameIn(folder, name);
            if (slash == std::string::npos) return dosPath;
            dosPath += '/';
            start = slash + 1;
        }
    }

private:
    std::string dosNameIn(const std::string& folder, const std::string& name) {
        auto listed = folders_.find(folder);
        if (listed == folders_.end()) {
            std::map<std::string, std::string> names;
            auto listing = listHostDirectory(folder.empty() ? sourceDir_ : joinHostPath(sourceDir_, folder));
            for (DirectoryEntry& entry : listing.value) names[entry.hostName] = std::move(entry.dosName);
            listed = folders_.emplace(folder, std::move(names)).first;
        }
        auto found = listed->second.find(name);
        return found != listed->second.end() ? found->second : toUpperAscii(name);
    }

    const std::string& sourceDir_;
    std::map<std::string, std::map<std::string, std::string>> folders_;
};

}  // namespace

bool AddPlan::anythingToWrite() const {
    return std::any_of(sources.begin(), sources.end(),
                       [](const PlannedSource& s) { return !s.unchanged; });
}

AddPlan planAdd(const std::string& sourceDir, int sourceDirFd, const std::vector<std::string>& fileNames,
                const std::vector<ExistingMember>& members, ChecksumKind kind,
                uint64_t maxSize_bytes, std::optional<FileIdentity> archiveItself,
                const ArchiverOutput& say) {
    AddPlan plan;
    const std::unordered_map<std::string, size_t> byPath = membersByPath(members);
    // The files taken so far by the member path they go to, case ignored.
    std::unordered_map<std::string, size_t> takenByPath;
    DosPathNamer namer(sourceDir);
    for (const std::string& name : fileNames) {
        if (!isRelativeFilePath(name)) {
            say("Warning: \"" + displayName(name) + "\" is not a file name, skipped");
            continue;
        }
        std::string shown = displayName(withDosSeparators(name));
        std::string key = foldedPath(name);
        auto taken = takenByPath.find(key);
        const PlannedSource* twin = taken == takenByPath.end() ? nullptr : &plan.sources[taken->second];
        if (twin != nullptr && twin->name == name) continue;  // named twice
        OpenedSource opened = openSourceFile(sourceDirFd, name);
        // Only another spelling of a file already taken.
        if (twin != nullptr && opened.error == DosError::fileNotFound) continue;
        if (opened.problem == SourceProblem::notPlain) {
            say("Warning: " + shown + " is not a plain file (link, directory or device), skipped");
            continue;
        }
        if (opened.problem != SourceProblem::none) {
            plan.failure = shown + ": " + describeDosError(opened.error);
            return plan;
        }
        if (archiveItself && archiveItself->device == opened.file.device &&
            archiveItself->inode == opened.file.inode) {
            continue;
        }
        if (twin != nullptr) {
            // One file under two spellings (a host that ignores case) is taken once.
            if (twin->device == opened.file.device && twin->inode == opened.file.inode) continue;
            plan.failure = caseTwinFailure(twin->name, name);
            return plan;
        }
        if (opened.file.size_bytes > maxSize_bytes) {
            plan.failure = shown + ": file too large for the archive";
            return plan;
        }
        DosResult<uint32_t> checksum = checksumOf(opened.file.fd.get(), kind);
        if (!checksum.ok()) {
            plan.failure = shown + ": " + describeDosError(checksum.error);
            return plan;
        }
        takenByPath.emplace(std::move(key), plan.sources.size());
        PlannedSource source;
        source.name = name;
        source.size_bytes = opened.file.size_bytes;
        source.mtime = opened.file.mtime;
        source.device = opened.file.device;
        source.inode = opened.file.inode;
        source.checksum = checksum.value;
        if (auto member = byPath.find(foldedPath(name)); member != byPath.end()) source.replaces = member->second;
        if (source.replaces) {
            const ExistingMember& old = members[*source.replaces];
            source.unchanged = old.size_bytes == source.size_bytes && old.checksum == source.checksum;
        } else {
            source.storedPath = name.find('/') == std::string::npos ? name : namer.dosPathOf(name);
        }
        plan.sources.push_back(std::move(source));
    }
    return plan;
}

bool membersHaveFolders(const std::vector<ExistingMember>& members) {
    return std::any_of(members.begin(), members.end(), [](const ExistingMember& member) {
        if (!member.isFile && !member.isFolder) return false;
        CheckedMemberPath checked = checkMemberPath(member.storedPath, member.isFolder);
        return checked.problem == MemberPathProblem::none && !checked.path.folders.empty();
    });
}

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

DosResult<SourceFile> reopenPlannedSource(int sourceDirFd, const PlannedSource& source) {
    OpenedSource opened = openSourceFile(sourceDirFd, source.name);
    if (opened.problem != SourceProblem::none) {
        return dosFailure(opened.problem == SourceProblem::notPlain ? DosError::accessDenied
                                                                     : opened.error);
    }
    if (opened.file.device != source.device || opened.file.inode != source.inode) {
        return dosFailure(DosError::accessDenied);
    }
    return {std::move(opened.file), DosError::none};
}

DosResult<std::vector<uint8_t>> readPlannedSource(int sourceDirFd, const PlannedSource& source) {
    DosResult<SourceFile> file = reopenPlannedSource(sourceDirFd, source);
    if (!file.ok()) return dosFailure(file.error);
    std::vector<uint8_t> data;
    data.reserve(static_cast<size_t>(file.value.size_bytes));
    std::vector<uint8_t> buffer(kReadChunkBytes);
    for (;;) {
        ssize_t got = ::read(file.value.fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return dosFailure(dosErrorFromErrno(errno));
        if (got == 0) break;
        data.insert(data.end(), buffer.begin(), buffer.begin() + got);
        if (data.size() > source.size_bytes) break;
    }
    // A file that changed size since it was planned is not packed half-old.
    if (data.size() != source.size_bytes) return dosFailure(DosError::accessDenied);
    return {std::move(data), DosError::none};
}

}  // namespace qlb
