// The check a written ZIP archive passes before it replaces the old one:
// read back from the disk, every member where the directory says, with
// the name, size and CRC-32 it should have. A member copied from the old
// archive must hold the old member's bytes exactly (local header, data,
// data descriptor), which says more than its CRC-32 would: the bytes of a
// method no one here decodes, or of an encrypted member, are checked too.
// A member written anew is inflated and its CRC-32 checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/archivers/zip/zip_central_directory.h"

namespace qlb {

struct ZipExpectedMember {
    std::string name;
    uint64_t size_bytes = 0;
    uint32_t crc = 0;
    std::optional<size_t> oldIndex;  // copied as stored from this member of the old archive
};

// The old archive the new one was made from (borrowed).
struct ZipCheckedAgainst {
    std::string path;
    const ZipDirectory* directory = nullptr;
};

// Reads the archive at `path` back against `expected` (its members in
// order). Fails with what is not as expected.
ArchiveStatus checkWrittenZip(const std::string& path, const std::vector<ZipExpectedMember>& expected,
                              const std::optional<ZipCheckedAgainst>& old);

}  // namespace qlb
