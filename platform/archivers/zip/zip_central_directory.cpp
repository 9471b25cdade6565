#include "platform/archivers/zip/zip_central_directory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/little_endian.h"
#include "platform/archivers/zip/zip_format.h"

namespace qlb {

namespace {

using ReadAt = std::function<DosError(uint64_t offset, std::span<uint8_t> bytes)>;

bool signatureAt(const ReadAt& read, uint64_t fileSize, uint64_t at, uint32_t signature) {
    uint8_t bytes[kZipSignatureBytes];
    return at <= fileSize && fileSize - at >= kZipSignatureBytes && read(at, bytes) == DosError::none &&
           le32(bytes) == signature;
}

// The ways a directory fails, in PKUNZIP's words. One that was read and is
// refused is accessDenied; one that makes no sense is invalidData.
ArchiveError notZip() { return archiveError("not a ZIP file"); }
ArchiveError inconsistent() { return archiveError("damaged (inconsistent)"); }
ArchiveError overlapping() { return archiveError("damaged (members overlap)", DosError::accessDenied); }
ArchiveError split() {
    return archiveError("part of a multi-disk archive, which cannot be read", DosError::accessDenied);
}
ArchiveError encryptedDirectory() { return archiveError("its central directory is encrypted", DosError::accessDenied); }
ArchiveError unreadable(DosError error) { return archiveError("cannot be read", error); }

// Where the directory lies and where the archive starts in the file.
// Without Zip64 the directory ends where the end record starts, whatever
// its recorded offset says: the difference is the bytes glued in front.
ArchiveResult<ZipDirectory> findDirectory(const ReadAt& read, uint64_t fileSize) {
    if (fileSize < kZipEndBytes) return notZip();
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize, kZipEndBytes + kZipLongestComment));
    std::vector<uint8_t> tail(tailSize);
    const uint64_t tailStart = fileSize - tailSize;
    if (DosError e = read(tailStart, tail); e != DosError::none) return unreadable(e);
    for (size_t at = tailSize - kZipEndBytes + 1; at-- > 0;) {
        if (le32(tail, at) != kZipEndSignature) continue;
        if (at + kZipEndBytes + le16(tail, at + kZipEndCommentLengthAt) > tailSize) continue;
        ArchiveResult<ZipDirectory> result = ZipDirectory{};
        ZipDirectory& d = *result;
        d.endRecordAt = tailStart + at;
        const uint16_t disk = le16(tail, at + kZipEndDiskAt);
        const uint16_t directoryDisk = le16(tail, at + kZipEndDirectoryDiskAt);
        const uint16_t entriesHere = le16(tail, at + kZipEndEntriesOnDiskAt);
        uint64_t entries = le16(tail, at + kZipEndEntriesAt);
        d.directorySize_bytes = le32(tail, at + kZipEndDirectorySizeAt);
        uint64_t recordedOffset = le32(tail, at + kZipEndDirectoryOffsetAt);
        const bool zip64 =
            entries == kZipMasked16 || d.directorySize_bytes == kZipMasked32 || recordedOffset == kZipMasked32;
        // Some writers (libarchive told to use Zip64) add the Zip64 records
        // with every field of the end record still in range: the directory
        // then ends where the Zip64 record starts, not at the end record.
        const bool locator = d.endRecordAt >= kZip64LocatorBytes &&
                             signatureAt(read, fileSize, d.endRecordAt - kZip64LocatorBytes, kZip64LocatorSignature);
        uint64_t directoryEnd = d.endRecordAt;  // in the file
        bool splitMarks = disk != 0 || directoryDisk != 0 || entriesHere != entries;
        if (locator) {
            std::vector<uint8_t> loc(kZip64LocatorBytes);
            if (DosError e = read(d.endRecordAt - kZip64LocatorBytes, loc); e != DosError::none) {
                return unreadable(e);
            }
            splitMarks = le32(loc, kZip64LocatorEndDiskAt) != 0 || le32(loc, kZip64LocatorDisksAt) > 1;
            // The record sits right before the locator, or where the locator
            // says once the bytes in front are counted.
            uint64_t recordAt = le64(loc, kZip64LocatorEndOffsetAt);
            const uint64_t usualAt = d.endRecordAt - kZip64LocatorBytes - std::min<uint64_t>(d.endRecordAt - kZip64LocatorBytes, kZip64EndBytes);
            if (!signatureAt(read, fileSize, recordAt, kZip64EndSignature)) recordAt = usualAt;
            if (!signatureAt(read, fileSize, recordAt, kZip64EndSignature)) return inconsistent();
            std::vector<uint8_t> record(kZip64EndBytes);
            if (fileSize - recordAt < kZip64EndBytes) return inconsistent();
            if (DosError e = read(recordAt, record); e != DosError::none) return unreadable(e);
            if (record[kZip64EndVersionNeededAt] >= kZipVersionDirectoryEncryption) {
                return encryptedDirectory();
            }
            splitMarks = splitMarks || le32(record, kZip64EndDiskAt) != 0 || le32(record, kZip64EndDirectoryDiskAt) != 0 ||
                         le64(record, kZip64EndEntriesOnDiskAt) != le64(record, kZip64EndEntriesAt);
            // A field of the end record that is not all ones must say what
            // the Zip64 record says.
            if ((entries != kZipMasked16 && entries != le64(record, kZip64EndEntriesAt)) ||
                (d.directorySize_bytes != kZipMasked32 && d.directorySize_bytes != le64(record, kZip64EndDirectorySizeAt)) ||
                (recordedOffset != kZipMasked32 && recordedOffset != le64(record, kZip64EndDirectoryOffsetAt))) {
                return inconsistent();
            }
            entries = le64(record, kZip64EndEntriesAt);
            d.directorySize_bytes = le64(record, kZip64EndDirectorySizeAt);
            recordedOffset = le64(record, kZip64EndDirectoryOffsetAt);
            directoryEnd = recordAt;
        } else if (zip64) {
            // Marked Zip64 with nothing behind it: Info-ZIP writing a
            // stream. The directory is then simply before the end record.
            if (d.directorySize_bytes == kZipMasked32) return inconsistent();
            d.endRecordNeedsOffset = true;
        }
        if (d.directorySize_bytes > directoryEnd) return inconsistent();
        const uint64_t directoryAt = directoryEnd - d.directorySize_bytes;
        if (signatureAt(read, fileSize, directoryAt, kZipArchiveExtraDataSignature)) {
            return encryptedDirectory();
        }
        if (splitMarks) return split();
        if (d.endRecordNeedsOffset) recordedOffset = directoryAt;
        if (recordedOffset > directoryAt) return inconsistent();
        d.prefix_bytes = directoryAt - recordedOffset;
        d.directoryOffset = recordedOffset;
        // Each entry takes 46 bytes at least, which bounds the count by the size.
        if (entries > d.directorySize_bytes / kZipCentralEntryBytes) return inconsistent();
        d.entries.reserve(static_cast<size_t>(entries));
        d.entries.resize(static_cast<size_t>(entries));
        return result;
    }
    return notZip();
}

