#include "platform/dos/descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qlb {

namespace {

// One system call moves at most this much (Linux moves a little less than
// 2 GiB at a time).
constexpr size_t kMaxChunkBytes = size_t{1} << 30;

size_t chunkOf(size_t size) { return size < kMaxChunkBytes ? size : kMaxChunkBytes; }

// Writes `bytes` with `write(data, count, offset)`, a count at a time,
// until every byte is written.
template <typename Write>
DosError writeWhole(std::span<const uint8_t> bytes, uint64_t offset, Write write) {
    while (!bytes.empty()) {
        ssize_t written = write(bytes.data(), chunkOf(bytes.size()), offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return dosErrorFromErrno(errno);
        }
        if (written == 0) return DosError::diskFull;
        bytes = bytes.subspan(static_cast<size_t>(written));
        offset += static_cast<uint64_t>(written);
    }
    return DosError::none;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

DosError UniqueFd::close() {
    if (fd_ < 0) return DosError::none;
    int result = ::close(release());
    return result == 0 ? DosError::none : dosErrorFromErrno(errno);
}

DirectoryReader readDirectory(const std::string& path) { return DirectoryReader(::opendir(path.c_str())); }

DirectoryReader readDirectory(int dirFd) {
    UniqueFd listing(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.valid()) return nullptr;
    DirectoryReader dir(::fdopendir(listing.get()));
    if (dir) listing.release();  // the listing closes it now
    return dir;
}

DosError dosErrorFromErrno(int error) {
    switch (error) {
        case 0: return DosError::none;
        case ENOENT: return DosError::fileNotFound;
        case ENOTDIR: return DosError::pathNotFound;
        case EACCES: case EPERM: case EROFS: case ELOOP: case EISDIR: case ETXTBSY:
            return DosError::accessDenied;
        case ENOSPC: case EFBIG: case EDQUOT: return DosError::diskFull;
        case EEXIST: return DosError::fileExists;
        default: return DosError::writeFault;
    }
}

std::string describeDosError(DosError error) {
    switch (error) {
        case DosError::none: return "No error";
        case DosError::fileNotFound: return "File not found";
        case DosError::pathNotFound: return "Path not found";
        case DosError::accessDenied: return "Access denied";
        case DosError::invalidData: return "Invalid data";
        case DosError::invalidDrive: return "Invalid drive";
        case DosError::noMoreFiles: return "No more files";
        case DosError::writeFault: return "Write fault";
        case DosError::diskFull: return "Disk full";
        case DosError::fileExists: return "File exists";
    }
    return "Write fault";
}

DosError writeAll(int fd, std::span<const uint8_t> bytes) {
    return writeWhole(bytes, 0, [fd](const uint8_t* data, size_t count, uint64_t) {
        return ::write(fd, data, count);
    });
}

DosError writeAll(int fd, std::string_view text) {
    return writeAll(fd, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

DosError writeAllAt(int fd, uint64_t offset, std::span<const uint8_t> bytes) {
    return writeWhole(bytes, offset, [fd](const uint8_t* data, size_t count, uint64_t at) {
        return ::pwrite(fd, data, count, static_cast<off_t>(at));
    });
}

DosError readExactlyAt(int fd, uint64_t offset, std::span<uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t got = ::pread(fd, bytes.data(), chunkOf(bytes.size()), static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            return dosErrorFromErrno(errno);
        }
        if (got == 0) return DosError::fileNotFound;  // the file ended early
        bytes = bytes.subspan(static_cast<size_t>(got));
        offset += static_cast<uint64_t>(got);
    }
    return DosError::none;
}

std::optional<std::string> readSmallFile(const std::string& path, uint64_t limit, bool followLink) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW)));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > limit) {
        return std::nullopt;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t held = 0;
    while (held < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + held, text.size() - held);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        held += static_cast<size_t>(n);
    }
    text.resize(held);
    return text;
}

}  // namespace qlb
