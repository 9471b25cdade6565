#include "platform/archivers/zip_central_directory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "platform/archivers/archive_files.h"
#include "platform/archivers/little_endian.h"

namespace qlb {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr size_t kEndBytes = 22;
constexpr size_t kZip64LocatorBytes = 20;
constexpr size_t kZip64EndBytes = 56;
constexpr size_t kEntryBytes = 46;
constexpr size_t kLongestComment = 0xFFFF;

uint16_t le16(std::span<const uint8_t> b, size_t at) { return qlb::le16(b.data() + at); }
uint32_t le32(std::span<const uint8_t> b, size_t at) { return qlb::le32(b.data() + at); }
uint64_t le64(std::span<const uint8_t> b, size_t at) { return qlb::le64(b.data() + at); }

struct DirectoryPlace {
    uint64_t offset = 0;
    uint64_t size_bytes = 0;
    uint64_t entries = 0;
};

// Where the directory lies. Without Zip64 it ends where the end record
// starts, which also holds for an archive with bytes before it (a
// self-extractor), whatever its recorded offset says.
DosResult<DirectoryPlace> findDirectory(int fd, uint64_t fileSize) {
    DosResult<DirectoryPlace> result;
    if (fileSize < kEndBytes) return {{}, DosError::accessDenied};
    size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize, kEndBytes + kLongestComment));
    std::vector<uint8_t> tail(tailSize);
    uint64_t tailStart = fileSize - tailSize;
    if (DosError e = readExactlyAt(fd, tailStart, tail); e != DosError::none) return {{}, e};
    for (size_t at = tailSize - kEndBytes + 1; at-- > 0;) {
        if (le32(tail, at) != kEndSignature) continue;
        if (at + kEndBytes + le16(tail, at + 20) > tailSize) continue;
        DirectoryPlace place{le32(tail, at + 16), le32(tail, at + 12), le16(tail, at + 10)};
        uint64_t endAt = tailStart + at;
        bool zip64 = place.entries == 0xFFFF || place.size_bytes == 0xFFFFFFFF || place.offset == 0xFFFFFFFF;
        if (!zip64) {
            if (place.size_bytes > endAt) return {{}, DosError::accessDenied};
            place.offset = endAt - place.size_bytes;
            return {place, DosError::none};
        }
        if (endAt < kZip64LocatorBytes) return {{}, DosError::accessDenied};
        std::vector<uint8_t> locator(kZip64LocatorBytes);
        if (DosError e = readExactlyAt(fd, endAt - kZip64LocatorBytes, locator); e != DosError::none) return {{}, e};
        if (le32(locator, 0) != kZip64LocatorSignature) return {{}, DosError::accessDenied};
        uint64_t recordAt = le64(locator, 8);
        if (recordAt > fileSize || fileSize - recordAt < kZip64EndBytes) return {{}, DosError::accessDenied};
        std::vector<uint8_t> record(kZip64EndBytes);
        if (DosError e = readExactlyAt(fd, recordAt, record); e != DosError::none) return {{}, e};
        if (le32(record, 0) != kZip64EndSignature) return {{}, DosError::accessDenied};
        place = {le64(record, 48), le64(record, 40), le64(record, 32)};
        if (place.offset > recordAt || place.size_bytes > recordAt - place.offset) return {{}, DosError::accessDenied};
        return {place, DosError::none};
    }
    return {{}, DosError::accessDenied};
}

}  // namespace

DosResult<std::vector<ZipCentralEntry>> readZipCentralDirectory(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return {{}, dosErrorFromErrno(errno)};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {{}, dosErrorFromErrno(errno)};
    if (!S_ISREG(st.st_mode)) return {{}, DosError::accessDenied};
    DosResult<DirectoryPlace> place = findDirectory(fd.get(), static_cast<uint64_t>(st.st_size));
    if (!place.ok()) return {{}, place.error};
    // Each entry takes 46 bytes at least, which bounds the count by the size.
    if (place.value.entries > place.value.size_bytes / kEntryBytes) return {{}, DosError::accessDenied};
    std::vector<uint8_t> directory(static_cast<size_t>(place.value.size_bytes));
    if (DosError e = readExactlyAt(fd.get(), place.value.offset, directory); e != DosError::none) return {{}, e};
    DosResult<std::vector<ZipCentralEntry>> result;
    size_t at = 0;
    for (uint64_t i = 0; i < place.value.entries; ++i) {
        if (directory.size() - at < kEntryBytes || le32(directory, at) != kEntrySignature) {
            return {{}, DosError::accessDenied};
        }
        size_t rest = size_t{le16(directory, at + 28)} + le16(directory, at + 30) + le16(directory, at + 32);
        if (directory.size() - at - kEntryBytes < rest) return {{}, DosError::accessDenied};
        ZipCentralEntry entry;
        entry.flags = le16(directory, at + 8);
        entry.method = le16(directory, at + 10);
        entry.crc = le32(directory, at + 16);
        entry.compressedSize_bytes = le32(directory, at + 20);
        result.value.push_back(std::move(entry));
        at += kEntryBytes + rest;
    }
    return result;
}

}  // namespace qlb
