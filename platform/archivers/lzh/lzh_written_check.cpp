#include "platform/archivers/lzh/lzh_written_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/common/file_ranges.h"

namespace qlb {

ArchiveStatus checkCopiedLzhMembers(const std::string& path, const std::vector<std::optional<size_t>>& oldIndexes,
                                  int oldFd, const LzhListing& old) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return archiveError(dosErrorFromErrno(errno));
    LzhListing listing = listLzhMembers(fd.get(), static_cast<uint64_t>(st.st_size));
    if (!listing.walk.ok()) return listing.walk;
    if (listing.members.size() != oldIndexes.size()) return archiveError("wrong number of members");
    for (size_t i = 0; i < oldIndexes.size(); ++i) {
        if (!oldIndexes[i]) continue;
        if (*oldIndexes[i] >= old.members.size()) {
            return archiveError("member " + std::to_string(i + 1) + " has no old member");
        }
        const LzhMember& now = listing.members[i];
        const LzhMember& was = old.members[*oldIndexes[i]];
        const uint64_t length = now.end() - now.offset;
        if (length != was.end() - was.offset || !sameFileBytes(fd.get(), now.offset, oldFd, was.offset, length)) {
            return archiveError(displayName(was.storedPath()) + " differs from the old archive's member");
        }
    }
    return {};
}

}  // namespace qlb
