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

struct HostProgramMember {
    std::string dosName;  // as archiveMemberNames names it
    bool inFolder = false;  // extracted into a folder, not beside the others
};

// The members of `dosName` that are host programs, in the archive's order:
// an execute bit among the Unix permissions the archive keeps, or data that
// begins with "#!" or the ELF magic. A member whose data cannot be read is
// taken by its permissions alone. Errors as archiveMemberNames.
DosResult<std::vector<HostProgramMember>> archiveHostPrograms(const DosLayer& dos, std::string_view dosName);

}  // namespace qlb
