/*
 * Builds a new ZIP file front to back, keeping a running position that becomes each member's local
 * header offset. With an old archive, its directory and comment are read again first. Then members
 * are handled in the caller's order: kept ones have their byte range copied and their stored entry
 * re-pointed, and files are deflated behind a header whose CRC-32 and sizes are patched in
 * afterwards. Directory entries gather in memory meanwhile and are written after the last member,
 * followed by the end records. The first failure returns at once and leaves in the output whatever
 * was already written.
 */
#include "platform/archivers/zip/zip_archive_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/common/dos_time.h"
#include "platform/archivers/common/file_ranges.h"
#include "platform/archivers/common/little_endian.h"
#include "platform/archivers/zip/zip_format.h"

namespace qlb {

namespace {

// PKZIP 2.x: made on DOS (0 in the upper byte), version 2.0 of the format.
constexpr uint16_t kMadeByDos = kZipVersionDeflate;
// The Zip64 extra field of a local header: the original and the packed size.
constexpr uint16_t kZip64LocalSizesBytes = 2 * kZip64ValueBytes;
// PKZIP's normal compression.
constexpr int kDeflateLevel = 6;
// A file this large gets Zip64 sizes in its local header before it is
// deflated: Deflate adds at most 5 bytes in 16 KiB to what it cannot
// shrink, far less than the 16 MiB left below 4 GiB.
constexpr uint64_t kZip64LocalFrom_bytes = 0xFF000000;
// Size of the read buffer and of the output buffer alike; it has to fit zlib's uInt counters.
constexpr size_t kDeflateChunkBytes = 256 * 1024;

void append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// True for a name that is not plain ASCII but is UTF-8: it is marked as
// UTF-8, as libzip and Info-ZIP do; any other name is stored as it is.
bool isUtf8BeyondAscii(std::string_view name) {
    bool beyondAscii = false;
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        // The lead byte's top bits give the length of the sequence, and 0 marks a byte that cannot
        // start one. The bytes C3 A9 show it: C3 >> 5 is 6, so two bytes, and A9 & C0 is 80, a
        // proper continuation. A lone A9 gives 0 and the name counts as not UTF-8.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || name.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
        }
        beyondAscii = beyondAscii || length > 1;
        i += length;
    }
    return beyondAscii;
}

// The parts of the old archive that are copied into the new one's
// directory: each entry as stored, and the archive's comment.
struct OldParts {
    // Owns the bytes that `entries` points into, so it must not be resized or replaced once those
    // spans are made.
    std::vector<uint8_t> directory;
    // Same order and indexes as the old ZipDirectory's entries, which lets one `oldIndex` serve
    // both.
    std::vector<std::span<const uint8_t>> entries;
    std::vector<uint8_t> comment;
    // Result of zipMemberEnds, by the same index; counted without the prefix.
    std::vector<uint64_t> ends;
};

// Cuts the directory into one span per entry by walking the length fields, and fails unless it
// finds as many entries as `old.directory` lists.
DosError readOldParts(const ZipOldArchive& old, OldParts& parts) {
    const ZipDirectory& d = *old.directory;
    parts.directory.resize(static_cast<size_t>(d.directorySize_bytes));
    if (DosError e = readExactlyAt(old.fd, d.prefix_bytes + d.directoryOffset, parts.directory); e != DosError::none) {
        return e;
    }
    // The directory was read with these bounds checked; a file that
    // changed since is refused rather than trusted.
    std::span<const uint8_t> rest(parts.directory);
    for (size_t i = 0; i < d.entries.size(); ++i) {
        // The size test comes first, so the signature and the length fields below are read only
        // from bytes that exist.
        if (rest.size() < kZipCentralEntryBytes || le32(rest.data()) != kZipCentralEntrySignature) {
            return DosError::accessDenied;
        }
        const size_t length = kZipCentralEntryBytes + le16(rest, kZipCentralNameLengthAt) +
                              le16(rest, kZipCentralExtraLengthAt) + le16(rest, kZipCentralCommentLengthAt);
        if (rest.size() < length) return DosError::accessDenied;
        parts.entries.push_back(rest.first(length));
        rest = rest.subspan(length);
    }
    // `endRecordAt` is already a position in the file, so no prefix is added here, unlike for the
    // directory above.
    uint8_t end[kZipEndBytes];
    if (DosError e = readExactlyAt(old.fd, d.endRecordAt, end); e != DosError::none) return e;
    if (le32(end) != kZipEndSignature) return DosError::accessDenied;
    parts.comment.resize(le16(end + kZipEndCommentLengthAt));
    if (DosError e = readExactlyAt(old.fd, d.endRecordAt + kZipEndBytes, parts.comment); e != DosError::none) return e;
    parts.ends = zipMemberEnds(d);
    return DosError::none;
}

