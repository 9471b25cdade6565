// The ZIP format's records as PKWARE's APPNOTE lays them out: signatures,
// fixed sizes and the offsets of the fields inside each record, all fields
// little-endian. Every record is read and written through these names.
// The method numbers and flag bits that the decoders need are the codecs'
// own (zip_legacy_methods.h) and are used from there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/archivers/codecs/zip_legacy_methods.h"

namespace qlb {

// Signatures: "PK" and two bytes that say which record follows.
inline constexpr size_t kZipSignatureBytes = 4;
inline constexpr uint32_t kZipLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t kZipCentralEntrySignature = 0x02014b50;
inline constexpr uint32_t kZipEndSignature = 0x06054b50;
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr uint32_t kZipDataDescriptorSignature = 0x08074b50;
// PKWARE's strong encryption puts this record before an encrypted directory.
inline constexpr uint32_t kZipArchiveExtraDataSignature = 0x08064b50;

// Local file header: these bytes, then the name and the extra field, then
// the member's data.
inline constexpr size_t kZipLocalHeaderBytes = 30;
inline constexpr size_t kZipLocalVersionNeededAt = 4;
inline constexpr size_t kZipLocalFlagsAt = 6;
inline constexpr size_t kZipLocalMethodAt = 8;
inline constexpr size_t kZipLocalTimeAt = 10;
inline constexpr size_t kZipLocalDateAt = 12;
inline constexpr size_t kZipLocalCrcAt = 14;
inline constexpr size_t kZipLocalCompressedSizeAt = 18;
inline constexpr size_t kZipLocalOriginalSizeAt = 22;
inline constexpr size_t kZipLocalNameLengthAt = 26;
inline constexpr size_t kZipLocalExtraLengthAt = 28;

// Central directory entry: these bytes, then the name, the extra field
// and the comment.
inline constexpr size_t kZipCentralEntryBytes = 46;
inline constexpr size_t kZipCentralMadeByAt = 4;
inline constexpr size_t kZipCentralVersionNeededAt = 6;
inline constexpr size_t kZipCentralFlagsAt = 8;
inline constexpr size_t kZipCentralMethodAt = 10;
inline constexpr size_t kZipCentralTimeAt = 12;
inline constexpr size_t kZipCentralDateAt = 14;
inline constexpr size_t kZipCentralCrcAt = 16;
inline constexpr size_t kZipCentralCompressedSizeAt = 20;
inline constexpr size_t kZipCentralOriginalSizeAt = 24;
inline constexpr size_t kZipCentralNameLengthAt = 28;
inline constexpr size_t kZipCentralExtraLengthAt = 30;
inline constexpr size_t kZipCentralCommentLengthAt = 32;
inline constexpr size_t kZipCentralDiskAt = 34;
inline constexpr size_t kZipCentralInternalAttributesAt = 36;
inline constexpr size_t kZipCentralExternalAttributesAt = 38;
inline constexpr size_t kZipCentralLocalHeaderOffsetAt = 42;

// End of central directory record: these bytes, then the archive's comment.
inline constexpr size_t kZipEndBytes = 22;
inline constexpr size_t kZipEndDiskAt = 4;
inline constexpr size_t kZipEndDirectoryDiskAt = 6;
inline constexpr size_t kZipEndEntriesOnDiskAt = 8;
inline constexpr size_t kZipEndEntriesAt = 10;
inline constexpr size_t kZipEndDirectorySizeAt = 12;
inline constexpr size_t kZipEndDirectoryOffsetAt = 16;
inline constexpr size_t kZipEndCommentLengthAt = 20;
inline constexpr size_t kZipLongestComment = 0xFFFF;

// Zip64 end of central directory record, as version 1 of it has it. Its
// size field counts the record after the signature and the field itself.
inline constexpr size_t kZip64EndBytes = 56;
inline constexpr size_t kZip64EndRecordSizeAt = 4;
inline constexpr size_t kZip64EndMadeByAt = 12;
inline constexpr size_t kZip64EndVersionNeededAt = 14;
inline constexpr size_t kZip64EndDiskAt = 16;
inline constexpr size_t kZip64EndDirectoryDiskAt = 20;
inline constexpr size_t kZip64EndEntriesOnDiskAt = 24;
inline constexpr size_t kZip64EndEntriesAt = 32;
inline constexpr size_t kZip64EndDirectorySizeAt = 40;
inline constexpr size_t kZip64EndDirectoryOffsetAt = 48;

// Zip64 end of central directory locator, right before the end record.
inline constexpr size_t kZip64LocatorBytes = 20;
inline constexpr size_t kZip64LocatorEndDiskAt = 4;
inline constexpr size_t kZip64LocatorEndOffsetAt = 8;
inline constexpr size_t kZip64LocatorDisksAt = 16;

// A field of all ones says that the value is in the Zip64 record or the
// Zip64 extra field.
inline constexpr uint32_t kZipMasked32 = 0xFFFFFFFF;
inline constexpr uint16_t kZipMasked16 = 0xFFFF;

// Extra fields: an id and the size of the data that follows, 2 bytes each.
inline constexpr size_t kZipExtraHeaderBytes = 4;
inline constexpr size_t kZipExtraSizeAt = 2;
inline constexpr uint16_t kZipExtraZip64 = 0x0001;
inline constexpr uint16_t kZipExtraExtendedTimestamp = 0x5455;  // "UT"
inline constexpr uint16_t kZipExtraInfoZipUnix = 0x7875;        // "ux": owner and group
inline constexpr uint16_t kZipExtraUnicodePath = 0x7075;        // "up"
// One value of the Zip64 extra field.
inline constexpr size_t kZip64ValueBytes = 8;

// General purpose flag bits besides the codecs' own.
inline constexpr uint16_t kZipFlagDataDescriptor = 1 << 3;
inline constexpr uint16_t kZipFlagUtf8Name = 1 << 11;

// Compression methods besides the PKZIP 1.x ones of the codecs.
inline constexpr int32_t kZipMethodDeflate = 8;
inline constexpr int32_t kZipMethodDeflate64 = 9;
inline constexpr int32_t kZipMethodLzma = 14;
inline constexpr int32_t kZipMethodZstd = 93;
inline constexpr int32_t kZipMethodXz = 95;

// Version needed to extract, in tenths: Deflate, Zip64 records, and the
// central directory encryption of version 6.2.
inline constexpr uint16_t kZipVersionDeflate = 20;
inline constexpr uint16_t kZipVersionZip64 = 45;
inline constexpr uint16_t kZipVersionDirectoryEncryption = 62;

}  // namespace qlb
