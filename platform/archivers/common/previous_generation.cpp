/*
 * Keeps one earlier generation of a file, under the same base name, in a folder beside it, and can
 * swap the two. StagedPrevious works in two steps: stage links or copies the current file into the
 * folder under a temporary name, and promote renames that over the older generation once the
 * caller is ready. A staged file that is not promoted is removed by the destructor, which leaves
 * the older generation as it was. The lookups and exchangeWithPrevious open the folder without
 * making it, so asking about a previous version leaves no trace.
 */
#include "platform/archivers/common/previous_generation.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/dos/file_replacement.h"
#include "platform/dos/host_directory.h"

namespace qlb {

namespace {

constexpr int kNameAttempts = 16;
constexpr size_t kCopyChunk_bytes = 256 * 1024;

const std::string kFolder(kPreviousFolderName);

// Links in the path to the directory are followed here; only the folder inside it is opened with
// O_NOFOLLOW.
DosResult<UniqueFd> openFolder(const std::string& dir) {
    UniqueFd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) return dosFailure(dosErrorFromErrno(errno));
    return {std::move(parent), DosError::none};
}

// The `.qlb-previous/` folder of the open directory `parentFd`, made when
// `create` and missing. It is never reached through a link (whoever could
// plant one would choose where the old archives go), and only a folder of
// ours or of the directory's owner is used.
DosResult<UniqueFd> openPreviousFolder(int parentFd, bool create) {
    struct stat parent {};
    if (::fstat(parentFd, &parent) != 0) return dosFailure(dosErrorFromErrno(errno));
    // The folder shows what its directory shows, no more (the umask applies).
    if (create && ::mkdirat(parentFd, kFolder.c_str(), parent.st_mode & 0777) != 0 && errno != EEXIST) {
        return dosFailure(dosErrorFromErrno(errno));
    }
    // mkdirat also answers EEXIST when a link or a plain file has the name, so this open is what
    // decides whether there is a folder to use.
    UniqueFd folder(::openat(parentFd, kFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return dosFailure(errno == ELOOP ? DosError::accessDenied : dosErrorFromErrno(errno));
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) return dosFailure(dosErrorFromErrno(errno));
    // The owner is read from the open descriptor, so the folder judged is the very one the caller
    // goes on to use.
    if (st.st_uid != ::geteuid() && st.st_uid != parent.st_uid) return dosFailure(DosError::accessDenied);
    return {std::move(folder), DosError::none};
}

DosResult<UniqueFd> openParentOf(const std::string& target) { return openFolder(directoryOf(target)); }

DosResult<UniqueFd> openExistingPreviousFolderIn(const std::string& dir) {
    DosResult<UniqueFd> parent = openFolder(dir);
    if (!parent.ok()) return parent;
    return openPreviousFolder(parent.value.get(), false);
}

// These errors mean that no hard link can be made here though a copy still may: another file
// system, one without links, or a file that has its full number of links (EMLINK).
bool linkImpossible(int error) {
    return error == EXDEV || error == EPERM || error == EMLINK || error == ENOTSUP || error == EOPNOTSUPP;
}

// A copy of `source` (open, `st` its status) as `name` in `folderFd`, with
// the source's mode and modification time, synced. Removed again on failure.
DosError copyInto(int source, const struct stat& st, int folderFd, const std::string& name) {
    // O_EXCL makes a taken name fail here, before `failed` exists, so a file that belongs to
    // someone else is not unlinked. It also fails before the first read, so the caller can try
    // another name with `source` still at its start. Mode 0600 keeps the half-written copy private
    // until fchmod.
    UniqueFd copy(::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy.valid()) return dosErrorFromErrno(errno);
    auto failed = [&](DosError e) {
        copy = UniqueFd();
        ::unlinkat(folderFd, name.c_str(), 0);
        return e;
    };
    std::vector<uint8_t> buffer(kCopyChunk_bytes);
    for (;;) {
        ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failed(dosErrorFromErrno(errno));
        if (got == 0) break;
        if (DosError e = writeAll(copy.get(), std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)));
            e != DosError::none) {
            return failed(e);
        }
    }
    // Set after the last write, because writing would move the modification time to now.
    const std::array<timespec, 2> times{st.st_atim, st.st_mtim};
    if (::fchmod(copy.get(), st.st_mode & 07777) != 0 || ::futimens(copy.get(), times.data()) != 0) {
        return failed(dosErrorFromErrno(errno));
    }
    if (::fsync(copy.get()) != 0 && errno != EINVAL) return failed(dosErrorFromErrno(errno));
    // Closed by hand rather than by the destructor, because some file systems report a failed
    // write only at close.
    if (DosError e = copy.close(); e != DosError::none) return failed(e);
    return DosError::none;
}

