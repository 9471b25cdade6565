// Host file descriptors and directory listings with owners that close
// them, whole reads and writes, and the DOS error that stands for a host
// errno.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos/dos_result.h"

namespace qlb {

// Owns one descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    // Closes now; a failing close (an NFS write-back, say) is an error.
    DosError close();

private:
    int fd_ = -1;
};

// Owns one open directory listing.
struct DirectoryClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirectoryReader = std::unique_ptr<DIR, DirectoryClose>;
// The entries of the directory at `path`; null when it cannot be read.
DirectoryReader readDirectory(const std::string& path);
// The same for the directory `dirFd`, through a descriptor of its own (a
// duplicate would share the reading position).
DirectoryReader readDirectory(int dirFd);

// The DOS error closest to the host's errno.
DosError dosErrorFromErrno(int error);
// The message DOS would show for it ("Disk full", "Access denied", ...).
std::string describeDosError(DosError error);

// Writes every byte or reports why not (EFBIG and ENOSPC are "Disk full",
// and so is a write that takes nothing).
DosError writeAll(int fd, std::span<const uint8_t> bytes);
DosError writeAll(int fd, std::string_view text);
// The same at `offset`, the descriptor's position left alone.
DosError writeAllAt(int fd, uint64_t offset, std::span<const uint8_t> bytes);
// Reads exactly `bytes.size()` bytes at `offset`; a short file is an error.
DosError readExactlyAt(int fd, uint64_t offset, std::span<uint8_t> bytes);

// The whole of the plain file at `path` when it holds at most `limit` bytes
// (a settings file, a cue sheet); nothing for anything else, a link too
// unless `followLink`.
std::optional<std::string> readSmallFile(const std::string& path, uint64_t limit, bool followLink);

}  // namespace qlb
