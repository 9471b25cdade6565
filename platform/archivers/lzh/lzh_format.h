// The LZH member header as LHA lays it out, at each of its levels: where
// the fields lie, the extended header types, the OS ids and the method
// names. All fields are little-endian. Levels 0 and 1 start with a one-byte
// size and a checksum, level 2 with a two-byte size, level 3 with the word
// size 4; from the method on the first 22 bytes are alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/archivers/codecs/lh5_method_names.h"

namespace qlb {

// Every level.
inline constexpr size_t kLzhMethodAt = 2;
inline constexpr size_t kLzhMethodBytes = 5;
inline constexpr size_t kLzhPackedSizeAt = 7;
inline constexpr size_t kLzhOriginalSizeAt = 11;
inline constexpr size_t kLzhTimeAt = 15;       // DOS date and time at levels 0 and 1, Unix time at 2 and 3
inline constexpr size_t kLzhAttributeAt = 19;  // the DOS attribute at levels 0 and 1
inline constexpr size_t kLzhLevelAt = 20;
// What is read of a header before its level is known.
inline constexpr size_t kLzhCommonHeaderBytes = 22;

// Levels 0 and 1: the size byte counts the header without its first two
// bytes, and the checksum is the sum of those bytes.
inline constexpr size_t kLzhH01SizeAt = 0;
inline constexpr size_t kLzhH01SumAt = 1;
inline constexpr size_t kLzhH01NameLengthAt = 21;
inline constexpr size_t kLzhH01NameAt = 22;
// Behind the name: the CRC-16 of the data; level 1 adds the OS id and the
// size of the first extended header.
inline constexpr size_t kLzhH01CrcAfterName = 0;
inline constexpr size_t kLzhH1OsIdAfterName = 2;
// The headers' bytes besides the name.
inline constexpr size_t kLzhH0FixedBytes = 24;
inline constexpr size_t kLzhH1FixedBytes = 27;

// Levels 2 and 3.
inline constexpr size_t kLzhH23CrcAt = 21;
inline constexpr size_t kLzhH23OsIdAt = 23;
// Level 2: the size of the whole header, extended headers included.
inline constexpr size_t kLzhH2SizeAt = 0;
inline constexpr size_t kLzhH2SizeBytes = 2;
inline constexpr size_t kLzhH2FirstExtensionSizeAt = 24;
inline constexpr size_t kLzhH2FixedBytes = 26;
// Level 3: sizes are 4 bytes wide, the header's own at 24.
inline constexpr size_t kLzhH3WordSizeAt = 0;
inline constexpr uint16_t kLzhH3WordSize = 4;
inline constexpr size_t kLzhH3SizeAt = 24;
inline constexpr size_t kLzhH3FirstExtensionSizeAt = 28;
inline constexpr size_t kLzhH3FixedBytes = 32;

// Extended headers (levels 1 to 3): the type byte, the data, then the size
// of the next one (2 bytes wide, kLzhH3WordSize at level 3), counting all
// three.
inline constexpr size_t kLzhExtensionSizeBytes = 2;
inline constexpr uint8_t kLzhExtCommon = 0x00;  // the CRC-16 of the header (level 2 and 3)
inline constexpr uint8_t kLzhExtFileName = 0x01;
inline constexpr uint8_t kLzhExtDirectory = 0x02;  // components each ended by kLzhPathSeparator
inline constexpr uint8_t kLzhExtDosAttribute = 0x40;
inline constexpr uint8_t kLzhExtWindowsTimes = 0x41;
inline constexpr uint8_t kLzhExtLargeSizes = 0x42;  // 64-bit packed and original sizes
inline constexpr size_t kLzhLargeOriginalSizeAt = 8;
inline constexpr size_t kLzhLargeSizesBytes = 16;
inline constexpr uint8_t kLzhExtCodePage = 0x46;  // the names' Windows code page, 4 bytes
inline constexpr size_t kLzhCodePageBytes = 4;
inline constexpr uint8_t kLzhExtUnixPermission = 0x50;
inline constexpr uint8_t kLzhExtUnixTime = 0x54;
inline constexpr char kLzhPathSeparator = static_cast<char>(0xFF);

// The OS that wrote the member.
inline constexpr uint8_t kLzhOsMsDos = 'M';
inline constexpr uint8_t kLzhOsUnix = 'U';
inline constexpr uint8_t kLzhOsOs9_68k = 'K';  // counts a level 2 header without its size field

// Methods besides the LH5 family: stored, a directory, and the stored
// methods of LArc and PMarc.
inline constexpr char kLzhMethodStored[] = "-lh0-";
inline constexpr char kLzhMethodDirectory[] = "-lhd-";
inline constexpr char kLzhMethodLarcStored[] = "-lz4-";
inline constexpr char kLzhMethodPmarcStored[] = "-pm0-";

}  // namespace qlb
