// One host directory as DOS sees it: every entry with its host name, its DOS
// name and its kind, in sorted host-name order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_layer.h"

namespace qlb {

struct DirectoryEntry {
    enum class Kind { file, directory, other };  // other: devices, sockets, dangling links
    std::string hostName;
    std::string dosName;
    Kind kind = Kind::other;
    // A host symbolic link, which DOS sees as what it leads to.
    bool link = false;
    // DOS has no dot files; a name beginning with '.' is a hidden entry.
    bool hidden() const { return !hostName.empty() && hostName.front() == '.'; }
};

// Needs an existing host directory; error pathNotFound or accessDenied
// otherwise. Links are followed to find the kind.
DosResult<std::vector<DirectoryEntry>> listHostDirectory(const std::string& hostDir);

// The entry of `hostDir` whose DOS name is `dosName` (case ignored), or
// nothing. A name without '~' can only belong to a host name that is its own
// DOS name, so it is found without working out every alias of the directory.
std::optional<DirectoryEntry> findHostEntry(const std::string& hostDir, std::string_view dosName);

// "a" + "b" -> "a/b", without doubling the slash of the root "/".
std::string joinHostPath(const std::string& directory, const std::string& name);

}  // namespace qlb
