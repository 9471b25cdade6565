// Decoders for the compression methods of PKZIP 0.9x and 1.x that libzip
// cannot read: Shrink (1), Reduce with factors 1 to 4 (2-5) and Implode (6).
// Pure functions over the stored bytes of one member; the caller supplies
// where the bytes go. A damaged stream is an error, never a read or write
// outside the buffers or an endless loop, and no more than the declared size
// is ever produced.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/archivers/codecs/zip_stored_input.h"
#include "platform/archivers/common/archive_error.h"

namespace qlb {

inline constexpr int32_t kZipMethodShrink = 1;
inline constexpr int32_t kZipMethodReduce1 = 2;
inline constexpr int32_t kZipMethodReduce4 = 5;
inline constexpr int32_t kZipMethodImplode = 6;

// General purpose flag bits as PKZIP 1.x sets them.
inline constexpr uint16_t kZipFlagEncrypted = 0x0001;
inline constexpr uint16_t kZipFlagImplode8kWindow = 0x0002;
inline constexpr uint16_t kZipFlagImplodeLiteralTree = 0x0004;

// True for Shrink, Reduce 1-4 and Implode.
bool isLegacyZipMethod(int32_t method);

// What a decoder handed to its output.
struct LegacyDecoded {
    uint64_t size_bytes = 0;  // bytes handed to the output
    uint32_t crc = 0;         // their CRC-32
};
// A stream that fails comes back as the output's own error when the output
// refused the bytes, accessDenied for a method or an encryption not read
// here, and invalidData for damage ("data error, member damaged").
using LegacyDecodeResult = ArchiveResult<LegacyDecoded>;

// Receives the decoded bytes in order, in pieces of up to 64 KiB; an error
// stops the decoding and is what the decoder returns.
using LegacyOutput = std::function<ArchiveStatus(std::span<const uint8_t> bytes)>;

// What every decoder says of a stream no sound one would be, or one that
// ends before its data does.
ArchiveError damagedStream();

// Hands decoded bytes on to a LegacyOutput, counting them and summing their
// CRC-32, and keeps what the output refused with: what every decoder
// reports of its output.
class LegacyOutputTally {
public:
    // Borrows `out`, which must outlive the tally.
    explicit LegacyOutputTally(const LegacyOutput& out) : out_(out) {}

    // False when the output refused the bytes; they count as handed over.
    bool pass(std::span<const uint8_t> bytes);

    uint64_t passed() const { return passed_; }
    uint32_t crc() const { return crc_; }
    // Why the output refused the bytes, once pass() returned false.
    const ArchiveError& outputError() const { return outputError_; }

private:
    const LegacyOutput& out_;
    uint64_t passed_ = 0;
    uint32_t crc_ = 0;
    ArchiveError outputError_;
};

// Decodes one member stored with `method` and general purpose `flags`
// (Implode reads its window size and tree count from them) until
// `uncompressed_bytes` have been produced. Running out of input first, or
// codes that cannot occur in a sound stream, is damage; the caller checks
// the CRC-32 against the archive's.
LegacyDecodeResult decodeLegacyZipMember(int32_t method, uint16_t flags, std::span<const uint8_t> compressed,
                                         uint64_t uncompressed_bytes, const LegacyOutput& out);
// The same with the stored bytes pulled from `compressed` as they are
// needed; a read that fails is damage too (the caller knows its input and
// can say more).
LegacyDecodeResult decodeLegacyZipMember(int32_t method, uint16_t flags, const StoredInput& compressed,
                                         uint64_t uncompressed_bytes, const LegacyOutput& out);

}  // namespace qlb
