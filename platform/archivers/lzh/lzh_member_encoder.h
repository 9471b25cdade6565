// How a new or changed LZH member is stored. This is the one place that picks
// the method: LHA 2.x compresses with -lh5- and falls back to -lh0- (stored)
// when compression would not make the member smaller.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/archivers/common/archive_error.h"
#include "platform/archivers/common/archive_files.h"

namespace qlb {

struct LzhEncoding {
    std::string method;           // "-lh0-", "-lh5-"
    std::vector<uint8_t> packed;  // the member's data, unless `storedAsIs`
    bool storedAsIs = false;      // the data is the original bytes unchanged
};

LzhEncoding encodeLzhMember(std::span<const uint8_t> original);

// The same choice for a member read from a file in pieces, so that memory
// stays small whatever the file's size: the -lh5- stream goes to `packed`
// as it is made, until it would be no smaller than the original. Fails with
// the error `packed` refused bytes with, with accessDenied when the file does
// not hold `size_bytes` (any more), or with the error of the read.
struct LzhStreamedMember {
    // False: `packed` took the whole -lh5- stream. True: what it took is to
    // be discarded, and the file stored -lh0-.
    bool storeInstead = false;
    uint64_t packedSize_bytes = 0;
    uint16_t crc = 0;  // of the original
};
using LzhPackedOutput = std::function<ArchiveStatus(std::span<const uint8_t>)>;
ArchiveResult<LzhStreamedMember> encodeLzhMemberFrom(int fd, uint64_t size_bytes, const LzhPackedOutput& packed);

}  // namespace qlb