// The Zip64 extra field's values replace the recorded ones that are all
// ones, in the order the format gives them. Padding or a field cut short
// at the end of the extra data is passed over, as unzip does.
void applyZip64Extra(std::span<const uint8_t> extra, ZipCentralEntry& entry, uint32_t originalSize32,
                     uint32_t offset32) {
    size_t at = 0;
    while (extra.size() - at >= kZipExtraHeaderBytes) {
        const uint16_t id = le16(extra, at);
        const size_t size = le16(extra, at + kZipExtraSizeAt);
        if (extra.size() - at - kZipExtraHeaderBytes < size) return;
        if (id == kZipExtraZip64) {
            std::span<const uint8_t> field = extra.subspan(at + kZipExtraHeaderBytes, size);
            size_t next = 0;
            auto take = [&](uint64_t& value) {
                if (field.size() - next < kZip64ValueBytes) return;
                value = le64(field, next);
                next += kZip64ValueBytes;
            };
            if (originalSize32 == kZipMasked32) take(entry.originalSize_bytes);
            if (entry.compressedSize_bytes == kZipMasked32) take(entry.packedSize_bytes);
            if (offset32 == kZipMasked32) take(entry.localHeaderOffset);
            return;
        }
        at += kZipExtraHeaderBytes + size;
    }
}

// True when two members' bytes overlap: each needs its local header and
// its packed data, in order, before the next member or the directory.
bool membersOverlap(const ZipDirectory& d) {
    std::vector<const ZipCentralEntry*> byOffset;
    for (const ZipCentralEntry& e : d.entries) byOffset.push_back(&e);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const ZipCentralEntry* a, const ZipCentralEntry* b) { return a->localHeaderOffset < b->localHeaderOffset; });
    for (size_t i = 0; i < byOffset.size(); ++i) {
        const uint64_t start = byOffset[i]->localHeaderOffset;
        const uint64_t limit = i + 1 < byOffset.size() ? byOffset[i + 1]->localHeaderOffset : d.directoryOffset;
        if (start > limit || limit - start < kZipLocalHeaderBytes ||
            limit - start - kZipLocalHeaderBytes < byOffset[i]->packedSize_bytes) {
            return true;
        }
    }
    return false;
}

