// Copies part of one file to another in the kernel where the file system
// allows it (copy_file_range: a reflink on file systems that share
// extents, a page-cache copy elsewhere), through a buffer where it does not.
#pragma once

#include <cstdint>

#include "platform/dos_layer.h"

namespace qlb {

// Appends `length_bytes` bytes of `from`, starting at `start`, to `to` at
// its current position (which moves past them). A source that ends early
// is fileNotFound, as with readExactlyAt.
DosError copyFileRange(int from, uint64_t start, uint64_t length_bytes, int to);

}  // namespace qlb
