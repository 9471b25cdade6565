// LZH member headers as LHA writes them: levels 0 and 1 (LHA 2.x on DOS
// writes level 1 by default), 2 and the rare level 3, for walking an existing
// archive member by member and for writing new members. Reading is bounded:
// every size is checked against the file before anything is read.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/archivers/common/archive_error.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/lzh/lzh_format.h"

namespace qlb {

inline constexpr int kLzhDefaultLevel = 1;

struct LzhMember {
    uint64_t offset = 0;           // first byte of the header
    uint64_t headerSize = 0;       // every header byte, level-1 extensions included
    uint64_t compressedSize = 0;   // the data only
    uint64_t originalSize = 0;
    std::string method;            // "-lh5-", "-lhd-" for a directory
    uint8_t level = 0;
    uint8_t osId = 0;
    uint16_t crc = 0;
    std::string directory;         // stored path, components joined with '/'
    std::string fileName;          // last component as stored
    // inName: a '\' left in the names is a byte of a Shift-JIS character.
    Backslashes backslashes = Backslashes::separate;

    uint64_t end() const { return offset + headerSize + compressedSize; }
    bool isDirectory() const { return method == kLzhMethodDirectory; }
    // The path as stored, for name reduction: directory + '/' + fileName.
    std::string storedPath() const;
};

// The members read, in order, up to the end of the archive or to the first
// that cannot be read; a damaged archive's sound members are still listed.
struct LzhListing {
    std::vector<LzhMember> members;
    ArchiveStatus walk;  // a failure when the walk stopped short: what is wrong, and where
};

// Walks the members of an archive that starts at offset 0 of `fd` (an
// archive with a self-extractor in front is not walked).
LzhListing listLzhMembers(int fd, uint64_t fileSize_bytes);

// The one member whose header starts at `offset`, or nothing when there is
// no sound header there (or its data would run past the end of the file).
// The header's bytes come from `known` (the file's bytes from offset
// `knownAt` on, as a reader already holds them) where it covers them.
std::optional<LzhMember> readLzhMemberAt(int fd, uint64_t fileSize_bytes, uint64_t offset,
                                         std::span<const uint8_t> known = {}, uint64_t knownAt = 0);

struct LzhHeaderFields {
    std::string directory;  // '/'-joined, may be empty
    std::string fileName;
    std::string method;     // five characters
    uint64_t compressedSize = 0;
    uint64_t originalSize = 0;
    uint16_t crc = 0;
    time_t mtime = 0;
    int level = kLzhDefaultLevel;  // 0, 1 or 2
};

// The header bytes of one member, OS id 'M'. Fails when the fields do not
// fit the level (a name too long for its length byte, sizes over 4 GiB).
ArchiveResult<std::vector<uint8_t>> buildLzhHeader(const LzhHeaderFields& fields);

// The checksum of a level 0 or 1 header: the sum of its bytes from the
// method on.
uint8_t lzhHeaderSum(std::span<const uint8_t> header);

}  // namespace qlb
