#include "platform/archivers/zip_stub.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/archivers/archive_files.h"
#include "platform/archivers/little_endian.h"
#include "platform/archivers/zip_central_directory.h"

namespace qlb {

namespace {

constexpr size_t kCopyChunkBytes = 1 << 20;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kMasked32 = 0xFFFFFFFF;

DosError copyRange(int from, uint64_t start, uint64_t length, int to) {
    std::vector<uint8_t> buffer(kCopyChunkBytes);
    for (uint64_t at = 0; at < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - at));
        if (DosError e = readExactlyAt(from, start + at, {buffer.data(), n}); e != DosError::none) return e;
        if (DosError e = writeAll(to, {buffer.data(), n}); e != DosError::none) return e;
        at += n;
    }
    return DosError::none;
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Moves a 32-bit offset field by `by`; false when it no longer fits.
bool move32(uint8_t* p, uint64_t by) {
    const uint64_t moved = le32(p) + by;
    if (moved >= kMasked32) return false;
    put32(p, static_cast<uint32_t>(moved));
    return true;
}

// Moves the offsets of the directory, Zip64 records and end record held in
// `tail` (which starts at the directory).
bool moveOffsets(std::vector<uint8_t>& tail, const ZipDirectory& d, uint64_t by) {
    size_t at = 0;
    for (size_t i = 0; i < d.entries.size(); ++i) {
        uint8_t* entry = tail.data() + at;
        const size_t nameLength = le16(entry + 28);
        const size_t extraLength = le16(entry + 30);
        if (le32(entry + 42) != kMasked32) {
            if (!move32(entry + 42, by)) return false;
        } else {
            // The offset is the Zip64 field's last value before the disk.
            uint8_t* extra = entry + 46 + nameLength;
            size_t e = 0;
            bool moved = false;
            while (extraLength - e >= 4) {
                const size_t size = le16(extra + e + 2);
                if (extraLength - e - 4 < size) break;
                if (le16(extra + e) == 0x0001) {
                    size_t field = 0;
                    if (le32(entry + 24) == kMasked32) field += 8;
                    if (le32(entry + 20) == kMasked32) field += 8;
                    if (field + 8 > size) return false;
                    put64(extra + e + 4 + field, le64(extra + e + 4 + field) + by);
                    moved = true;
                    break;
                }
                e += 4 + size;
            }
            if (!moved) return false;
        }
        at += 46 + nameLength + extraLength + le16(entry + 32);
    }
    const size_t endAt = static_cast<size_t>(d.endRecordAt - d.directoryOffset);
    if (endAt + 22 > tail.size()) return false;
    uint8_t* end = tail.data() + endAt;
    if (le32(end + 16) != kMasked32 && !move32(end + 16, by)) return false;
    if (endAt >= 20 && le32(end - 20) == kZip64LocatorSignature) {
        uint8_t* locator = end - 20;
        const uint64_t recordAt = le64(locator + 8);
        if (recordAt < d.directoryOffset || recordAt - d.directoryOffset + 56 > tail.size()) return false;
        uint8_t* record = tail.data() + (recordAt - d.directoryOffset);
        if (le32(record) != kZip64EndSignature) return false;
        put64(record + 48, le64(record + 48) + by);
        put64(locator + 8, recordAt + by);
    }
    return true;
}

}  // namespace

std::string writeZipWithStub(const std::string& stubFrom, uint64_t stub_bytes, const std::string& archivePath,
                             int to) {
    UniqueFd stub(::open(stubFrom.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd archive(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!stub.valid() || !archive.valid() || ::fstat(archive.get(), &st) != 0) {
        return describeDosError(dosErrorFromErrno(errno));
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    ZipDirectoryRead read = readZipDirectory(archive.get(), size);
    if (!read.ok() || read.directory.prefix_bytes != 0) return "the new archive cannot be read";
    const ZipDirectory& d = read.directory;
    std::vector<uint8_t> tail(static_cast<size_t>(size - d.directoryOffset));
    if (DosError e = readExactlyAt(archive.get(), d.directoryOffset, tail); e != DosError::none) {
        return describeDosError(e);
    }
    if (!moveOffsets(tail, d, stub_bytes)) return "too large to keep the bytes in front of it";
    if (DosError e = copyRange(stub.get(), 0, stub_bytes, to); e != DosError::none) return describeDosError(e);
    if (DosError e = copyRange(archive.get(), 0, d.directoryOffset, to); e != DosError::none) {
        return describeDosError(e);
    }
    if (DosError e = writeAll(to, tail); e != DosError::none) return describeDosError(e);
    return {};
}

}  // namespace qlb
