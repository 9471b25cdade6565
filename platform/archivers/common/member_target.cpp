#include "platform/archivers/common/member_target.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/archivers/common/archive_safety.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/host_directory.h"

namespace qlb {

namespace {

// A quarter of the usual limit of 1024 descriptors.
constexpr size_t kMaxOpenFolders = 256;

// An entry of `dirFd` whose name equals `name` regardless of case, or empty.
std::string sameNameIgnoringCaseIn(int dirFd, const std::string& name) {
    DirectoryReader dir = readDirectory(dirFd);
    if (!dir) return {};
    while (const dirent* entry = ::readdir(dir.get())) {
        if (equalsIgnoringCase(entry->d_name, name)) return entry->d_name;
    }
    return {};
}

// Opens the folder `name` of `parentFd`, or the one DOS takes for it, and
// makes it when there is none (`made`); errno tells why not. `used` is the
// name it has there. `parentNames`, when known, are the parent's names: a
// new folder then costs no reading of the parent, which for an archive of
// many folders would be read once a folder.
int openOrMakeFolder(int parentFd, const std::string& name, const CaseTwins* parentNames, bool& made,
                     std::string& used) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    used = name;
    int fd = ::openat(parentFd, name.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    std::string twin;
    if (parentNames == nullptr) {
        twin = sameNameIgnoringCaseIn(parentFd, name);
    } else {
        for (const std::string& known : parentNames->namesLike(name)) {
            struct stat st {};
            if (known != name && ::fstatat(parentFd, known.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                twin = known;
                break;
            }
        }
    }
    if (!twin.empty()) {
        used = twin;
        return ::openat(parentFd, twin.c_str(), kFlags);
    }
    if (::mkdirat(parentFd, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    made = true;
    return ::openat(parentFd, name.c_str(), kFlags);
}

}  // namespace

MemberFolders::OpenFolder* MemberFolders::cached(const std::string& key) {
    auto found = open_.find(key);
    return found == open_.end() ? nullptr : found->second.get();
}

MemberFolders::Opened MemberFolders::open(const std::vector<std::string>& folders, std::string_view shown,
                                          std::string_view indent, const ArchiverOutput& say) {
    Opened opened;
    if (folders.empty()) {
        opened.fd = targetFd_;
        opened.twins = &targetTwins_;
        return opened;
    }
    std::string key;
    for (const std::string& folder : folders) key += foldedPath(folder) + "/";
    if (OpenFolder* folder = cached(key)) {
        opened.fd = folder->fd.get();
        opened.twins = &folder->twins;
        opened.hostPath = folder->hostPath;
        return opened;
    }
    if (open_.size() >= kMaxOpenFolders) open_.clear();
    UniqueFd current;
    std::string parentKey;
    std::string hostPath;
    for (const std::string& folder : folders) {
        const int parentFd = current.valid() ? current.get() : targetFd_;
        bool made = false;
        std::string used;
        OpenFolder* parent = parentKey.empty() ? nullptr : cached(parentKey);
        const CaseTwins* parentNames = parentKey.empty() ? &targetTwins_ : parent ? &parent->twins : nullptr;
        int fd = openOrMakeFolder(parentFd, folder, parentNames, made, used);
        if (fd < 0) {
            int error = errno;
            const std::string shownName(shown);
            if (error == ELOOP || error == ENOTDIR) {
                // As for a file in the way: the member is not extracted, and
                // the extraction says it failed.
                say("Warning: " + shownName + ": " + displayName(folder) + " exists and is not a folder, skipped");
                return opened;
            }
            DosError dosError = dosErrorFromErrno(error);
            say(std::string(indent) + shownName + ": cannot create folder " + displayName(folder) + " - " +
                describeDosError(dosError));
            if (dosError == DosError::diskFull) opened.failure = MemberOutcome::stopAll;
            return opened;
        }
        // A folder's names are read when it is opened: a later file member
        // named as this new folder must find it there.
        if (made) {
            if (parentKey.empty()) targetTwins_.noteMade(folder);
            else if (parent != nullptr) parent->twins.noteMade(folder);
        }
        current = UniqueFd(fd);
        parentKey += foldedPath(folder) + "/";
        hostPath += (hostPath.empty() ? "" : "/") + used;
    }
    auto made = std::make_unique<OpenFolder>(std::move(current), std::move(hostPath));
    opened.fd = made->fd.get();
    opened.twins = &made->twins;
    opened.hostPath = made->hostPath;
    open_.emplace(std::move(key), std::move(made));
    return opened;
}

MemberTarget openMemberTarget(int targetFd, const std::string& name, std::string_view shown,
                              const std::optional<FileIdentity>& archiveItself,
                              std::string_view indent, const ArchiverOutput& say, CaseTwins& twins) {
    MemberTarget target;
    const std::string shownName(shown);
    // A name the folder does not hold, in any case, cannot be the archive:
    // the folder's names are known since it was opened (the archive's too,
    // when it lies there), so a fresh folder costs no look-up per member.
    if (archiveItself && !twins.namesLike(name).empty() && namesFile(targetFd, name, *archiveItself)) {
        say("Warning: " + shownName + " is the archive itself, skipped");
        return target;
    }
    if (!twins.clearFor(name, shownName, archiveItself, say)) return target;
    ArchiveResult<std::optional<CreatedMember>> out = createMemberFile(targetFd, name);
    if (!out.ok()) {
        say(std::string(indent) + shownName + ": cannot create - " + out.error().text());
        if (out.error().code == DosError::diskFull) target.failure = MemberOutcome::stopAll;
        return target;
    }
    if (!*out) {
        say("Warning: " + shownName + " exists and is not a plain file, skipped");
        return target;
    }
    target.file = std::move(*out);
    return target;
}

PlacedMember placeMember(MemberFolders& folders, std::string_view storedPath, bool isFolder,
                         std::string_view shown, std::string_view indent, const ArchiverOutput& say,
                         Backslashes backslashes) {
    ArchiveResult<MemberPath> checked = checkMemberPath(storedPath, isFolder, backslashes);
    const std::string shownName(shown);
    if (checked.ok() && checked->hidden) {
        say("Warning: " + shownName + " begins with '.', a name DOS cannot see, skipped");
        return {MemberOutcome::skipped, {}};
    }
    // A folder member makes its folder, so that a program finds it even
    // when the archive holds nothing in it.
    if (isFolder) {
        if (!checked.ok()) return {MemberOutcome::skipped, {}};
        MemberFolders::Opened folder = folders.open(checked->folders, shown, indent, say);
        return {folder.fd < 0 ? folder.failure : MemberOutcome::skipped, {}};
    }
    if (!checked.ok()) {
        say("Warning: member name \"" + shownName + "\" is not a file name, skipped");
        return {MemberOutcome::skipped, {}};
    }
    return {std::nullopt, std::move(*checked)};
}

MemberFile openMemberFile(MemberFolders& folders, const MemberPath& path, std::string_view shown,
                          const std::optional<FileIdentity>& archiveItself, std::string_view indent,
                          const ArchiverOutput& say) {
    MemberFile member;
    MemberFolders::Opened folder = folders.open(path.folders, shown, indent, say);
    if (folder.fd < 0) {
        member.failure = folder.failure;
        return member;
    }
    MemberTarget target = openMemberTarget(folder.fd, path.name, shown, archiveItself, indent, say, *folder.twins);
    member.file = std::move(target.file);
    member.failure = target.failure;
    member.folderFd = folder.fd;
    member.name = path.name;
    member.hostPath = folder.hostPath.empty() ? path.name : folder.hostPath + "/" + path.name;
    return member;
}

void MemberFile::discard() {
    if (!file) return;
    file->fd = UniqueFd();
    ::unlinkat(folderFd, name.c_str(), 0);
}

std::optional<FileStamp> dateMemberFile(int fd, std::optional<time_t> mtime) {
    if (mtime) {
        const struct timespec times[2] = {{*mtime, 0}, {*mtime, 0}};
        if (::futimens(fd, times) != 0) return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileStamp::of(st);
}

void ExtractedFiles::written(const std::string& relative, const std::optional<FileStamp>& stamp) {
    if (held_ == nullptr) return;
    if (stamp) held_->hold(joinHostPath(targetDir_, relative), *stamp);
    else held_->release(joinHostPath(targetDir_, relative));
}

void ExtractedFiles::failed(const std::string& relative) {
    if (held_ != nullptr) held_->release(joinHostPath(targetDir_, relative));
}

}  // namespace qlb
