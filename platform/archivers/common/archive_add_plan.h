// What an add command (lha a, pkzip) will do, decided before anything is
// written: which of the named files are taken, which member each one
// replaces, and which are unchanged. A file replaces the last member whose
// path, taken apart as the extraction takes it, is the same regardless of
// case: that is the member whose extraction produced the file (later
// members overwrite earlier ones of the same path). Files of folders are
// named by their path below the source directory ("DATA/LEVEL.DAT").
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/common/archiver_output.h"

namespace qlb {

// The checksum a format keeps of each member's data: the running value
// after `bytes`, starting from 0 (CRC-32 for ZIP, CRC-16 for LZH).
using MemberChecksum = uint32_t (*)(uint32_t running, std::span<const uint8_t> bytes);

struct ExistingMember {
    std::string storedPath;
    bool isFile = true;  // directories and links are never replaced
    bool isFolder = false;
    uint64_t size_bytes = 0;
    uint32_t checksum = 0;
    Backslashes backslashes = Backslashes::separate;  // how `storedPath` is taken apart
};

struct PlannedSource {
    std::string name;  // host path below the source directory
    // What a new member is stored as: its host path, the names as the
    // program gave them, joined by '/'.
    std::string storedPath;
    uint64_t size_bytes = 0;
    time_t mtime = 0;
    dev_t device = 0;
    ino_t inode = 0;
    FileStamp stamp;  // the file as it was when planned
    uint32_t checksum = 0;
    std::optional<size_t> replaces;  // index into the existing members
    bool unchanged = false;
};

struct AddPlan {
    std::vector<PlannedSource> sources;
    // Files left out because their names differ only in case: whatever the
    // extraction recorded of them no longer stands for the archive's bytes.
    std::vector<std::string> twins;
    std::string failure;  // non-empty: nothing may be written
    bool anythingToWrite() const;
};

// The archive being updated, which is never packed into itself (pkzip with
// no file list takes every file of the directory, the archive's own too).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Names that are not plain file names or paths, links, devices, names of
// new members that an extraction would not give back as they are, and
// duplicates are skipped with a warning through `say`. Two files of one
// DOS path (their names differ only in case) are both left out, with a
// warning naming them: whichever went in, the other would be lost or
// written into the wrong member. A file that cannot be read, or is larger
// than `maxSize_bytes`, fails the whole plan.
AddPlan planAdd(int sourceDirFd, const std::vector<std::string>& fileNames,
                const std::vector<ExistingMember>& members, MemberChecksum checksum,
                uint64_t maxSize_bytes, std::optional<FileIdentity> archiveItself,
                const ArchiverOutput& say);

// Records every file of `plan` in `held` (when not null) by its absolute
// path below `sourceDir`, as it was when planned: call only once the
// archive holds them all.
void holdPlannedSources(HeldFiles* held, const std::string& sourceDir, const AddPlan& plan);

// The identity of an existing file, or nothing.
std::optional<FileIdentity> identityOf(const std::string& path);
// True when `name` inside the directory `dirFd` is that file (a link of
// that name is not followed).
bool namesFile(int dirFd, const std::string& name, const FileIdentity& file);

// The whole content of a planned source, read again; error accessDenied
// when the name no longer leads to the same plain file of the planned size.
ArchiveResult<std::vector<uint8_t>> readPlannedSource(int sourceDirFd, const PlannedSource& source);

// Opens a planned source again for streaming, with the same check.
ArchiveResult<SourceFile> reopenPlannedSource(int sourceDirFd, const PlannedSource& source);

}  // namespace qlb