ArchiveResult<ZipDirectory> readDirectory(const ReadAt& read, uint64_t fileSize) {
    ArchiveResult<ZipDirectory> result = findDirectory(read, fileSize);
    if (!result.ok()) return result;
    ZipDirectory& d = *result;
    std::vector<uint8_t> directory(static_cast<size_t>(d.directorySize_bytes));
    if (DosError e = read(d.prefix_bytes + d.directoryOffset, directory); e != DosError::none) {
        return unreadable(e);
    }
    size_t at = 0;
    for (ZipCentralEntry& entry : d.entries) {
        if (directory.size() - at < kZipCentralEntryBytes || le32(directory, at) != kZipCentralEntrySignature) {
            return inconsistent();
        }
        const size_t nameLength = le16(directory, at + kZipCentralNameLengthAt);
        const size_t extraLength = le16(directory, at + kZipCentralExtraLengthAt);
        const size_t rest = nameLength + extraLength + le16(directory, at + kZipCentralCommentLengthAt);
        if (directory.size() - at - kZipCentralEntryBytes < rest) return inconsistent();
        entry.flags = le16(directory, at + kZipCentralFlagsAt);
        entry.method = le16(directory, at + kZipCentralMethodAt);
        entry.crc = le32(directory, at + kZipCentralCrcAt);
        entry.compressedSize_bytes = le32(directory, at + kZipCentralCompressedSizeAt);
        entry.packedSize_bytes = entry.compressedSize_bytes;
        const uint32_t originalSize32 = le32(directory, at + kZipCentralOriginalSizeAt);
        entry.originalSize_bytes = originalSize32;
        const uint32_t offset32 = le32(directory, at + kZipCentralLocalHeaderOffsetAt);
        entry.localHeaderOffset = offset32;
        entry.storedName.assign(reinterpret_cast<const char*>(directory.data() + at + kZipCentralEntryBytes), nameLength);
        applyZip64Extra(std::span<const uint8_t>(directory).subspan(at + kZipCentralEntryBytes + nameLength, extraLength), entry,
                        originalSize32, offset32);
        at += kZipCentralEntryBytes + rest;
    }
    if (membersOverlap(d)) return overlapping();
    return result;
}

}  // namespace

uint64_t ZipDirectory::firstMemberOffset() const {
    uint64_t first = directoryOffset;
    for (const ZipCentralEntry& e : entries) first = std::min(first, e.localHeaderOffset);
    return first;
}

std::optional<uint64_t> zipMemberDataAt(int fd, const ZipDirectory& directory, const ZipCentralEntry& entry) {
    const uint64_t directoryAt = directory.prefix_bytes + directory.directoryOffset;
    const uint64_t headerAt = directory.prefix_bytes + entry.localHeaderOffset;
    uint8_t header[kZipLocalHeaderBytes];
    if (headerAt > directoryAt || directoryAt - headerAt < kZipLocalHeaderBytes) return std::nullopt;
    if (readExactlyAt(fd, headerAt, header) != DosError::none || le32(header) != kZipLocalHeaderSignature) {
        return std::nullopt;
    }
    const uint64_t dataAt = headerAt + kZipLocalHeaderBytes + le16(header + kZipLocalNameLengthAt) +
                            le16(header + kZipLocalExtraLengthAt);
    if (dataAt > directoryAt || directoryAt - dataAt < entry.packedSize_bytes) return std::nullopt;
    return dataAt;
}

ArchiveResult<ZipDirectory> readZipDirectory(int fd, uint64_t fileSize_bytes) {
    return readDirectory([fd](uint64_t offset, std::span<uint8_t> bytes) { return readExactlyAt(fd, offset, bytes); },
                         fileSize_bytes);
}

ArchiveResult<ZipDirectory> readZipDirectory(std::span<const uint8_t> archive) {
    return readDirectory(
        [archive](uint64_t offset, std::span<uint8_t> bytes) {
            // Past the end, as readExactlyAt says of a file that ends early.
            if (offset > archive.size() || archive.size() - offset < bytes.size()) return DosError::fileNotFound;
            if (!bytes.empty()) std::memcpy(bytes.data(), archive.data() + offset, bytes.size());
            return DosError::none;
        },
        archive.size());
}

ArchiveResult<std::vector<ZipCentralEntry>> readZipCentralDirectory(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return archiveError(dosErrorFromErrno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return archiveError(dosErrorFromErrno(errno));
    if (!S_ISREG(st.st_mode)) return archiveError(DosError::accessDenied);
    ArchiveResult<ZipDirectory> read = readZipDirectory(fd.get(), static_cast<uint64_t>(st.st_size));
    if (!read.ok()) return read.error();
    return std::move(read->entries);
}

}  // namespace qlb
