// What an archive says its members will take once extracted: the sum of the
// sizes each member declares for itself, read from the headers alone. The
// extraction compares it with the free space before it writes anything.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/dos_layer.h"

namespace qlb {

// The declared sizes of every file member (directories, links and devices
// are not extracted and take nothing, nor does an LZH member of 4 GiB or
// more, which liblhasa misreads); a damaged archive counts what could be
// read. Error fileNotFound or accessDenied when it cannot be opened.
DosResult<uint64_t> lzhDeclaredSize(const std::string& archivePath);
DosResult<uint64_t> zipDeclaredSize(const std::string& archivePath);

}  // namespace qlb