// What the directory entry of a new member says besides its data: a file
// replacing a member keeps that member's name and what it said of it.
struct EntryFields {
    std::vector<uint8_t> name;
    // Copied from the replaced entry together with the external attributes, whose meaning depends
    // on the system named here.
    uint16_t madeBy = kMadeByDos;
    // Holds the UTF-8 bit or nothing; it is written as the whole flags field of both headers.
    uint16_t nameFlags = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;  // no Unix permissions: a DOS archive, as PKZIP writes one
    std::vector<uint8_t> comment;
    // The replaced member's Unicode path field, whole: readers take the
    // name from it, and it holds for the name bytes, which stay.
    std::vector<uint8_t> unicodePath;
};

// An empty `replaced` means a file new to the archive. Otherwise it must be a complete entry as
// readOldParts cuts them, because the lengths inside it are used without another check.
EntryFields fieldsFor(const PlannedSource& file, std::span<const uint8_t> replaced) {
    EntryFields fields;
    if (replaced.empty()) {
        fields.name.assign(file.storedPath.begin(), file.storedPath.end());
        fields.nameFlags = isUtf8BeyondAscii(file.storedPath) ? kZipFlagUtf8Name : 0;
        return fields;
    }
    const uint8_t* e = replaced.data();
    const size_t nameLength = le16(e + kZipCentralNameLengthAt);
    const size_t extraLength = le16(e + kZipCentralExtraLengthAt);
    fields.madeBy = le16(e + kZipCentralMadeByAt);
    // The other flag bits describe the old data, such as encryption or a data descriptor, and
    // would be wrong for the newly deflated data.
    fields.nameFlags = le16(e + kZipCentralFlagsAt) & kZipFlagUtf8Name;
    fields.internalAttributes = le16(e + kZipCentralInternalAttributesAt);
    fields.externalAttributes = le32(e + kZipCentralExternalAttributesAt);
    fields.name.assign(e + kZipCentralEntryBytes, e + kZipCentralEntryBytes + nameLength);
    // What is left after the name and the extra field is the comment, since readOldParts ends the
    // span exactly there.
    fields.comment.assign(e + kZipCentralEntryBytes + nameLength + extraLength, replaced.data() + replaced.size());
    const uint8_t* extra = e + kZipCentralEntryBytes + nameLength;
    // `at` never passes `extraLength`, because a field that claims more than is left ends the
    // loop; the unsigned subtractions therefore cannot wrap.
    for (size_t at = 0; extraLength - at >= kZipExtraHeaderBytes;) {
        const size_t size = le16(extra + at + kZipExtraSizeAt);
        if (extraLength - at - kZipExtraHeaderBytes < size) break;
        // Kept where it leaves room for the Zip64 fields in the same extra field.
        if (le16(extra + at) == kZipExtraUnicodePath && kZipExtraHeaderBytes + size <= kZipMasked16 - 32) {
            // The 32 bytes held back cover the longest Zip64 field centralEntryOf writes: a 4-byte
            // header and three 8-byte values, 28 in all. If the field occurs twice, the later one
            // is kept.
            fields.unicodePath.assign(extra + at, extra + at + kZipExtraHeaderBytes + size);
        }
        at += kZipExtraHeaderBytes + size;
    }
    return fields;
}

// A member deflated into the new archive.
struct DeflatedMember {
    // Counted from the start of the new file, any stub in front included.
    uint64_t offset = 0;
    uint32_t crc = 0;
    uint64_t packed_bytes = 0;
    uint64_t size_bytes = 0;
    // Fixed from the planned size before any data is written, because the header's length depends
    // on it. The central entry follows the same choice.
    bool zip64Local = false;
    DosDateTime stamp;
    uint64_t total_bytes = 0;  // header and data
};

