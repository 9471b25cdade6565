// The part of an LZH archive's read-back that needs the old archive: a
// member copied from it must hold the old member's bytes exactly, header
// and data, which says more than its CRC-16 would (a header's other
// fields, a method no one here decodes).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/archivers/lzh/lzh_headers.h"

namespace qlb {

// Walks the archive at `path`; its members must be as many as `oldIndexes`
// says, and each one given an old index (into `old`, the listing of the
// archive in `oldFd`) the same bytes as that member. Fails with what
// differs.
ArchiveStatus checkCopiedLzhMembers(const std::string& path, const std::vector<std::optional<size_t>>& oldIndexes,
                                  int oldFd, const LzhListing& old);

}  // namespace qlb
