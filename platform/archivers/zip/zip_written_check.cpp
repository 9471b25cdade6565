/*
 * Reads a finished ZIP back from disk and passes it only if it holds the expected members in the
 * expected order. The archive is read twice, by libzip and by the directory reader here, and
 * expected member i is held against entry i of both. A kept member must match the old archive byte
 * for byte; one written anew must have a local header that agrees with the directory, and then has
 * to inflate. The old archive must still be readable at its path, since kept members are found
 * there through the offsets in its directory. The first disagreement ends the check with an error.
 */
#include "platform/archivers/zip/zip_written_check.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/common/file_ranges.h"
#include "platform/archivers/common/little_endian.h"
#include "platform/archivers/zip/zip_archive_view.h"
#include "platform/archivers/zip/zip_archive_writer.h"
#include "platform/archivers/zip/zip_format.h"

namespace qlb {

namespace {

constexpr size_t kCheckChunkBytes = 256 * 1024;

// Leaves out the name, which the caller compares, and the header offset, which may change when
// members in front of it grow or go.
bool sameRecord(const ZipCentralEntry& a, const ZipCentralEntry& b) {
    return a.flags == b.flags && a.method == b.method && a.crc == b.crc && a.packedSize_bytes == b.packedSize_bytes &&
           a.originalSize_bytes == b.originalSize_bytes;
}

// Whether the local header of a member written anew says what its
// directory entry says, and the data behind it runs exactly to `end`.
// Readers that stream an archive (bsdtar, 7-Zip) go by the local header
// alone, and libzip's read-back would not notice it wrong.
bool localHeaderAgrees(int fd, uint64_t headerAt, uint64_t end, const ZipCentralEntry& entry,
                       const std::string& name) {
    uint8_t fixed[kZipLocalHeaderBytes];
    // An `end` in front of the header would make the unsigned `end - headerAt` below wrap to a
    // huge length.
    if (end < headerAt || readExactlyAt(fd, headerAt, fixed) != DosError::none) return false;
    if (le32(fixed) != kZipLocalHeaderSignature || le16(fixed + kZipLocalFlagsAt) != entry.flags ||
        le16(fixed + kZipLocalMethodAt) != entry.method || le32(fixed + kZipLocalCrcAt) != entry.crc) {
        return false;
    }
    const size_t nameLength = le16(fixed + kZipLocalNameLengthAt);
    const size_t extraLength = le16(fixed + kZipLocalExtraLengthAt);
    std::vector<uint8_t> variable(nameLength + extraLength);
    if (readExactlyAt(fd, headerAt + kZipLocalHeaderBytes, variable) != DosError::none) return false;
    // The lengths are compared first so that std::equal stays inside `variable`. The cast is
    // needed where char is signed: a stored byte 0x82 would otherwise be -126 against 130.
    if (nameLength != name.size() ||
        !std::equal(name.begin(), name.end(), variable.begin(),
                    [](char stored, uint8_t local) { return static_cast<uint8_t>(stored) == local; })) {
        return false;
    }
    uint64_t packed = le32(fixed + kZipLocalCompressedSizeAt);
    uint64_t original = le32(fixed + kZipLocalOriginalSizeAt);
    if (packed == kZipMasked32 || original == kZipMasked32) {
        // The Zip64 field holds the original size first, then the packed one.
        const uint8_t* extra = variable.data() + nameLength;
        // The Zip64 field has to be the first extra field; it is not searched for further back.
        // The length test comes first, so the id and size can be read and the subtraction below
        // cannot wrap.
        if (extraLength < kZipExtraHeaderBytes || le16(extra) != kZipExtraZip64) return false;
        const size_t fieldLength = le16(extra + kZipExtraSizeAt);
        if (fieldLength > extraLength - kZipExtraHeaderBytes) return false;
        const uint8_t* field = extra + kZipExtraHeaderBytes;
        size_t at = 0;
        // Only masked sizes are in the field, so the place of the packed one varies: at byte 8
        // when both are masked, at byte 0 when it alone is.
        if (original == kZipMasked32) {
            if (fieldLength < at + kZip64ValueBytes) return false;
            original = le64(field + at);
            at += kZip64ValueBytes;
        }
        if (packed == kZipMasked32) {
            if (fieldLength < at + kZip64ValueBytes) return false;
            packed = le64(field + at);
        }
    }
    // With a 5-byte name, no extra field and 100 packed bytes the span must be 30 + 5 + 100 = 135.
    // Anything between the data and `end`, such as a data descriptor, fails here.
    return packed == entry.packedSize_bytes && original == entry.originalSize_bytes &&
           end - headerAt == kZipLocalHeaderBytes + variable.size() + packed;
}

}  // namespace

// `old` is empty for an archive that had no predecessor; then no expected member may carry an
// `oldIndex`.
ArchiveStatus checkWrittenZip(const std::string& path, const std::vector<ZipExpectedMember>& expected,
                              const std::optional<ZipCheckedAgainst>& old) {
    ArchiveResult<OpenedZip> reopened = openZipForReading(path);
    if (!reopened.ok()) return reopened.error();
    const OpenedZip& opened = *reopened;
    if (!opened.directoryRead) return archiveError("its directory is damaged");
    const ZipDirectory& directory = opened.directory;
    zip_int64_t count = zip_get_num_entries(opened.archive.get(), 0);
    // Both readings must have the expected count, which lets the loop below use one index for
    // libzip, `directory.entries` and `expected`.
    if (count < 0 || static_cast<size_t>(count) != expected.size() || directory.entries.size() != expected.size()) {
        return archiveError("wrong number of members");
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd oldFd;
    if (old) oldFd = UniqueFd(::open(old->path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || (old && !oldFd.valid())) return archiveError(dosErrorFromErrno(errno));

    // The bytes in front of the first member are the old archive's.
    const uint64_t front = directory.prefix_bytes + directory.firstMemberOffset();
    // Without an old archive this is 0, so bytes in front fail the first comparison and `oldFd` is
    // never read.
    const uint64_t oldFront = old ? old->directory->prefix_bytes + old->directory->firstMemberOffset() : 0;
    if (front != oldFront || (front != 0 && !sameFileBytes(fd.get(), 0, oldFd.get(), 0, front))) {
        return archiveError("the bytes in front of its members differ from the old archive's");
    }
    // The ends count from the same origin as `localHeaderOffset`, so `prefix_bytes` is added only
    // to reach a position in the file.
    const std::vector<uint64_t> ends = zipMemberEnds(directory);
    const std::vector<uint64_t> oldEnds = old ? zipMemberEnds(*old->directory) : std::vector<uint64_t>{};
    std::vector<uint8_t> buffer(kCheckChunkBytes);
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const ZipExpectedMember& want = expected[i];
        const std::string shown = displayName(want.name);
        // The name as the stand-ins read it, the rest as read here
        // (zip_stat_index would convert every member's date through the
        // time zone file).
        const std::string name = zipStoredPath(opened.archive.get(), index).path;
        const ZipCentralEntry& entry = directory.entries[i];
        // An empty name is what `zipStoredPath` returns when libzip has none, so it fails even if
        // an empty one was expected.
        if (name.empty() || name != want.name || entry.originalSize_bytes != want.size_bytes ||
            entry.crc != want.crc) {
            return archiveError(shown + " misread");
        }
        if (want.oldIndex) {
            if (!old || *want.oldIndex >= old->directory->entries.size()) {
                return archiveError(shown + " has no old member");
            }
            const ZipCentralEntry& was = old->directory->entries[*want.oldIndex];
            // A member may move but not change length: one at 1000 to 1300 in the old archive may
            // now be at 800 to 1100, 300 bytes both times. The range takes in its local header as
            // well as its data.
            const uint64_t length = ends[i] - entry.localHeaderOffset;
            if (!sameRecord(entry, was) || length != oldEnds[*want.oldIndex] - was.localHeaderOffset ||
                !sameFileBytes(fd.get(), directory.prefix_bytes + entry.localHeaderOffset, oldFd.get(),
                           old->directory->prefix_bytes + was.localHeaderOffset, length)) {
                return archiveError(shown + " differs from the old archive's member");
            }
            // Kept members are not decoded: their method may be one libzip lacks, and equal bytes
            // suffice.
            continue;
        }
        // Byte for byte: the name as read may be made of them (CP437, or a
        // Unicode path field).
        if (!localHeaderAgrees(fd.get(), directory.prefix_bytes + entry.localHeaderOffset,
                               directory.prefix_bytes + ends[i], entry, entry.storedName)) {
            return archiveError(shown + ": its local header disagrees with the directory");
        }
        // Written here, with Deflate: libzip inflates it and checks its CRC-32.
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(opened.archive.get(), index, 0), zip_fclose);
        if (!in) return archiveError(shown + ": " + zip_strerror(opened.archive.get()));
        zip_int64_t got = 0;
        // The bytes are dropped, but the reading must go on to the end, where libzip compares the
        // CRC-32; a mismatch comes back as a negative count.
        while ((got = zip_fread(in.get(), buffer.data(), buffer.size())) > 0) {
        }
        if (got < 0) return archiveError(shown + ": " + zip_file_strerror(in.get()));
    }
    return {};
}

}  // namespace qlb