// Frees what zlib allocated inside the stream, not the z_stream itself, which is a local variable.
struct DeflateEnd {
    void operator()(z_stream* z) const { deflateEnd(z); }
};

// Writes the local header and the deflated content of `file` at `at`
// (the current position of `to`). A failure of `to` is its own DOS error
// (diskFull); one of the file names the file.
ArchiveStatus writeDeflatedMember(int to, uint64_t at, int sourceDirFd, const PlannedSource& file,
                                  const EntryFields& fields, DeflatedMember& out) {
    const std::string shown = displayName(withDosSeparators(file.name));
    // Opened before anything is written, so a file that cannot be opened adds no bytes to the
    // archive.
    ArchiveResult<SourceFile> source = reopenPlannedSource(sourceDirFd, file);
    if (!source.ok()) return archiveError(shown + ": " + source.error().text(), source.error().code);
    out.offset = at;
    out.stamp = dosDateTimeOf(file.mtime);
    out.zip64Local = file.size_bytes >= kZip64LocalFrom_bytes;
    std::vector<uint8_t> header;
    putLe32(header, kZipLocalHeaderSignature);
    putLe16(header, out.zip64Local ? kZipVersionZip64 : kZipVersionDeflate);
    putLe16(header, fields.nameFlags);
    putLe16(header, kZipMethodDeflate);
    putLe16(header, out.stamp.time);
    putLe16(header, out.stamp.date);
    putLe32(header, 0);  // CRC-32 and sizes, set once the data is written
    // All ones sends readers to the Zip64 field for the sizes. These two stay so for a Zip64
    // member, while zeros are replaced after the data.
    putLe32(header, out.zip64Local ? kZipMasked32 : 0);
    putLe32(header, out.zip64Local ? kZipMasked32 : 0);
    putLe16(header, static_cast<uint16_t>(fields.name.size()));
    putLe16(header, static_cast<uint16_t>((out.zip64Local ? kZipExtraHeaderBytes + kZip64LocalSizesBytes : 0) +
                                          fields.unicodePath.size()));
    append(header, fields.name);
    // The Zip64 field goes first in the extra data; the patch at the end finds its values by that
    // position.
    if (out.zip64Local) {
        putLe16(header, kZipExtraZip64);
        putLe16(header, kZip64LocalSizesBytes);
        putLe64(header, 0);
        putLe64(header, 0);
    }
    append(header, fields.unicodePath);
    if (DosError e = writeAll(to, header); e != DosError::none) return archiveError(e);

    z_stream z{};
    // Negative window bits make zlib write raw Deflate data, without the zlib header and checksum
    // that a ZIP member must not have.
    if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return archiveError(shown + ": not enough memory", DosError::writeFault);
    }
    std::unique_ptr<z_stream, DeflateEnd> ending(&z);
    std::vector<uint8_t> in(kDeflateChunkBytes), packed(kDeflateChunkBytes);
    uLong crc = crc32_z(0, nullptr, 0);
    // Reading nothing means the end of the file and turns the call into Z_FINISH, so an empty file
    // still gets a complete, very short Deflate stream.
    for (;;) {
        ssize_t got = ::read(source->fd.get(), in.data(), in.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const DosError e = dosErrorFromErrno(errno);
            return archiveError(shown + ": " + describeDosError(e), e);
        }
        // Counted before the test below, so leaving the loop early with too many bytes is caught
        // by the size comparison after it.
        out.size_bytes += static_cast<uint64_t>(got);
        // A file that grew since it was planned is not packed half-new.
        if (out.size_bytes > file.size_bytes) break;
        crc = crc32_z(crc, in.data(), static_cast<size_t>(got));
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
        const int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        // A full output buffer may mean that more is waiting, so deflate is called again until it
        // leaves room. Only then is all the input used up and `in` free for the next read.
        do {
            z.next_out = packed.data();
            z.avail_out = static_cast<uInt>(packed.size());
            status = deflate(&z, flush);
            // Z_BUF_ERROR is let through on purpose: it only says there was nothing left to do,
            // which happens when the previous call filled the buffer exactly.
            if (status == Z_STREAM_ERROR) return archiveError(shown + ": deflate failed", DosError::writeFault);
            const size_t n = packed.size() - z.avail_out;
            if (DosError e = writeAll(to, {packed.data(), n}); e != DosError::none) return archiveError(e);
            out.packed_bytes += n;
        } while (z.avail_out == 0);
        if (flush == Z_FINISH) {
            if (status != Z_STREAM_END) return archiveError(shown + ": deflate failed", DosError::writeFault);
            break;
        }
    }
    out.crc = static_cast<uint32_t>(crc);
    // Catches a file that shrank, grew or changed at equal length. The planned checksum has to be
    // a CRC-32 for this to match.
    if (out.size_bytes != file.size_bytes || out.crc != file.checksum) {
        return archiveError(shown + " changed while it was being packed", DosError::accessDenied);
    }
    // All ones is itself the Zip64 marker, so a packed size of exactly 0xFFFFFFFF is refused too.
    // The original size needs no test, as it is below 0xFF000000 here.
    if (!out.zip64Local && out.packed_bytes >= kZipMasked32) return archiveError(shown + ": too large");
    // The CRC-32 and the two sizes, one run of the local header.
    uint8_t sizes[kZipLocalNameLengthAt - kZipLocalCrcAt];
    setLe32(sizes, out.crc);
    setLe32(sizes + (kZipLocalCompressedSizeAt - kZipLocalCrcAt),
            out.zip64Local ? kZipMasked32 : static_cast<uint32_t>(out.packed_bytes));
    setLe32(sizes + (kZipLocalOriginalSizeAt - kZipLocalCrcAt),
            out.zip64Local ? kZipMasked32 : static_cast<uint32_t>(out.size_bytes));
    std::vector<uint8_t> fix(sizes, sizes + sizeof sizes);
    // pwrite leaves the file position at the end of the data, where the next member goes. `to`
    // must not be open with O_APPEND, since Linux would then append these bytes instead.
    if (::pwrite(to, fix.data(), fix.size(), static_cast<off_t>(at + kZipLocalCrcAt)) !=
        static_cast<ssize_t>(fix.size())) {
        return archiveError(dosErrorFromErrno(errno));
    }
    if (out.zip64Local) {
        uint8_t values[kZip64LocalSizesBytes];
        // Original size first, then packed size: the reverse of the order of the 32-bit fields.
        setLe64(values, out.size_bytes);
        setLe64(values + kZip64ValueBytes, out.packed_bytes);
        // Past the fixed header, the name and the field's own 4-byte header. For GAME.EXE that is
        // 30 + 8 + 4, so the values start 42 bytes after `at`.
        const auto where = static_cast<off_t>(at + kZipLocalHeaderBytes + fields.name.size() + kZipExtraHeaderBytes);
        if (::pwrite(to, values, sizeof values, where) != static_cast<ssize_t>(sizeof values)) {
            return archiveError(dosErrorFromErrno(errno));
        }
    }
    // The caller moves its position by this, so it must equal exactly what was appended; the
    // patches above add nothing.
    out.total_bytes = header.size() + out.packed_bytes;
    return {};
}

