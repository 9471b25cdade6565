#include "platform/archivers/common/archive_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/common/previous_generation.h"

namespace qlb {

ArchiveReplacement::ArchiveReplacement(HeldSignals held, std::string targetPath, std::string shown,
                                       std::optional<ExistingFile> old, TemporaryFile temporary)
    : held_(std::move(held)),
      targetPath_(std::move(targetPath)),
      shown_(std::move(shown)),
      old_(old),
      tempPath_(std::move(temporary.path)),
      fd_(std::move(temporary.fd)) {}

ArchiveReplacement::ArchiveReplacement(ArchiveReplacement&& other) noexcept
    : held_(std::move(other.held_)),
      targetPath_(std::move(other.targetPath_)),
      shown_(std::move(other.shown_)),
      previousNotice_(std::move(other.previousNotice_)),
      old_(other.old_),
      tempPath_(std::move(other.tempPath_)),
      fd_(std::move(other.fd_)),
      committed_(other.committed_) {
    other.committed_ = true;  // the moved-from object owns nothing to remove
}

ArchiveReplacement::~ArchiveReplacement() {
    fd_ = UniqueFd();
    if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
    held_.release();
}

ArchiveReplacement::Began ArchiveReplacement::begin(const std::string& archivePath) {
    const std::string shown = displayName(baseName(archivePath));
    DosResult<std::string> target = finalLinkTarget(archivePath);
    if (!target.ok()) return {std::nullopt, shown + " cannot be updated - " + describeDosError(target.error)};
    // A killed run's staged previous generation is one more link to the
    // archive, which would refuse it below.
    removeLeftoverStagedPrevious(target.value);
    DosResult<std::optional<ExistingFile>> old = inspectExistingFile(target.value);
    if (!old.ok()) return {std::nullopt, shown + " cannot be updated - " + describeDosError(old.error)};
    if (old.value && old.value->readOnly) return {std::nullopt, shown + " is read-only and was not changed"};
    if (old.value && old.value->links > 1) {
        return {std::nullopt, shown + " has " + std::to_string(old.value->links) +
                                  " hard links and was not changed: a new file would part them"};
    }
    // Held before the file exists, so that no moment has it unowned.
    HeldSignals held;
    DosResult<TemporaryFile> temporary = createTemporaryBeside(target.value);
    if (!temporary.ok()) {
        return {std::nullopt, "cannot create a work file beside " + shown + " - " +
                                  describeDosError(temporary.error)};
    }
    return {ArchiveReplacement(std::move(held), target.value, shown, old.value, std::move(temporary.value)), {}};
}

DosError ArchiveReplacement::finishWriting() {
    if (!fd_.valid()) return DosError::none;
    if (::fsync(fd_.get()) != 0 && errno != EINVAL) return dosErrorFromErrno(errno);
    return fd_.close();
}

DosError ArchiveReplacement::commit() {
    // Opened again by name: libzip replaces the file it was given with one
    // of its own, and does not sync it.
    UniqueFd written(::open(tempPath_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!written.valid()) return dosErrorFromErrno(errno);
    if (DosError e = takeOverAttributes(written.get(), old_); e != DosError::none) return e;
    // The new file must be on the disk before it takes the old one's name.
    if (::fsync(written.get()) != 0) return dosErrorFromErrno(errno);
    written = UniqueFd();
    // The old archive gets its second name before it loses its first, so
    // that no moment leaves it without one; a staged file not promoted is
    // removed with `previous`.
    std::optional<StagedPrevious> previous;
    if (old_ && keepingPreviousGenerations()) {
        previous.emplace(StagedPrevious::stage(targetPath_, shown_));
        previousNotice_ = previous->notice();
    }
    if (::rename(tempPath_.c_str(), targetPath_.c_str()) != 0) return dosErrorFromErrno(errno);
    committed_ = true;
    // The rename itself must be durable before anything the new archive
    // holds is deleted: a failure fails the update, though the new archive
    // already stands in place of the old one.
    if (const DosError synced = syncDirectoryOf(targetPath_); synced != DosError::none) {
        previousNotice_.clear();
        held_.release();
        return synced;
    }
    if (previous && previous->staged()) {
        if (const DosError e = previous->promote(); e != DosError::none) {
            previousNotice_ = "the previous version of " + shown_ + " may not have been kept - " + describeDosError(e);
        }
    }
    held_.release();
    return DosError::none;
}

std::string commitFailure(const ArchiveReplacement& replacement, const std::string& shown, DosError error) {
    if (replacement.renamed()) {
        return "the new " + shown + " is in place but could not be made durable - " + describeDosError(error);
    }
    return "cannot replace " + shown + " - " + describeDosError(error) + "; the archive is unchanged";
}

ArchiveResult<std::optional<mode_t>> existingArchiveMode(const std::string& archivePath) {
    struct stat st {};
    if (::stat(archivePath.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<mode_t>();
        return archiveError(dosErrorFromErrno(errno));
    }
    if (!S_ISREG(st.st_mode)) return archiveError(DosError::accessDenied);
    return std::optional<mode_t>(st.st_mode);
}

}  // namespace qlb
