#include "platform/archivers/file_range_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/archivers/archive_files.h"

namespace qlb {

namespace {

constexpr size_t kCopyChunkBytes = 1 << 20;
// copy_file_range moves at most this much per call on Linux anyway.
constexpr size_t kKernelChunkBytes = size_t{1} << 30;

DosError copyThroughBuffer(int from, uint64_t start, uint64_t length_bytes, int to) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(kCopyChunkBytes, length_bytes)));
    for (uint64_t at = 0; at < length_bytes;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length_bytes - at));
        if (DosError e = readExactlyAt(from, start + at, {buffer.data(), n}); e != DosError::none) return e;
        if (DosError e = writeAll(to, {buffer.data(), n}); e != DosError::none) return e;
        at += n;
    }
    return DosError::none;
}

// True for the errors that say the kernel cannot copy between these two
// files (other file systems, an old kernel, a file system without it).
bool kernelCannotCopy(int error) {
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == ETXTBSY;
}

}  // namespace

DosError copyFileRange(int from, uint64_t start, uint64_t length_bytes, int to) {
    uint64_t done = 0;
    while (done < length_bytes) {
        auto offset = static_cast<off_t>(start + done);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kKernelChunkBytes, length_bytes - done));
        ssize_t copied = ::copy_file_range(from, &offset, to, nullptr, n, 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0 && kernelCannotCopy(errno)) break;
        if (copied < 0) return dosErrorFromErrno(errno);
        if (copied == 0) return DosError::fileNotFound;  // the source ended early
        done += static_cast<uint64_t>(copied);
    }
    return copyThroughBuffer(from, start + done, length_bytes - done, to);
}

}  // namespace qlb
