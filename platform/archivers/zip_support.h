// What the ZIP stand-ins share on top of libzip: messages for its errors,
// PKZIP's names for the compression methods, how an entry's kind is told
// from its external attributes, and a source that reads a file to be packed.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>

#include "platform/archivers/archive_add_plan.h"

namespace qlb {

// The message for a libzip error code (from zip_open).
std::string zipOpenErrorText(int code);

// "Deflated", "Stored", "Imploded", ... as PKZIP's listings name them.
std::string zipMethodName(int32_t method);

// The method's name in a message: "LZMA" members are not supported.
std::string zipMethodLabel(int32_t method);

enum class ZipEntryKind { file, directory, link, device, volumeLabel };
// A name ending in '/' is a directory; Unix modes and DOS attributes say the
// rest.
ZipEntryKind zipEntryKind(zip_t* archive, zip_uint64_t index, const char* name);

// A libzip source over a planned file, opened (without following a link)
// only when libzip reads it, and refused if it is no longer the same file.
// Returns nullptr on failure.
zip_source_t* zipSourceForPlannedFile(zip_t* archive, int sourceDirFd, const PlannedSource& source);

// Frees a zip_t of an archive opened for reading.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace qlb
