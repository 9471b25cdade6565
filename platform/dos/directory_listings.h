// The listings of the directories the DOS layer read last, so that a run of
// commands in one directory does not read the whole directory (and work out
// every alias in it) for each command. A kept listing is used again only
// while the directory's stamp is what it was, and only when that proves the
// directory unchanged:
// - the listing was read after the directory last changed by more than the
//   host's coarsest timestamp step, so any later change shows in the stamp;
// - or, while the layer's user declares that nothing but the layer changes
//   the directories (`OwnChanges`), the listing is kept up to date by the
//   layer's own changes; then the stamp is not even looked at, and a
//   directory the layer changes is held open, so that each of a run of
//   deletes is one call relative to it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/dos/descriptors.h"
#include "platform/dos/host_directory.h"

namespace qlb {

class DirectoryListings {
public:
    // The entries of `hostDir` by DOS name, in the order a search delivers
    // them; entries DOS cannot see, having no DOS name, are left out. Valid
    // until the next call on this object.
    using Entries = std::map<std::string, DirectoryEntry>;
    DosResult<const Entries*> entries(const std::string& hostDir);
    // The entry of `hostDir` whose DOS name is `dosName` (case ignored).
    std::optional<DirectoryEntry> find(const std::string& hostDir, std::string_view dosName);

    // Removes the entry `hostName` of `hostDir` from the host (a directory
    // when `directory`), as unlinkat does: 0, or -1 with errno set. While
    // only the layer changes the directories, the removal is made relative
    // to the listing's directory, held open.
    int removeEntry(const std::string& hostDir, const std::string& hostName, bool directory);
    // The layer itself removed `hostName` from `hostDir`.
    void removed(const std::string& hostDir, const std::string& hostName);
    // `hostDir` and every directory below it may have changed.
    void forget(const std::string& hostDir);
    void forgetAll();

    // Nested spans in which only the layer changes the directories.
    // A span begins with what was kept checked once against the stamps,
    // as it is then trusted without them.
    void beginOwnChanges();
    void endOwnChanges();

    // How many times a directory was read whole.
    uint64_t reads() const { return reads_; }

private:
    struct Listing {
        DirectoryStamp stamp;
        bool settled = false;  // the stamp alone proves the directory unchanged
        Entries byDosName;
        // The DOS name of every host name, and whether it took part in a
        // contest for one (then its going may rename others).
        std::unordered_map<std::string, std::pair<std::string, bool>> byHostName;
        uint64_t lastUse = 0;
        UniqueFd opened;  // the directory, while the layer's own changes last
    };
    Listing* current(const std::string& hostDir, DosError& error);
    void keepWithinBounds();

    std::map<std::string, Listing> listings_;
    int ownChanges_ = 0;
    uint64_t uses_ = 0;
    uint64_t reads_ = 0;
};

}  // namespace qlb