// Called after the member is written, since only then are its CRC-32 and packed size known.
std::vector<uint8_t> centralEntryOf(const DeflatedMember& m, const EntryFields& fields) {
    // An offset of exactly 0xFFFFFFFF needs Zip64 too, because that value in the 32-bit field
    // means "look in the extra field".
    const bool offset64 = m.offset >= kZipMasked32;
    const bool needs64 = m.zip64Local || offset64;
    std::vector<uint8_t> extra;
    if (needs64) {
        putLe16(extra, kZipExtraZip64);
        // The field holds only values whose 32-bit fields are all ones. A large member far into
        // the archive has 16 + 8 = 24 bytes, a small one past 4 GiB only the 8 of its offset.
        putLe16(extra, static_cast<uint16_t>((m.zip64Local ? kZip64LocalSizesBytes : 0) +
                                             (offset64 ? kZip64ValueBytes : 0)));
        if (m.zip64Local) {
            putLe64(extra, m.size_bytes);
            putLe64(extra, m.packed_bytes);
        }
        if (offset64) putLe64(extra, m.offset);
    }
    append(extra, fields.unicodePath);
    std::vector<uint8_t> entry;
    putLe32(entry, kZipCentralEntrySignature);
    putLe16(entry, fields.madeBy);
    putLe16(entry, needs64 ? kZipVersionZip64 : kZipVersionDeflate);
    putLe16(entry, fields.nameFlags);
    putLe16(entry, kZipMethodDeflate);
    putLe16(entry, m.stamp.time);
    putLe16(entry, m.stamp.date);
    putLe32(entry, m.crc);
    putLe32(entry, m.zip64Local ? kZipMasked32 : static_cast<uint32_t>(m.packed_bytes));
    putLe32(entry, m.zip64Local ? kZipMasked32 : static_cast<uint32_t>(m.size_bytes));
    putLe16(entry, static_cast<uint16_t>(fields.name.size()));
    putLe16(entry, static_cast<uint16_t>(extra.size()));
    putLe16(entry, static_cast<uint16_t>(fields.comment.size()));
    putLe16(entry, 0);  // disk
    putLe16(entry, fields.internalAttributes);
    putLe32(entry, fields.externalAttributes);
    putLe32(entry, offset64 ? kZipMasked32 : static_cast<uint32_t>(m.offset));
    append(entry, fields.name);
    append(entry, extra);
    append(entry, fields.comment);
    return entry;
}

