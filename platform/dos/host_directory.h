// One host directory as DOS sees it: every entry with its host name, its DOS
// name and its kind, in sorted host-name order.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_layer.h"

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

// What the host says of a directory itself: any entry made, removed or
// renamed in it changes its modification and change times.
struct DirectoryStamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    off_t size_bytes = 0;
    nlink_t links = 0;
    bool operator==(const DirectoryStamp& other) const;
};
// Error pathNotFound when `hostDir` is no directory.
DosResult<DirectoryStamp> stampOf(const std::string& hostDir);

// One reading of a directory: its entries as listHostDirectory gives them,
// which of them took part in a contest for a DOS name (makeDosNamesNoting),
// the directory's stamp taken before the first entry was read, and the host
// clock's time when the reading began.
struct HostListing {
    std::vector<DirectoryEntry> entries;
    std::vector<bool> contested;
    DirectoryStamp stamp;
    timespec readAt{};
};
DosResult<HostListing> readHostListing(const std::string& hostDir);

// The kind of the entry a link leads to, looked at again: the link's
// directory does not change when its target does.
DirectoryEntry::Kind kindBehindLink(const std::string& hostDir, const std::string& hostName);

// The entry of `hostDir` whose DOS name is `dosName` (case ignored), or
// nothing. A name without '~' can only belong to a host name that is its own
// DOS name, so it is found without working out every alias of the directory.
std::optional<DirectoryEntry> findHostEntry(const std::string& hostDir, std::string_view dosName);

// "a" + "b" -> "a/b", without doubling the slash of the root "/".
std::string joinHostPath(const std::string& directory, const std::string& name);
// The directory a host path names its last component in: "/a" for "/a/b",
// "/" for "/a", and "." for a bare "a", which lies in the current directory.
std::string directoryOf(std::string_view path);
// The last component of a host path, trailing slashes aside: "b" for "/a/b/".
std::string baseName(std::string_view path);

}  // namespace qlb
