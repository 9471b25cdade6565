// Reduce (methods 2 to 5): bytes coded against a "follower set" of up to
// 63 likely successors of the byte before, and on top of that a run scheme
// where DLE (144) introduces a length and distance; the compression factor
// says how many bits of the length byte belong to the distance.
#include <array>

#include "platform/archivers/codecs/zip_legacy_decoding.h"

namespace qlb {

namespace {

constexpr uint8_t kDle = 144;
constexpr unsigned kFollowerCountBits = 6;
constexpr size_t kLargestFollowerSet = (size_t{1} << kFollowerCountBits) - 1;
constexpr uint32_t kShortestMatch = 3;

struct FollowerSets {
    std::array<std::array<uint8_t, kLargestFollowerSet>, 256> followers{};
    std::array<uint8_t, 256> count{};
};

// The bits of an index into a set of `count` followers: enough for count-1,
// and at least one.
unsigned indexBits(unsigned count) {
    unsigned bits = 1;
    while ((1u << bits) < count) ++bits;
    return bits;
}

// The sets are stored from byte 255 down to byte 0.
bool readFollowerSets(LsbBitReader& bits, FollowerSets& sets) {
    for (int byte = 255; byte >= 0; --byte) {
        uint32_t count = 0;
        if (!bits.read(kFollowerCountBits, count)) return false;
        sets.count[static_cast<size_t>(byte)] = static_cast<uint8_t>(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t follower = 0;
            if (!bits.read(8, follower)) return false;
            sets.followers[static_cast<size_t>(byte)][i] = static_cast<uint8_t>(follower);
        }
    }
    return true;
}

}  // namespace

ArchiveStatus unreduce(unsigned factor, StoredBytes& compressed, LegacyOutputWindow& out) {
    LsbBitReader bits(compressed);
    FollowerSets sets;
    if (!readFollowerSets(bits, sets)) return damagedStream();
    const uint32_t lengthMask = 0xFFu >> factor;
    enum class State { literal, afterDle, lengthByte, distanceByte } state = State::literal;
    uint8_t last = 0;
    uint32_t lengthAndDistance = 0;
    uint32_t length = 0;
    while (!out.full()) {
        uint32_t value = 0;
        unsigned count = sets.count[last];
        if (count == 0) {
            if (!bits.read(8, value)) return damagedStream();
        } else {
            uint32_t literal = 0;
            if (!bits.read(1, literal)) return damagedStream();
            if (literal != 0) {
                if (!bits.read(8, value)) return damagedStream();
            } else {
                uint32_t index = 0;
                if (!bits.read(indexBits(count), index) || index >= count) return damagedStream();
                value = sets.followers[last][index];
            }
        }
        last = static_cast<uint8_t>(value);
        bool written = true;
        switch (state) {
            case State::literal:
                if (last == kDle) state = State::afterDle;
                else written = out.put(last);
                break;
            case State::afterDle:
                if (last == 0) {
                    // DLE 0 is DLE itself.
                    written = out.put(kDle);
                    state = State::literal;
                } else {
                    lengthAndDistance = last;
                    length = last & lengthMask;
                    state = length == lengthMask ? State::lengthByte : State::distanceByte;
                }
                break;
            case State::lengthByte:
                length += last;
                state = State::distanceByte;
                break;
            case State::distanceByte: {
                uint32_t distance = ((lengthAndDistance >> (8 - factor)) << 8) + last + 1;
                written = out.copyBack(distance, length + kShortestMatch);
                state = State::literal;
                break;
            }
        }
        if (!written) return out.outputError();
    }
    return {};
}

}  // namespace qlb