// The end of the directory: Zip64 records when the counts or offsets need
// them, then the end record with the old archive's comment.
std::vector<uint8_t> endRecordsOf(uint64_t entries, uint64_t directoryAt, uint64_t directorySize_bytes,
                                  std::span<const uint8_t> comment) {
    std::vector<uint8_t> out;
    // The limits are inclusive since the all-ones values are markers: 65534 entries still fit the
    // plain record, 65535 do not.
    const bool zip64 = entries >= kZipMasked16 || directoryAt >= kZipMasked32 || directorySize_bytes >= kZipMasked32;
    if (zip64) {
        const uint64_t recordAt = directoryAt + directorySize_bytes;
        putLe32(out, kZip64EndSignature);
        // The record's size leaves out the signature and this field itself: 56 - 12 = 44.
        putLe64(out, kZip64EndBytes - kZip64EndMadeByAt);
        putLe16(out, kZipVersionZip64);
        putLe16(out, kZipVersionZip64);
        putLe32(out, 0);
        putLe32(out, 0);
        putLe64(out, entries);
        putLe64(out, entries);
        putLe64(out, directorySize_bytes);
        putLe64(out, directoryAt);
        putLe32(out, kZip64LocatorSignature);
        putLe32(out, 0);
        // The locator points at the Zip64 record, which starts right where the directory ends.
        putLe64(out, recordAt);
        putLe32(out, 1);
    }
    putLe32(out, kZipEndSignature);
    putLe16(out, 0);
    putLe16(out, 0);
    // One value out of range masks them all, so a reader takes the whole set from the Zip64
    // record, as findDirectory does for each masked field.
    const auto count16 = static_cast<uint16_t>(zip64 ? kZipMasked16 : entries);
    putLe16(out, count16);
    putLe16(out, count16);
    putLe32(out, zip64 ? kZipMasked32 : static_cast<uint32_t>(directorySize_bytes));
    putLe32(out, zip64 ? kZipMasked32 : static_cast<uint32_t>(directoryAt));
    // Fits 16 bits because the comment was read by a 16-bit length; it is empty when there is no
    // old archive.
    putLe16(out, static_cast<uint16_t>(comment.size()));
    append(out, comment);
    return out;
}

}  // namespace

// Sorts indexes rather than entries, so the answer stays in directory order. With offsets 500 and
// 0 and the directory at 900, the ends are 900 and 500. Unused bytes between two members count as
// part of the earlier one.
std::vector<uint64_t> zipMemberEnds(const ZipDirectory& directory) {
    std::vector<size_t> byOffset(directory.entries.size());
    for (size_t i = 0; i < byOffset.size(); ++i) byOffset[i] = i;
    std::sort(byOffset.begin(), byOffset.end(), [&](size_t a, size_t b) {
        return directory.entries[a].localHeaderOffset < directory.entries[b].localHeaderOffset;
    });
    // The member lying last keeps this value, as the loop below only sets those with a successor.
    std::vector<uint64_t> ends(directory.entries.size(), directory.directoryOffset);
    for (size_t k = 0; k + 1 < byOffset.size(); ++k) {
        ends[byOffset[k]] = directory.entries[byOffset[k + 1]].localHeaderOffset;
    }
    return ends;
}