DosError syncFolder(int fd) {
    // A file system that cannot sync a directory (EINVAL) keeps no order to lose.
    return ::fsync(fd) == 0 || errno == EINVAL ? DosError::none : dosErrorFromErrno(errno);
}

}  // namespace

// Only the exact value "0" turns keeping off; unset, "00" or "no" leave it on.
bool keepingPreviousGenerations() {
    const char* keep = std::getenv("QLB_KEEP_PREVIOUS");
    return keep == nullptr || std::string_view(keep) != "0";
}

// For /a/GAMES.ZIP this is /a/.qlb-previous/GAMES.ZIP, whether or not that file exists.
std::string previousGenerationPath(const std::string& target) {
    return joinHostPath(joinHostPath(directoryOf(target), kFolder), baseName(target));
}

StagedPrevious::StagedPrevious(StagedPrevious&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      tempName_(std::move(other.tempName_)),
      notice_(std::move(other.notice_)) {
    // A moved-from string may still hold its text; left there, the other object's destructor would
    // unlink the file this one now owns.
    other.tempName_.clear();
}

StagedPrevious::~StagedPrevious() {
    if (staged()) ::unlinkat(folder_.get(), tempName_.c_str(), 0);
}

// Tries a hard link first and falls back to a copy. A failure is not an error to the caller: the
// result then has nothing staged and a notice that says why.
StagedPrevious StagedPrevious::stage(const std::string& target, const std::string& shown) {
    StagedPrevious p;
    p.name_ = baseName(target);
    // Moves `p` out, so each use must be the return itself.
    auto notKept = [&](const std::string& why) {
        p.notice_ = "no previous version of " + shown + " kept - " + why;
        return std::move(p);
    };
    DosResult<UniqueFd> parent = openParentOf(target);
    if (!parent.ok()) return notKept(describeDosError(parent.error));
    DosResult<UniqueFd> folder = openPreviousFolder(parent.value.get(), true);
    if (!folder.ok()) return notKept(kFolder + ": " + describeDosError(folder.error));
    p.folder_ = std::move(folder.value);

    int linkError = 0;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string temp = temporaryNameFor(p.name_);
        // A link costs no copying and holds on to the old data when the target's name is later
        // given to a new file. Writing into the target in place would change both names, since
        // they are one file.
        if (::linkat(AT_FDCWD, target.c_str(), p.folder_.get(), temp.c_str(), 0) == 0) {
            p.tempName_ = std::move(temp);
            return p;
        }
        linkError = errno;
        // Only a taken name is worth another try; any other error would come back with every name.
        if (linkError != EEXIST) break;
    }
    if (!linkImpossible(linkError)) return notKept(kFolder + ": " + describeDosError(dosErrorFromErrno(linkError)));

    // Another file system, or one without hard links: a small archive is
    // copied, a large one would make every Rezip as slow as the copy.
    UniqueFd source(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!source.valid() || ::fstat(source.get(), &st) != 0) return notKept(describeDosError(dosErrorFromErrno(errno)));
    // The limit itself is already too large, as the notice says.
    if (st.st_size >= kLargestPreviousCopy_bytes) {
        return notKept("it cannot be linked into " + kFolder + " and is too large to copy (64 MiB or more)");
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string temp = temporaryNameFor(p.name_);
        const DosError e = copyInto(source.get(), st, p.folder_.get(), temp);
        if (e == DosError::none) {
            p.tempName_ = std::move(temp);
            return p;
        }
        // Any failure but a taken name ends the attempts; copyInto has removed its partial file by
        // then.
        if (e != DosError::fileExists) return notKept(kFolder + ": " + describeDosError(e));
    }
    return notKept(kFolder + ": " + describeDosError(DosError::fileExists));
}

// With nothing staged this succeeds and does nothing, so it can be called whatever stage came to.
// The rename replaces the older generation in one step; if it fails, the temporary name is kept
// for the destructor to remove.
DosError StagedPrevious::promote() {
    if (!staged()) return DosError::none;
    if (::renameat(folder_.get(), tempName_.c_str(), folder_.get(), name_.c_str()) != 0) {
        return dosErrorFromErrno(errno);
    }
    // Cleared before the sync: the file is now the generation, and a failed sync must not make the
    // destructor look for the old name.
    tempName_.clear();
    return syncFolder(folder_.get());
}

