// An archive is never rewritten in place. The new version is written to a
// temporary file beside the file the archive's name leads to (through any
// symbolic links, so that a link stays a link and the rename stays on one
// file system), read back whole, and only then renamed over the old one.
// Until `commit` succeeds the old archive is untouched, and a temporary file
// that was not committed is removed, whatever failed. From `begin` until the
// temporary file is renamed or removed, SIGTERM, SIGINT and SIGHUP are held:
// a program ended meanwhile ends with the archive old or new, whole, and no
// temporary file left behind. The old archive becomes its previous
// generation (see previous_generation.h) once the new one is durable.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/archivers/common/archive_files.h"
#include "platform/dos/file_replacement.h"

namespace qlb {

class ArchiveReplacement {
public:
    struct Began;
    // Creates the temporary file beside the archive. An archive that is
    // read-only, or that has more than one hard link, is refused: a new
    // file under its name would part it from its other names.
    static Began begin(const std::string& archivePath);

    ArchiveReplacement(ArchiveReplacement&& other) noexcept;
    ArchiveReplacement& operator=(ArchiveReplacement&&) = delete;
    ~ArchiveReplacement();

    int fd() const { return fd_.get(); }
    const std::string& tempPath() const { return tempPath_; }
    // Flushes the written bytes to the disk and closes the descriptor; the
    // file can then be read back by path.
    DosError finishWriting();
    // Gives the new file the old archive's permissions and, where the host
    // allows, its owner (the usual mode for a new archive), and renames it
    // over the archive. The old archive is kept as the previous generation
    // (unless QLB_KEEP_PREVIOUS=0) only when the rename and the folder's sync
    // both succeed; a failure leaves the earlier one as it was.
    DosError commit();
    // One line for the user when the old archive could not be kept as the
    // previous generation; empty otherwise.
    const std::string& previousNotice() const { return previousNotice_; }
    // Whether the new file has taken the archive's name (a commit that
    // failed after the rename: its folder could not be synced).
    bool renamed() const { return committed_; }

private:
    ArchiveReplacement(HeldSignals held, std::string targetPath, std::string shown,
                       std::optional<ExistingFile> old, TemporaryFile temporary);
    HeldSignals held_;
    std::string targetPath_;
    std::string shown_;
    std::string previousNotice_;
    std::optional<ExistingFile> old_;
    std::string tempPath_;
    UniqueFd fd_;
    bool committed_ = false;
};

struct ArchiveReplacement::Began {
    std::optional<ArchiveReplacement> replacement;
    // Why there is none, a sentence naming the archive as the user called it.
    std::string problem;
};

// What the user is told of a failed `commit` of `replacement`, the archive
// named `shown`: the old archive is still there, or the new one stands in
// its place but is not known to be on the disk.
std::string commitFailure(const ArchiveReplacement& replacement, const std::string& shown, DosError error);

// The permission bits of an existing archive, or nothing when it is missing.
// Error fileNotFound is not an error here; anything else that is not a plain
// file is accessDenied.
ArchiveResult<std::optional<mode_t>> existingArchiveMode(const std::string& archivePath);

}  // namespace qlb