// Tries the cheapest change first: overwrite a Zip64 offset, else overwrite the 32-bit one, else
// rebuild the extra field. The first two keep the entry's length.
std::optional<std::vector<uint8_t>> zipCentralEntryAt(std::span<const uint8_t> stored, uint64_t offset) {
    if (stored.size() < kZipCentralEntryBytes) return std::nullopt;
    std::vector<uint8_t> entry(stored.begin(), stored.end());
    const size_t nameLength = le16(entry, kZipCentralNameLengthAt);
    const size_t extraLength = le16(entry, kZipCentralExtraLengthAt);
    if (entry.size() < kZipCentralEntryBytes + nameLength + extraLength) return std::nullopt;
    // The Zip64 field holds, in this order, the values whose 32-bit fields
    // are all ones: the original size, the packed size, the offset.
    const size_t offsetInField = (le32(entry, kZipCentralOriginalSizeAt) == kZipMasked32 ? kZip64ValueBytes : 0) +
                                 (le32(entry, kZipCentralCompressedSizeAt) == kZipMasked32 ? kZip64ValueBytes : 0);
    const size_t extraAt = kZipCentralEntryBytes + nameLength;
    std::optional<size_t> zip64At;  // of the field's header, in `entry`
    for (size_t at = 0; extraLength - at >= kZipExtraHeaderBytes;) {
        const size_t size = le16(entry, extraAt + at + kZipExtraSizeAt);
        if (extraLength - at - kZipExtraHeaderBytes < size) break;
        if (le16(entry, extraAt + at) == kZipExtraZip64) {
            zip64At = extraAt + at;
            break;
        }
        at += kZipExtraHeaderBytes + size;
    }
    const size_t zip64Size = zip64At ? le16(entry, *zip64At + kZipExtraSizeAt) : 0;
    // An offset already in the Zip64 field stays there even if the new one would fit 32 bits. With
    // both sizes masked as well, it is the third value, 16 bytes into the field.
    if (le32(entry, kZipCentralLocalHeaderOffsetAt) == kZipMasked32) {
        if (!zip64At || zip64Size < offsetInField + kZip64ValueBytes) return std::nullopt;
        setLe64(entry.data() + *zip64At + kZipExtraHeaderBytes + offsetInField, offset);
        return entry;
    }
    if (offset < kZipMasked32) {
        setLe32(entry.data() + kZipCentralLocalHeaderOffsetAt, static_cast<uint32_t>(offset));
        return entry;
    }
    // The offset no longer fits: it goes into the Zip64 field, after the
    // sizes it already holds.
    if (offsetInField != 0 && (!zip64At || zip64Size < offsetInField)) return std::nullopt;
    std::vector<uint8_t> extra;
    putLe16(extra, kZipExtraZip64);
    putLe16(extra, static_cast<uint16_t>(offsetInField + kZip64ValueBytes));
    // Only the sizes that the masked fields call for are taken; whatever else the old field held
    // is dropped.
    if (zip64At) {
        const auto values = entry.begin() + static_cast<std::ptrdiff_t>(*zip64At + kZipExtraHeaderBytes);
        extra.insert(extra.end(), values, values + static_cast<std::ptrdiff_t>(offsetInField));
    }
    putLe64(extra, offset);
    // Copies the other extra fields in their order, skipping the Zip64 field just rebuilt. Each
    // turn moves on by at least a field header or to the end, so the loop finishes.
    for (size_t at = 0; at < extraLength;) {
        const size_t fieldAt = extraAt + at;
        size_t end = extraAt + extraLength;  // padding, or a field cut short: kept as it is
        if (extraLength - at >= kZipExtraHeaderBytes) {
            const size_t size = le16(entry, fieldAt + kZipExtraSizeAt);
            if (extraLength - at - kZipExtraHeaderBytes >= size) end = fieldAt + kZipExtraHeaderBytes + size;
        }
        if (!zip64At || fieldAt != *zip64At) extra.insert(extra.end(), entry.begin() + fieldAt, entry.begin() + end);
        at = end - extraAt;
    }
    // The length field has 16 bits; a larger extra field would be cut off in it and shift
    // everything behind.
    if (extra.size() > kZipMasked16) return std::nullopt;
    std::vector<uint8_t> moved(entry.begin(), entry.begin() + extraAt);
    // Raises the version a reader needs to the one for Zip64, but never lowers a higher one.
    setLe16(moved.data() + kZipCentralVersionNeededAt,
            std::max<uint16_t>(le16(moved, kZipCentralVersionNeededAt), kZipVersionZip64));
    setLe16(moved.data() + kZipCentralExtraLengthAt, static_cast<uint16_t>(extra.size()));
    setLe32(moved.data() + kZipCentralLocalHeaderOffsetAt, kZipMasked32);
    append(moved, extra);
    moved.insert(moved.end(), entry.begin() + extraAt + extraLength, entry.end());
    return moved;
}

