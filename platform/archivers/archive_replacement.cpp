#include "platform/archivers/archive_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qlb {

ArchiveReplacement::ArchiveReplacement(std::string archivePath, std::string tempPath, UniqueFd fd)
    : archivePath_(std::move(archivePath)), tempPath_(std::move(tempPath)), fd_(std::move(fd)) {}

ArchiveReplacement::ArchiveReplacement(ArchiveReplacement&& other) noexcept
    : archivePath_(std::move(other.archivePath_)),
      tempPath_(std::move(other.tempPath_)),
      fd_(std::move(other.fd_)),
      committed_(other.committed_) {
    other.committed_ = true;  // the moved-from object owns nothing to remove
}

ArchiveReplacement::~ArchiveReplacement() {
    fd_ = UniqueFd();
    if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

DosResult<std::optional<ArchiveReplacement>> ArchiveReplacement::begin(
    const std::string& archivePath) {
    // A hidden name, so that a directory listing (and the launcher's own
    // clean-up of the scratch directory) does not take it for a member.
    std::string pattern = directoryOf(archivePath) + "/." + baseName(archivePath) + ".XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return {std::nullopt, dosErrorFromErrno(errno)};
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return {ArchiveReplacement(archivePath, pattern, UniqueFd(fd)), DosError::none};
}

DosError ArchiveReplacement::finishWriting() {
    if (!fd_.valid()) return DosError::none;
    if (::fsync(fd_.get()) != 0 && errno != EINVAL) return dosErrorFromErrno(errno);
    return fd_.close();
}

DosError ArchiveReplacement::commit(std::optional<mode_t> oldMode) {
    mode_t mode = 0;
    if (oldMode) {
        mode = *oldMode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::chmod(tempPath_.c_str(), mode) != 0) return dosErrorFromErrno(errno);
    // The new file must be on the disk before it takes the old one's name
    // (libzip writes the ZIP one itself and does not sync it).
    UniqueFd written(::open(tempPath_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!written.valid() || ::fsync(written.get()) != 0) return dosErrorFromErrno(errno);
    written = UniqueFd();
    if (::rename(tempPath_.c_str(), archivePath_.c_str()) != 0) return dosErrorFromErrno(errno);
    committed_ = true;
    // Make the rename itself durable; a failure here no longer threatens the
    // old archive, so it is not reported.
    UniqueFd dir(::open(directoryOf(archivePath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
    return DosError::none;
}

DosResult<std::optional<mode_t>> existingArchiveMode(const std::string& archivePath) {
    struct stat st {};
    if (::stat(archivePath.c_str(), &st) != 0) {
        if (errno == ENOENT) return {std::nullopt, DosError::none};
        return {std::nullopt, dosErrorFromErrno(errno)};
    }
    if (!S_ISREG(st.st_mode)) return {std::nullopt, DosError::accessDenied};
    return {st.st_mode, DosError::none};
}

}  // namespace qlb
