// One host directory as DOS sees it: every entry with its host name, its DOS
// name and its kind, in sorted host-name order.
#pragma once

#include <string>
#include <vector>

#include "platform/dos_layer.h"

namespace qlb {

struct DirectoryEntry {
    enum class Kind { file, directory, other };  // other: devices, sockets, dangling links
    std::string hostName;
    std::string dosName;
    Kind kind = Kind::other;
    // DOS has no dot files; a name beginning with '.' is a hidden entry.
    bool hidden() const { return !hostName.empty() && hostName.front() == '.'; }
};

// Needs an existing host directory; error pathNotFound or accessDenied
// otherwise. Links are followed to find the kind.
DosResult<std::vector<DirectoryEntry>> listHostDirectory(const std::string& hostDir);

// "a" + "b" -> "a/b", without doubling the slash of the root "/".
std::string joinHostPath(const std::string& directory, const std::string& name);

}  // namespace qlb