// When a member has no `file`, its `oldIndex` must be set, and any `oldIndex` requires `old`.
ArchiveStatus writeZipArchive(int to, const std::optional<ZipOldArchive>& old, int sourceDirFd,
                              const std::vector<ZipNewMember>& members) {
    OldParts parts;
    uint64_t prefix = 0;
    if (old) {
        if (DosError e = readOldParts(*old, parts); e != DosError::none) {
            return archiveError("the old archive cannot be read again - " + describeDosError(e), e);
        }
        prefix = old->directory->prefix_bytes;
    }
    FileRangeRun run(old ? old->fd : -1, to);
    // Where the next member starts in the new file; it has to grow by exactly the bytes each
    // member takes.
    uint64_t position = 0;
    if (old) {
        // Old offsets count from behind the prefix, new ones from the start of the file. With a
        // 100-byte stub and the first member at 0, bytes 0 to 99 are copied and that member's new
        // offset is 100.
        position = prefix + old->directory->firstMemberOffset();
        if (ArchiveStatus copied = run.add(0, position); !copied.ok()) return copied;
    }
    std::vector<uint8_t> directory;
    for (const ZipNewMember& member : members) {
        if (member.file == nullptr) {
            const size_t i = *member.oldIndex;
            const ZipCentralEntry& e = old->directory->entries[i];
            std::optional<std::vector<uint8_t>> entry = zipCentralEntryAt(parts.entries[i], position);
            if (!entry) return archiveError("too large to keep every member where the format can find it");
            append(directory, *entry);
            // Runs to the next member rather than using the packed size, so a data descriptor is
            // copied along.
            const uint64_t length = parts.ends[i] - e.localHeaderOffset;
            if (ArchiveStatus copied = run.add(prefix + e.localHeaderOffset, length); !copied.ok()) return copied;
            position += length;
            continue;
        }
        // Copied ranges must be in `to` before the header is written straight to it, or the bytes
        // would land out of order.
        if (ArchiveStatus copied = run.flush(); !copied.ok()) return copied;
        std::span<const uint8_t> replaced;
        // Only the old entry's description is used; the replaced member's data is not copied.
        if (member.oldIndex) replaced = parts.entries[*member.oldIndex];
        const EntryFields fields = fieldsFor(*member.file, replaced);
        DeflatedMember written;
        if (ArchiveStatus deflated = writeDeflatedMember(to, position, sourceDirFd, *member.file, fields, written);
            !deflated.ok()) {
            return deflated;
        }
        append(directory, centralEntryOf(written, fields));
        position += written.total_bytes;
    }
    if (ArchiveStatus copied = run.flush(); !copied.ok()) return copied;
    // `position` now stands at the end of the last member, which is where the directory begins.
    std::vector<uint8_t> tail = endRecordsOf(members.size(), position, directory.size(), parts.comment);
    if (DosError e = writeAll(to, directory); e != DosError::none) return archiveError(e);
    if (DosError e = writeAll(to, tail); e != DosError::none) return archiveError(e);
    return {};
}

}  // namespace qlb
