// The central directory of a ZIP archive read straight from the file, for
// what libzip does not do: the general purpose flags (how an Imploded
// member was packed, whether a member is encrypted), archives with bytes in
// front that their offsets do not count (a self-extractor glued before
// them, as Info-ZIP's unzip reads them), an end record that marks Zip64
// without any Zip64 record (Info-ZIP's zip -fz writing to a pipe), Zip64
// records behind an end record that did not need them (bsdtar's forced
// Zip64), and directories whose members claim the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/archivers/common/archive_error.h"
#include "platform/dos/dos_layer.h"

namespace qlb {

struct ZipCentralEntry {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t compressedSize_bytes = 0;  // as recorded; 0xFFFFFFFF: in the Zip64 extra field
    uint64_t packedSize_bytes = 0;      // resolved through the Zip64 extra field
    uint64_t originalSize_bytes = 0;
    uint64_t localHeaderOffset = 0;     // counted from the archive's start (see `prefix_bytes`)
    std::string storedName;             // the name's bytes, as the entry holds them
};

struct ZipDirectory {
    // Bytes before the archive proper that its offsets do not count:
    // offset 0 of the archive is this position of the file.
    uint64_t prefix_bytes = 0;
    uint64_t directoryOffset = 0;  // counted from the archive's start
    uint64_t directorySize_bytes = 0;
    uint64_t endRecordAt = 0;      // position in the file
    // The end record says Zip64 but no Zip64 record exists; its offset
    // field must read `directoryOffset` for libzip.
    bool endRecordNeedsOffset = false;
    std::vector<ZipCentralEntry> entries;

    // Where the first member's header starts, counted from the archive's
    // start: what lies before it (a stub) belongs to no member.
    uint64_t firstMemberOffset() const;
};

// Reads the directory of the archive in `fd` (`fileSize_bytes` long): the
// end record searched from the end, Zip64 records, every entry inside the
// directory and every member's bytes apart from the others'. Fails in
// PKUNZIP's words: accessDenied for a directory read and refused (members
// that overlap, a multi-disk archive, an encrypted directory), invalidData
// for one that makes no sense ("not a ZIP file", "damaged (inconsistent)"),
// the read's own error when the file cannot be read ("cannot be read").
ArchiveResult<ZipDirectory> readZipDirectory(int fd, uint64_t fileSize_bytes);
// The same over an archive held in memory.
ArchiveResult<ZipDirectory> readZipDirectory(std::span<const uint8_t> archive);

// Where the stored bytes of `entry` (one of `directory`'s) start in the
// file of `fd`: past its local header's name and extra field. Nullopt when
// no local header is there, the read fails, or the bytes would run into
// the central directory.
std::optional<uint64_t> zipMemberDataAt(int fd, const ZipDirectory& directory, const ZipCentralEntry& entry);

// Every central directory entry of the archive at `path`, in order; fails
// as readZipDirectory does, or accessDenied for a file that is not plain.
ArchiveResult<std::vector<ZipCentralEntry>> readZipCentralDirectory(const std::string& path);

}  // namespace qlb
