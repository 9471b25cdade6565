// What an archive holds, read from its directory without extracting it: the
// names of its files as DOS sees them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_layer.h"

namespace qlb {

// The DOS names (upper case, aliases for names that are not 8.3) of the plain
// files of the archive `dosName`, each without the folders it sits in,
// sorted and without repeats. The archive may be a ZIP or an LZH archive.
// Error fileNotFound when there is no such file, accessDenied when it is not
// an archive that can be read.
DosResult<std::vector<std::string>> archiveMemberNames(const DosLayer& dos, std::string_view dosName);

}  // namespace qlb
