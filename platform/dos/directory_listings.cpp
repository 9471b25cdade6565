#include "platform/dos/directory_listings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "platform/dos/dos_names.h"

namespace qlb {

namespace {

// Coarser than any host timestamp: the clock tick of coarse kernel time
// stamps, whole seconds, FAT's two seconds.
constexpr time_t kTimestampStep_s = 2;

// Bounds on what is kept: the folders of one scratch directory fit.
constexpr size_t kMaxListings = 256;
constexpr size_t kMaxEntries = 65536;

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// A change made after the reading began gets a time stamp no earlier than
// one step before it, so a stamp older than that is not one a later change
// could have left unchanged.
bool settledAt(const DirectoryStamp& stamp, const timespec& readAt) {
    timespec limit = readAt;
    limit.tv_sec -= kTimestampStep_s;
    return before(stamp.modified, limit) && before(stamp.changed, limit);
}

// `path` is `directory` or lies below it.
bool isAtOrBelow(const std::string& path, const std::string& directory) {
    if (!path.starts_with(directory)) return false;
    return path.size() == directory.size() || path[directory.size()] == '/' ||
           (!directory.empty() && directory.back() == '/');
}

}  // namespace

DirectoryListings::Listing* DirectoryListings::current(const std::string& hostDir, DosError& error) {
    error = DosError::none;
    auto kept = listings_.find(hostDir);
    if (kept != listings_.end()) {
        Listing& listing = kept->second;
        // While only the layer changes the directories, what it keeps is
        // what they hold: their stamps need not be asked for.
        if (ownChanges_ > 0) {
            listing.lastUse = ++uses_;
            return &listing;
        }
        DosResult<DirectoryStamp> stamp = stampOf(hostDir);
        if (stamp.ok() && stamp.value == listing.stamp && listing.settled) {
            listing.lastUse = ++uses_;
            return &listing;
        }
        listings_.erase(kept);
    }
    ++reads_;
    DosResult<HostListing> read = readHostListing(hostDir);
    if (!read.ok()) {
        error = read.error;
        return nullptr;
    }
    Listing listing;
    listing.stamp = read.value.stamp;
    listing.settled = settledAt(listing.stamp, read.value.readAt);
    listing.lastUse = ++uses_;
    std::vector<DirectoryEntry>& entries = read.value.entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        listing.byHostName[entries[i].hostName] = {entries[i].dosName, read.value.contested[i]};
        if (entries[i].dosName.empty()) continue;
        std::string dosName = entries[i].dosName;
        listing.byDosName.emplace(std::move(dosName), std::move(entries[i]));
    }
    auto [stored, inserted] = listings_.insert_or_assign(hostDir, std::move(listing));
    // The newest listing is the last to go, so `stored` stays valid.
    keepWithinBounds();
    return &stored->second;
}

void DirectoryListings::keepWithinBounds() {
    size_t total = 0;
    for (const auto& [dir, listing] : listings_) total += listing.byHostName.size();
    while (listings_.size() > 1 && (listings_.size() > kMaxListings || total > kMaxEntries)) {
        auto oldest = listings_.begin();
        for (auto it = listings_.begin(); it != listings_.end(); ++it) {
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        }
        total -= oldest->second.byHostName.size();
        listings_.erase(oldest);
    }
}

DosResult<const DirectoryListings::Entries*> DirectoryListings::entries(const std::string& hostDir) {
    DosResult<const Entries*> result;
    Listing* listing = current(hostDir, result.error);
    if (listing == nullptr) return result;
    // A link's directory does not change when what the link leads to does.
    for (auto& [dosName, entry] : listing->byDosName) {
        if (entry.link) entry.kind = kindBehindLink(hostDir, entry.hostName);
    }
    result.value = &listing->byDosName;
    return result;
}

std::optional<DirectoryEntry> DirectoryListings::find(const std::string& hostDir, std::string_view dosName) {
    DosError error = DosError::none;
    Listing* listing = current(hostDir, error);
    if (listing == nullptr) return std::nullopt;
    auto found = listing->byDosName.find(toUpperAscii(dosName));
    if (found == listing->byDosName.end()) return std::nullopt;
    DirectoryEntry& entry = found->second;
    if (entry.link) entry.kind = kindBehindLink(hostDir, entry.hostName);
    return entry;
}

int DirectoryListings::removeEntry(const std::string& hostDir, const std::string& hostName, bool directory) {
    const int flags = directory ? AT_REMOVEDIR : 0;
    auto kept = listings_.find(hostDir);
    if (ownChanges_ == 0 || kept == listings_.end()) {
        return unlinkat(AT_FDCWD, joinHostPath(hostDir, hostName).c_str(), flags);
    }
    Listing& listing = kept->second;
    if (!listing.opened.valid()) {
        listing.opened = UniqueFd(open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!listing.opened.valid()) return unlinkat(AT_FDCWD, joinHostPath(hostDir, hostName).c_str(), flags);
    }
    return unlinkat(listing.opened.get(), hostName.c_str(), flags);
}

void DirectoryListings::removed(const std::string& hostDir, const std::string& hostName) {
    auto kept = listings_.find(hostDir);
    if (kept == listings_.end()) return;
    Listing& listing = kept->second;
    auto named = listing.byHostName.find(hostName);
    // Outside a span of the layer's own changes the directory is read again;
    // so it is when the name that went may have renamed others. Within one
    // the stamp is not looked at, and the listing, no longer settled, goes
    // when the span ends.
    if (ownChanges_ == 0 || named == listing.byHostName.end() || named->second.second) {
        listings_.erase(kept);
        return;
    }
    if (!named->second.first.empty()) listing.byDosName.erase(named->second.first);
    listing.byHostName.erase(named);
    listing.settled = false;
}

void DirectoryListings::forget(const std::string& hostDir) {
    for (auto it = listings_.begin(); it != listings_.end();) {
        it = isAtOrBelow(it->first, hostDir) ? listings_.erase(it) : std::next(it);
    }
}

void DirectoryListings::forgetAll() { listings_.clear(); }

void DirectoryListings::beginOwnChanges() {
    if (ownChanges_++ > 0) return;
    for (auto it = listings_.begin(); it != listings_.end();) {
        DosResult<DirectoryStamp> stamp = stampOf(it->first);
        const bool holds = it->second.settled && stamp.ok() && stamp.value == it->second.stamp;
        it = holds ? std::next(it) : listings_.erase(it);
    }
}

void DirectoryListings::endOwnChanges() {
    if (ownChanges_ > 0) --ownChanges_;
    if (ownChanges_ > 0) return;
    // Kept by the layer's own changes, these prove nothing once others may
    // change the directories again.
    for (auto it = listings_.begin(); it != listings_.end();) {
        if (!it->second.settled) {
            it = listings_.erase(it);
            continue;
        }
        it->second.opened = UniqueFd();
        ++it;
    }
}

}  // namespace qlb
