#include "platform/archivers/lzh/macbinary_header.h"

#include <algorithm>
#include <cstring>

namespace qlb {

namespace {

constexpr size_t kVersionAt = 0x00;
constexpr size_t kNameLengthAt = 0x01;
constexpr size_t kNameAt = 0x02;
constexpr size_t kNameFieldBytes = 63;
constexpr size_t kZeroFillAt = 0x4A;
constexpr size_t kCompatibilityZeroAt = 0x52;
constexpr size_t kDataForkAt = 0x53;
constexpr size_t kResourceForkAt = 0x57;
constexpr size_t kModifiedAt = 0x5F;
constexpr size_t kCommentLengthAt = 0x63;
// Each fork is padded to a whole number of these.
constexpr uint64_t kForkBlockBytes = 128;
// Seconds from the Macintosh epoch (1904) to the Unix one (1970).
constexpr uint32_t kMacEpochOffset = 2082844800u;
// The Mac keeps local time, the member UTC: they differ by a time zone.
constexpr uint32_t kLargestZoneOffset = 14 * 60 * 60;

uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

bool allZero(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

std::optional<uint64_t> macBinaryPayloadSize(std::span<const uint8_t, kMacBinaryHeaderBytes> h,
                                             std::string_view memberName, uint64_t memberLength,
                                             uint32_t memberTime) {
    // Version byte and the two bytes kept zero for compatibility; the Finder
    // comment length and the MacBinary II fields, which MacLHA leaves unused.
    if (h[kVersionAt] != 0 || h[kZeroFillAt] != 0 || h[kCompatibilityZeroAt] != 0) return std::nullopt;
    if (!allZero(h.subspan(kCommentLengthAt))) return std::nullopt;

    size_t nameLength = h[kNameLengthAt];
    if (nameLength > kNameFieldBytes || nameLength != memberName.size()) return std::nullopt;
    if (std::memcmp(&h[kNameAt], memberName.data(), nameLength) != 0) return std::nullopt;
    if (!allZero(h.subspan(kNameAt + nameLength, kNameFieldBytes - nameLength))) return std::nullopt;

    uint64_t dataFork = be32(&h[kDataForkAt]);
    uint64_t resourceFork = be32(&h[kResourceForkAt]);
    uint64_t wrapped = (dataFork + resourceFork + kMacBinaryHeaderBytes + kForkBlockBytes - 1) & ~(kForkBlockBytes - 1);
    if (wrapped != memberLength) return std::nullopt;

    uint32_t modified = be32(&h[kModifiedAt]);
    if (modified < kMacEpochOffset) return std::nullopt;
    uint32_t unixTime = modified - kMacEpochOffset;
    uint32_t difference = unixTime > memberTime ? unixTime - memberTime : memberTime - unixTime;
    if (difference > kLargestZoneOffset) return std::nullopt;

    return dataFork > 0 ? dataFork : resourceFork;
}

}  // namespace qlb
