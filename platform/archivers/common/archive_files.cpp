#include "platform/archivers/common/archive_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace qlb {

namespace {

// Whether `fd`, opened with O_NONBLOCK so that a FIFO could not hang the
// open, is a plain file; fails when its status cannot be had. `st`
// receives its status. The flag stays: it means nothing to a plain file's
// reads and writes, and clearing it would cost two calls a file.
ArchiveResult<bool> isPlainFile(int fd, struct stat& st) {
    if (::fstat(fd, &st) != 0) return archiveError(dosErrorFromErrno(errno));
    return S_ISREG(st.st_mode);
}

}  // namespace

ArchiveResult<UniqueFd> openFolderBelow(int dirFd, std::string_view folders) {
    UniqueFd current;
    for (;;) {
        size_t slash = folders.find('/');
        std::string folder(folders.substr(0, slash));
        int fd = ::openat(current.valid() ? current.get() : dirFd, folder.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            return archiveError(error == ELOOP || error == ENOTDIR ? DosError::accessDenied
                                : error == ENOENT                  ? DosError::pathNotFound
                                                                   : dosErrorFromErrno(error));
        }
        current = UniqueFd(fd);
        if (slash == std::string_view::npos) return current;
        folders.remove_prefix(slash + 1);
    }
}

ArchiveResult<std::optional<SourceFile>> openSourceFile(int dirFd, const std::string& name) {
    if (size_t slash = name.rfind('/'); slash != std::string::npos) {
        ArchiveResult<UniqueFd> folder = openFolderBelow(dirFd, std::string_view(name).substr(0, slash));
        if (!folder.ok()) {
            if (folder.error().code == DosError::accessDenied) return std::optional<SourceFile>();
            return folder.error();
        }
        return openSourceFile(folder->get(), name.substr(slash + 1));
    }
    // O_NONBLOCK: a FIFO of that name must not hang the archiver.
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return std::optional<SourceFile>();
        return archiveError(dosErrorFromErrno(errno));
    }
    SourceFile file;
    file.fd = UniqueFd(fd);
    struct stat st {};
    ArchiveResult<bool> plain = isPlainFile(fd, st);
    if (!plain.ok()) return plain.error();
    if (!*plain) return std::optional<SourceFile>();
    file.size_bytes = static_cast<uint64_t>(st.st_size);
    file.mtime = st.st_mtime;
    file.device = st.st_dev;
    file.inode = st.st_ino;
    file.stamp = FileStamp::of(st);
    return std::optional<SourceFile>(std::move(file));
}

ArchiveResult<UniqueFd> openDirectory(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        return archiveError(error == ENOENT || error == ENOTDIR ? DosError::pathNotFound
                                                                : dosErrorFromErrno(error));
    }
    return UniqueFd(fd);
}

ArchiveResult<std::optional<CreatedMember>> createMemberFile(int dirFd, const std::string& name) {
    // No O_TRUNC here: only a file found to be plain may lose its contents.
    int fd = ::openat(dirFd, name.c_str(),
                      O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        int error = errno;
        if (error == ELOOP || error == EISDIR || error == ENXIO) return std::optional<CreatedMember>();
        return archiveError(dosErrorFromErrno(error));
    }
    CreatedMember created{UniqueFd(fd)};
    struct stat st {};
    ArchiveResult<bool> plain = isPlainFile(fd, st);
    if (!plain.ok()) return plain.error();
    // What is no plain file is left as it was, and not held open.
    if (!*plain) return std::optional<CreatedMember>();
    // A new file is empty already; truncating it anyway costs a system call,
    // and on ext4 a flush at close (its guard for files rewritten in place).
    if (st.st_size != 0 && ::ftruncate(fd, 0) != 0) return archiveError(dosErrorFromErrno(errno));
    return std::optional<CreatedMember>(std::move(created));
}

}  // namespace qlb
