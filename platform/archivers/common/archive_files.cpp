#include "platform/archivers/common/archive_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace qlb {

namespace {

struct PlainCheck {
    SourceProblem problem = SourceProblem::none;
    DosError error = DosError::none;
};

// Checks that `fd`, opened with O_NONBLOCK so that a FIFO could not hang the
// open, is a plain file, and lets it block again. `st` receives its status.
PlainCheck checkPlainFile(int fd, struct stat& st) {
    if (::fstat(fd, &st) != 0) return {SourceProblem::cannotOpen, dosErrorFromErrno(errno)};
    if (!S_ISREG(st.st_mode)) return {SourceProblem::notPlain, DosError::accessDenied};
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return {};
}

}  // namespace

DosResult<UniqueFd> openFolderBelow(int dirFd, std::string_view folders) {
    UniqueFd current;
    for (;;) {
        size_t slash = folders.find('/');
        std::string folder(folders.substr(0, slash));
        int fd = ::openat(current.valid() ? current.get() : dirFd, folder.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            return dosFailure(error == ELOOP || error == ENOTDIR ? DosError::accessDenied
                              : error == ENOENT                  ? DosError::pathNotFound
                                                                 : dosErrorFromErrno(error));
        }
        current = UniqueFd(fd);
        if (slash == std::string_view::npos) return {std::move(current), DosError::none};
        folders.remove_prefix(slash + 1);
    }
}

OpenedSource openSourceFile(int dirFd, const std::string& name) {
    OpenedSource result;
    if (size_t slash = name.rfind('/'); slash != std::string::npos) {
        DosResult<UniqueFd> folder = openFolderBelow(dirFd, std::string_view(name).substr(0, slash));
        if (!folder.ok()) {
            result.problem = folder.error == DosError::accessDenied ? SourceProblem::notPlain
                                                                    : SourceProblem::cannotOpen;
            result.error = folder.error;
            return result;
        }
        return openSourceFile(folder.value.get(), name.substr(slash + 1));
    }
    // O_NONBLOCK: a FIFO of that name must not hang the archiver.
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.problem = errno == ELOOP ? SourceProblem::notPlain : SourceProblem::cannotOpen;
        result.error = dosErrorFromErrno(errno);
        return result;
    }
    result.file.fd = UniqueFd(fd);
    struct stat st {};
    if (PlainCheck check = checkPlainFile(fd, st); check.problem != SourceProblem::none) {
        result.problem = check.problem;
        result.error = check.error;
        return result;
    }
    result.file.size_bytes = static_cast<uint64_t>(st.st_size);
    result.file.mtime = st.st_mtime;
    result.file.device = st.st_dev;
    result.file.inode = st.st_ino;
    result.file.stamp = FileStamp::of(st);
    return result;
}

DosResult<UniqueFd> openDirectory(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        return dosFailure(error == ENOENT || error == ENOTDIR ? DosError::pathNotFound
                                                              : dosErrorFromErrno(error));
    }
    return {UniqueFd(fd), DosError::none};
}

CreatedMember createMemberFile(int dirFd, const std::string& name) {
    CreatedMember result;
    // No O_TRUNC here: only a file found to be plain may lose its contents.
    int fd = ::openat(dirFd, name.c_str(),
                      O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        int error = errno;
        result.problem = (error == ELOOP || error == EISDIR || error == ENXIO)
                             ? SourceProblem::notPlain
                             : SourceProblem::cannotOpen;
        result.error = dosErrorFromErrno(error);
        return result;
    }
    result.fd = UniqueFd(fd);
    struct stat st {};
    if (PlainCheck check = checkPlainFile(fd, st); check.problem != SourceProblem::none) {
        // What is no plain file is left as it was, and not held open.
        if (check.problem == SourceProblem::notPlain) result.fd = UniqueFd();
        result.problem = check.problem;
        result.error = check.error;
        return result;
    }
    // A new file is empty already; truncating it anyway costs a system call,
    // and on ext4 a flush at close (its guard for files rewritten in place).
    if (st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        result.problem = SourceProblem::cannotOpen;
        result.error = dosErrorFromErrno(errno);
    }
    return result;
}

}  // namespace qlb
