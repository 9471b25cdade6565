// Writes an updated ZIP archive in one pass, as Info-ZIP's zip -u does:
// the bytes in front of the old archive's first member (a self-extractor's
// stub) and every member kept are copied as they lie in the old file
// (local header, data and data descriptor, byte for byte), the new and
// changed files are deflated, and a new central directory follows with
// every offset counted from the start of the file (as zip -A leaves a
// self-extractor), Zip64 records where the sizes need them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/archivers/common/archive_add_plan.h"
#include "platform/archivers/zip/zip_central_directory.h"

namespace qlb {

// One member of the new archive, in the order of its directory: a member
// of the old archive copied as stored, or a planned file deflated. A file
// that replaces a member keeps that member's name, its attributes and its
// comment.
struct ZipNewMember {
    std::optional<size_t> oldIndex;          // kept, or replaced by `file`
    const PlannedSource* file = nullptr;     // null: the old member is kept
};

// The old archive an update starts from (borrowed).
struct ZipOldArchive {
    int fd = -1;
    const ZipDirectory* directory = nullptr;  // as read from `fd`
};

// Writes the archive to `to` (at its current position, which must be the
// start of an empty file). A failure of `to` comes back as its own DOS
// error (diskFull); others say what failed ("GAME.EXE: Access denied").
ArchiveStatus writeZipArchive(int to, const std::optional<ZipOldArchive>& old, int sourceDirFd,
                              const std::vector<ZipNewMember>& members);

// Where each member's bytes end (its data and any data descriptor, up to
// the next member's header or the directory), counted as its
// `localHeaderOffset` is.
std::vector<uint64_t> zipMemberEnds(const ZipDirectory& directory);

// The central directory entry `entry` (as stored) with its local header
// offset set to `offset`, through a Zip64 extra field when it needs one.
// Nothing when the entry cannot hold it.
std::optional<std::vector<uint8_t>> zipCentralEntryAt(std::span<const uint8_t> entry, uint64_t offset);

}  // namespace qlb
