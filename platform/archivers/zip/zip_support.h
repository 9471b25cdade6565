// What the ZIP stand-ins share on top of libzip: messages for its errors,
// PKZIP's names for the compression methods, and how an entry's kind is
// told from its external attributes.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>

#include "platform/archivers/common/archive_add_plan.h"

namespace qlb {

// The message for a libzip error code (from zip_open).
std::string zipOpenErrorText(int code);

// "Deflated", "Stored", "Imploded", ... as PKZIP's listings name them.
std::string zipMethodName(int32_t method);

// The method's name in a message: "LZMA" members are not supported.
std::string zipMethodLabel(int32_t method);

// A member's stored path as the stand-ins take it apart: libzip's name
// (UTF-8 as stored, or given in a Unicode path field; any other name read
// as CP437, each byte one character), or for a name that reads as
// Shift-JIS with a '\' inside a character (see `shiftJisPath`), that same
// name with its separators made '/'.
struct ZipStoredPath {
    std::string path;
    Backslashes backslashes = Backslashes::separate;
};
ZipStoredPath zipStoredPath(zip_t* archive, zip_uint64_t index);

enum class ZipEntryKind { file, directory, link, device, volumeLabel };
// A name ending in '/' is a directory; Unix modes and DOS attributes say the
// rest, but a member holding data is a file unless it is a link. `st` is
// the member's libzip status, its name and size valid.
ZipEntryKind zipEntryKind(zip_t* archive, zip_uint64_t index, const zip_stat_t& st);

// Frees a zip_t of an archive opened for reading.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace qlb