// Does nothing when the folder is missing or cannot be opened.
void removeLeftoverStagedPrevious(const std::string& target) {
    DosResult<UniqueFd> folder = openExistingPreviousFolderIn(directoryOf(target));
    if (folder.ok()) removeLeftoverTemporaries(folder.value.get(), baseName(target));
}

std::optional<FileDate> fileDate(const std::string& path) {
    struct stat st {};
    // stat follows a link to the file it names, while previousGenerationOf takes a link as no
    // generation.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileDate{st.st_size, st.st_mtim};
}

std::optional<FileDate> previousGenerationOf(const std::string& target) {
    DosResult<UniqueFd> folder = openExistingPreviousFolderIn(directoryOf(target));
    if (!folder.ok()) return std::nullopt;
    struct stat st {};
    if (::fstatat(folder.value.get(), baseName(target).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return FileDate{st.st_size, st.st_mtim};
}

std::vector<std::string> previousGenerationNames(const std::string& dir) {
    std::vector<std::string> names;
    DosResult<UniqueFd> folder = openExistingPreviousFolderIn(dir);
    if (!folder.ok()) return names;
    DirectoryReader listing = readDirectory(folder.value.get());
    if (!listing) return names;
    while (const dirent* e = ::readdir(listing.get())) {
        // Names beginning with '.' are staged files, never a generation.
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        if (::fstatat(folder.value.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        names.emplace_back(e->d_name);
    }
    // readdir gives no useful order. This one goes by bytes, so "B.ZIP" comes before "a.zip".
    std::sort(names.begin(), names.end());
    return names;
}

// When both files exist they trade places, so a second call undoes the first. When the target is
// gone the previous generation moves back into its place and none is left in the folder.
Exchange exchangeWithPrevious(const std::string& target) {
    DosResult<UniqueFd> parent = openParentOf(target);
    if (!parent.ok()) return {ExchangeOutcome::failed, parent.error};
    DosResult<UniqueFd> folder = openPreviousFolder(parent.value.get(), false);
    // No folder is the ordinary state before anything was kept, so it is told apart from a real
    // failure.
    if (folder.error == DosError::fileNotFound) return {ExchangeOutcome::noPrevious, DosError::none};
    if (!folder.ok()) return {ExchangeOutcome::failed, folder.error};
    const int parentFd = parent.value.get();
    const int folderFd = folder.value.get();
    const std::string name = baseName(target);

    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {ExchangeOutcome::noPrevious, DosError::none};
        return {ExchangeOutcome::failed, dosErrorFromErrno(errno)};
    }
    if (!S_ISREG(st.st_mode)) return {ExchangeOutcome::failed, DosError::accessDenied};
    const bool current = ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // errno is still that of the fstatat above. Only ENOENT means there is no current file; after
    // any other error the answer is unknown and nothing is moved.
    if (!current && errno != ENOENT) return {ExchangeOutcome::failed, dosErrorFromErrno(errno)};
    if (current && !S_ISREG(st.st_mode)) return {ExchangeOutcome::failed, DosError::accessDenied};
#ifdef RENAME_EXCHANGE
    // One step: no moment has either file without its name, whatever ends
    // the program or the machine.
    const unsigned flags = current ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    // With no current file, RENAME_NOREPLACE makes the call fail with EEXIST if one has appeared
    // since the check, instead of overwriting it. The errors taken as notExchangeable mean the
    // kernel or file system cannot do this; both files are then still where they were.
    if (::renameat2(folderFd, name.c_str(), parentFd, name.c_str(), flags) != 0) {
        const int error = errno;
        if (error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EXDEV) {
            return {ExchangeOutcome::notExchangeable, DosError::none};
        }
        return {ExchangeOutcome::failed, error == EEXIST ? DosError::fileExists : dosErrorFromErrno(error)};
    }
#else
    return {ExchangeOutcome::notExchangeable, DosError::none};
#endif
    // The rename changed both directories, so both need a sync. A failure here is notDurable
    // rather than failed, because the names have already changed and the caller must not take the
    // old state as still standing.
    DosError synced = syncFolder(parentFd);
    if (synced == DosError::none) synced = syncFolder(folderFd);
    if (synced != DosError::none) return {ExchangeOutcome::notDurable, synced};
    return {ExchangeOutcome::done, DosError::none};
}

}  // namespace qlb
