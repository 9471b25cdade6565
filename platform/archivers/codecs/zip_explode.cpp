// Implode (method 6): a sliding dictionary of 4 or 8 KiB whose lengths and
// distances (and, with three trees, the literal bytes) are coded with
// Shannon-Fano trees stored at the start of the member.
#include <algorithm>
#include <array>

#include "platform/archivers/codecs/zip_legacy_decoding.h"

namespace qlb {

namespace {

constexpr unsigned kLongestCode = 16;
constexpr unsigned kLiteralSymbols = 256;
constexpr unsigned kLengthSymbols = 64;
constexpr unsigned kDistanceSymbols = 64;
constexpr uint32_t kLongLength = 63;  // the length code followed by a byte more

// Codes of one length are consecutive; a code's bits come first bit first.
class ShannonFanoTree {
public:
    // Reads a tree of `symbolCount` values stored as runs of bit lengths:
    // a byte with the number of run bytes less one, then per run the count
    // less one (high nibble) and the length less one (low nibble).
    bool read(LsbBitReader& bits, unsigned symbolCount) {
        uint32_t runBytes = 0;
        if (!bits.read(8, runBytes)) return false;
        std::array<uint8_t, kLiteralSymbols> lengths{};
        unsigned filled = 0;
        for (uint32_t i = 0; i <= runBytes; ++i) {
            uint32_t run = 0;
            if (!bits.read(8, run)) return false;
            unsigned count = (run >> 4) + 1;
            if (filled + count > symbolCount) return false;
            for (unsigned k = 0; k < count; ++k) lengths[filled++] = static_cast<uint8_t>((run & 0x0F) + 1);
        }
        if (filled != symbolCount) return false;
        return build(std::span<const uint8_t>(lengths.data(), symbolCount));
    }

    // The next symbol, or -1 for a code not in the tree or the end of data.
    int decode(LsbBitReader& bits) const {
        uint32_t code = 0;
        for (unsigned length = 1; length <= kLongestCode; ++length) {
            uint32_t bit = 0;
            if (!bits.read(1, bit)) return -1;
            code = (code << 1) | bit;
            if (code >= first_[length] && code - first_[length] < count_[length]) {
                return symbols_[start_[length] + (code - first_[length])];
            }
        }
        return -1;
    }

private:
    // PKZIP gives the longest codes the lowest values: going from the last
    // symbol of the longest length up to the first of the shortest, each
    // code is the one before plus one unit of its length. A set of lengths
    // that overflows 16 bits or breaks a code's prefix is refused.
    bool build(std::span<const uint8_t> lengths) {
        std::array<uint16_t, kLiteralSymbols> order{};
        for (size_t i = 0; i < lengths.size(); ++i) order[i] = static_cast<uint16_t>(i);
        std::stable_sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(lengths.size()),
                         [&](uint16_t a, uint16_t b) { return lengths[a] < lengths[b]; });
        count_.fill(0);
        first_.fill(0);
        unsigned position = 0;
        for (unsigned length = 1; length <= kLongestCode; ++length) {
            start_[length] = static_cast<uint16_t>(position);
            for (size_t i = 0; i < lengths.size(); ++i) position += lengths[i] == length ? 1 : 0;
        }
        uint32_t code = 0;
        uint32_t increment = 0;
        unsigned lastLength = 0;
        for (size_t i = lengths.size(); i-- > 0;) {
            unsigned length = lengths[order[i]];
            code += increment;
            if (length != lastLength) {
                lastLength = length;
                increment = uint32_t{1} << (kLongestCode - length);
                if (code % increment != 0) return false;
                first_[length] = code >> (kLongestCode - length);
            }
            if (code >= (uint32_t{1} << kLongestCode)) return false;
            uint32_t value = code >> (kLongestCode - length);
            symbols_[start_[length] + (value - first_[length])] = order[i];
            ++count_[length];
        }
        return true;
    }

    std::array<uint32_t, kLongestCode + 1> first_{};
    std::array<uint32_t, kLongestCode + 1> count_{};
    std::array<uint16_t, kLongestCode + 1> start_{};
    std::array<uint16_t, kLiteralSymbols> symbols_{};
};

}  // namespace

ArchiveStatus explode(bool window8k, bool literalTree, StoredBytes& compressed, LegacyOutputWindow& out) {
    LsbBitReader bits(compressed);
    ShannonFanoTree literals;
    ShannonFanoTree lengths;
    ShannonFanoTree distances;
    if ((literalTree && !literals.read(bits, kLiteralSymbols)) || !lengths.read(bits, kLengthSymbols) ||
        !distances.read(bits, kDistanceSymbols)) {
        return damagedStream();
    }
    const uint32_t shortestMatch = literalTree ? 3 : 2;
    const unsigned lowDistanceBits = window8k ? 7 : 6;
    while (!out.full()) {
        uint32_t isLiteral = 0;
        if (!bits.read(1, isLiteral)) return damagedStream();
        if (isLiteral != 0) {
            uint32_t byte = 0;
            if (literalTree) {
                int symbol = literals.decode(bits);
                if (symbol < 0) return damagedStream();
                byte = static_cast<uint32_t>(symbol);
            } else if (!bits.read(8, byte)) {
                return damagedStream();
            }
            if (!out.put(static_cast<uint8_t>(byte))) return out.outputError();
            continue;
        }
        uint32_t lowDistance = 0;
        if (!bits.read(lowDistanceBits, lowDistance)) return damagedStream();
        int highDistance = distances.decode(bits);
        int lengthCode = lengths.decode(bits);
        if (highDistance < 0 || lengthCode < 0) return damagedStream();
        uint32_t length = static_cast<uint32_t>(lengthCode) + shortestMatch;
        if (static_cast<uint32_t>(lengthCode) == kLongLength) {
            uint32_t more = 0;
            if (!bits.read(8, more)) return damagedStream();
            length += more;
        }
        uint32_t distance = ((static_cast<uint32_t>(highDistance) << lowDistanceBits) | lowDistance) + 1;
        if (!out.copyBack(distance, length)) return out.outputError();
    }
    return {};
}

}  // namespace qlb
