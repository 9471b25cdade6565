// Parts of one file copied to another, and compared with another. The copy
// is made in the kernel where the file system allows it (copy_file_range:
// a reflink on file systems that share extents, a page-cache copy
// elsewhere), through a buffer where it does not.
#pragma once

#include <cstdint>

#include "platform/archivers/common/archive_error.h"
#include "platform/dos/dos_layer.h"

namespace qlb {

// Appends `length_bytes` bytes of `from`, starting at `start`, to `to` at
// its current position (which moves past them). A source that ends early
// is fileNotFound, as with readExactlyAt.
ArchiveStatus copyFileRange(int from, uint64_t start, uint64_t length_bytes, int to);

// Ranges of one file appended to another, gathered while they follow one
// another so that a run of them goes across in one copy. Borrows both
// descriptors.
class FileRangeRun {
public:
    FileRangeRun(int from, int to) : from_(from), to_(to) {}
    ArchiveStatus add(uint64_t start, uint64_t length_bytes);
    // Copies what is gathered; call it before anything else is written.
    ArchiveStatus flush();

private:
    int from_;
    int to_;
    uint64_t start_ = 0;
    uint64_t length_ = 0;
};

// True when `length_bytes` bytes at `at` in `a` and at `otherAt` in `b` can
// be read and are the same.
bool sameFileBytes(int a, uint64_t at, int b, uint64_t otherAt, uint64_t length_bytes);

}  // namespace qlb
