// The few central directory fields libzip does not report, read straight
// from the archive: the general purpose flags, which say how an Imploded
// member was packed and whether a member is encrypted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_layer.h"

namespace qlb {

struct ZipCentralEntry {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t compressedSize_bytes = 0;  // 0xFFFFFFFF: in the Zip64 extra field
};

// Every central directory entry of the archive at `path`, in order. The
// directory is found from the end-of-central-directory record (Zip64 too) and
// every entry must lie inside it; anything else is accessDenied (not a
// readable archive) or the error of the read.
DosResult<std::vector<ZipCentralEntry>> readZipCentralDirectory(const std::string& path);

}  // namespace qlb
