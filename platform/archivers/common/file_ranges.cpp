/*
 * Copies byte ranges from one open file to the end of what was written to another, and compares
 * ranges of two files. copyFileRange asks the kernel first and hands whatever is left to
 * copyThroughBuffer, so one copy may begin one way and end the other. FileRangeRun delays the
 * work: add widens a pending range while the next one touches it, and flush copies it, so the last
 * range arrives only after a final flush. The target is written at its own position, so the order
 * of calls is the order of the bytes.
 */
#include "platform/archivers/common/file_ranges.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/archivers/common/archive_files.h"

namespace qlb {

namespace {

constexpr size_t kCopyChunkBytes = 1 << 20;
constexpr size_t kCompareChunkBytes = 1 << 20;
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

ArchiveStatus copyFileRange(int from, uint64_t start, uint64_t length_bytes, int to) {
    uint64_t done = 0;
    while (done < length_bytes) {
        auto offset = static_cast<off_t>(start + done);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kKernelChunkBytes, length_bytes - done));
        // The source is read at an explicit offset, which leaves the position of `from` alone; the
        // null offset makes the kernel write at the position of `to` and advance it, just where
        // copyThroughBuffer would go on.
        ssize_t copied = ::copy_file_range(from, &offset, to, nullptr, n, 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0 && kernelCannotCopy(errno)) break;
        if (copied < 0) return archiveError(dosErrorFromErrno(errno));
        if (copied == 0) return archiveError(DosError::fileNotFound);  // the source ended early
        done += static_cast<uint64_t>(copied);
    }
    // After a complete kernel copy the length here is 0 and nothing more is written. If the kernel
    // gave up after 1 GiB of 3, this copies the other 2 from `start` + 1 GiB.
    return archiveStatus(copyThroughBuffer(from, start + done, length_bytes - done, to));
}

ArchiveStatus FileRangeRun::add(uint64_t start, uint64_t length_bytes) {
    // With 50 bytes pending from 100, a range at 150 extends the run, while one at 160 flushes it
    // and starts another.
    if (length_ != 0 && start_ + length_ == start) {
        length_ += length_bytes;
        return {};
    }
    ArchiveStatus flushed = flush();
    start_ = start;
    length_ = length_bytes;
    return flushed;
}

ArchiveStatus FileRangeRun::flush() {
    if (length_ == 0) return {};
    ArchiveStatus copied = copyFileRange(from_, start_, length_, to_);
    // Cleared after a failure too, so a later flush does not append the same range again.
    length_ = 0;
    return copied;
}

// A failed or short read counts as a difference, and a length of 0 as equal.
bool sameFileBytes(int a, uint64_t at, int b, uint64_t otherAt, uint64_t length_bytes) {
    std::vector<uint8_t> bufferA(static_cast<size_t>(std::min<uint64_t>(kCompareChunkBytes, length_bytes)));
    std::vector<uint8_t> bufferB(bufferA.size());
    for (uint64_t done = 0; done < length_bytes;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bufferA.size(), length_bytes - done));
        if (readExactlyAt(a, at + done, {bufferA.data(), n}) != DosError::none ||
            readExactlyAt(b, otherAt + done, {bufferB.data(), n}) != DosError::none ||
            std::memcmp(bufferA.data(), bufferB.data(), n) != 0) {
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace qlb
