// An archive is never rewritten in place. The new version is written to a
// temporary file in the archive's own directory (so the final rename stays
// on one file system), read back whole, and only then renamed over the old
// one. Until `commit` succeeds the old archive is untouched, and a temporary
// file that was not committed is removed, whatever failed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/archivers/archive_files.h"

namespace qlb {

class ArchiveReplacement {
public:
    // Creates the temporary file beside `archivePath`.
    static DosResult<std::optional<ArchiveReplacement>> begin(const std::string& archivePath);

    ArchiveReplacement(ArchiveReplacement&& other) noexcept;
    ArchiveReplacement& operator=(ArchiveReplacement&&) = delete;
    ~ArchiveReplacement();

    int fd() const { return fd_.get(); }
    const std::string& tempPath() const { return tempPath_; }
    // Flushes the written bytes to the disk and closes the descriptor; the
    // file can then be read back by path.
    DosError finishWriting();
    // Gives the new file the old archive's permissions (or the usual ones for
    // a new archive) and renames it over the archive.
    DosError commit(std::optional<mode_t> oldMode);

private:
    ArchiveReplacement(std::string archivePath, std::string tempPath, UniqueFd fd);
    std::string archivePath_;
    std::string tempPath_;
    UniqueFd fd_;
    bool committed_ = false;
};

// The permission bits of an existing archive, or nothing when it is missing.
// Error fileNotFound is not an error here; anything else that is not a plain
// file is accessDenied.
DosResult<std::optional<mode_t>> existingArchiveMode(const std::string& archivePath);

}  // namespace qlb
