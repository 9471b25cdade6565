#include "platform/archivers/codecs/zip_inflate64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

namespace qlb {

namespace {

constexpr size_t kWindowBytes = 64 * 1024;
constexpr size_t kLongestMatch = 3 + 0xFFFF;  // length code 285
// Output gathers this much behind the window before it goes out.
constexpr size_t kFlushBytes = 256 * 1024;
constexpr unsigned kMaxDeflateCodeBits = 15;
constexpr size_t kLiteralLengthCodes = 288;
constexpr size_t kDistanceCodes = 32;
constexpr size_t kCodeLengthCodes = 19;
constexpr uint16_t kEndOfBlock = 256;
// Zero bytes supplied past the end of the data before it counts as cut
// short: a few are read ahead by the bit buffer in any sound stream.
constexpr unsigned kMostPaddingBytes = 16;

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<uint32_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153};
constexpr std::array<uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2, 3,  3,  4,  4,  5,  5,  6,  6,
                                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<uint8_t, kCodeLengthCodes> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

// Bits lowest first, as Deflate packs them, read ahead up to 64 at a time.
class Bits {
public:
    explicit Bits(StoredBytes& in) : in_(in) {}

    // At least 57 bits in the buffer (zeros past the end of the data).
    void fill() {
        while (count_ <= 56) {
            if (chunk_.empty()) {
                chunk_ = in_.ahead();
                in_.take(chunk_.size());
                if (chunk_.empty()) {
                    ++padding_;
                    count_ += 8;
                    continue;
                }
            }
            const size_t n = std::min<size_t>(chunk_.size(), (64 - count_) / 8);
            for (size_t i = 0; i < n; ++i) {
                buffer_ |= uint64_t{chunk_[i]} << count_;
                count_ += 8;
            }
            chunk_ = chunk_.subspan(n);
        }
    }
    uint32_t peek(unsigned n) const { return static_cast<uint32_t>(buffer_ & ((uint64_t{1} << n) - 1)); }
    void drop(unsigned n) {
        buffer_ >>= n;
        count_ -= n;
    }
    uint32_t take(unsigned n) {
        if (count_ < n) fill();
        const uint32_t v = peek(n);
        drop(n);
        return v;
    }
    void alignToByte() { drop(count_ % 8); }
    // More zero bytes were used than the data had: it was cut short.
    bool overrun() const { return padding_ > kMostPaddingBytes || uint64_t{padding_} * 8 > count_; }
    bool hopeless() const { return padding_ > kMostPaddingBytes; }
    unsigned count() const { return count_; }

private:
    StoredBytes& in_;
    std::span<const uint8_t> chunk_;
    uint64_t buffer_ = 0;
    unsigned count_ = 0;
    unsigned padding_ = 0;
};

// A canonical Huffman code as one lookup table indexed by the next
// `bits` bits: symbol << 8 | length, 0 where no code is.
struct DeflateCode {
    std::vector<uint32_t> table;
    unsigned bits = 0;

    // False for lengths that over-subscribe the code.
    bool build(std::span<const uint8_t> lengths) {
        std::array<uint32_t, kMaxDeflateCodeBits + 1> perLength{};
        for (uint8_t len : lengths) ++perLength[len];
        perLength[0] = 0;
        bits = 1;
        int64_t left = 1;
        for (unsigned len = 1; len <= kMaxDeflateCodeBits; ++len) {
            left = left * 2 - perLength[len];
            if (left < 0) return false;
            if (perLength[len] != 0) bits = len;
        }
        table.assign(size_t{1} << bits, 0);
        std::array<uint32_t, kMaxDeflateCodeBits + 2> next{};
        for (unsigned len = 1; len <= kMaxDeflateCodeBits; ++len) next[len + 1] = (next[len] + perLength[len]) << 1;
        for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            const unsigned len = lengths[symbol];
            if (len == 0) continue;
            uint32_t code = next[len]++;
            uint32_t reversed = 0;
            for (unsigned i = 0; i < len; ++i, code >>= 1) reversed = (reversed << 1) | (code & 1);
            for (size_t at = reversed; at < table.size(); at += size_t{1} << len) {
                table[at] = static_cast<uint32_t>(symbol << 8 | len);
            }
        }
        return true;
    }

    // The next symbol, or -1 where the stream has no code.
    int decode(Bits& in) const {
        if (in.count() < kMaxDeflateCodeBits) in.fill();
        const uint32_t entry = table[in.peek(bits)];
        if (entry == 0) return -1;
        in.drop(entry & 0xFF);
        return static_cast<int>(entry >> 8);
    }
};

class Inflater {
public:
    Inflater(StoredBytes& in, uint64_t limit, const LegacyOutput& out)
        : bits_(in), limit_(limit), tally_(out), buffer_(kWindowBytes + kFlushBytes + kLongestMatch) {}

    ArchiveStatus run() {
        bool last = false;
        while (!last) {
            last = bits_.take(1) != 0;
            const uint32_t type = bits_.take(2);
            ArchiveStatus block = damagedStream();
            if (type == 0) block = storedBlock();
            else if (type == 1) block = fixedBlock();
            else if (type == 2) block = dynamicBlock();
            if (!block.ok()) return block;
            if (bits_.overrun()) return damagedStream();
        }
        if (!flush()) return tally_.outputError();
        return {};
    }

    uint64_t written() const { return tally_.passed(); }
    uint32_t crc() const { return tally_.crc(); }

private:
    uint64_t produced() const { return tally_.passed() + (position_ - flushed_); }

    ArchiveStatus storedBlock() {
        bits_.alignToByte();
        const uint32_t length = bits_.take(16);
        if ((bits_.take(16) ^ 0xFFFF) != length) return damagedStream();
        if (produced() + length > limit_) return damagedStream();
        for (uint32_t i = 0; i < length; ++i) {
            buffer_[position_++] = static_cast<uint8_t>(bits_.take(8));
            if (position_ >= kWindowBytes + kFlushBytes && !flush()) return tally_.outputError();
            if (bits_.hopeless()) return damagedStream();
        }
        return {};
    }

    ArchiveStatus fixedBlock() {
        if (fixedLiterals_.table.empty()) {
            std::array<uint8_t, kLiteralLengthCodes> lengths{};
            std::fill(lengths.begin(), lengths.begin() + 144, uint8_t{8});
            std::fill(lengths.begin() + 144, lengths.begin() + 256, uint8_t{9});
            std::fill(lengths.begin() + 256, lengths.begin() + 280, uint8_t{7});
            std::fill(lengths.begin() + 280, lengths.end(), uint8_t{8});
            fixedLiterals_.build(lengths);
            std::array<uint8_t, kDistanceCodes> distances{};
            distances.fill(5);
            fixedDistances_.build(distances);
        }
        return codes(fixedLiterals_, fixedDistances_);
    }

    ArchiveStatus dynamicBlock() {
        const size_t literalCount = bits_.take(5) + 257;
        const size_t distanceCount = bits_.take(5) + 1;
        const size_t lengthCount = bits_.take(4) + 4;
        if (literalCount > 286) return damagedStream();
        std::array<uint8_t, kCodeLengthCodes> lengthLengths{};
        for (size_t i = 0; i < lengthCount; ++i) lengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(bits_.take(3));
        DeflateCode lengthCode;
        if (!lengthCode.build(lengthLengths)) return damagedStream();
        std::array<uint8_t, kLiteralLengthCodes + kDistanceCodes> lengths{};
        size_t i = 0;
        while (i < literalCount + distanceCount) {
            const int symbol = lengthCode.decode(bits_);
            if (symbol < 0 || bits_.hopeless()) return damagedStream();
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
                continue;
            }
            uint8_t value = 0;
            size_t repeat = 0;
            if (symbol == 16) {
                if (i == 0) return damagedStream();
                value = lengths[i - 1];
                repeat = 3 + bits_.take(2);
            } else if (symbol == 17) {
                repeat = 3 + bits_.take(3);
            } else {
                repeat = 11 + bits_.take(7);
            }
            if (i + repeat > literalCount + distanceCount) return damagedStream();
            std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(i), repeat, value);
            i += repeat;
        }
        if (lengths[kEndOfBlock] == 0) return damagedStream();
        if (!literals_.build(std::span<const uint8_t>(lengths.data(), literalCount)) ||
            !distances_.build(std::span<const uint8_t>(lengths.data() + literalCount, distanceCount))) {
            return damagedStream();
        }
        return codes(literals_, distances_);
    }

    ArchiveStatus codes(const DeflateCode& literals, const DeflateCode& distances) {
        for (;;) {
            const int symbol = literals.decode(bits_);
            if (symbol < 0 || bits_.hopeless()) return damagedStream();
            if (symbol < 256) {
                if (produced() >= limit_) return damagedStream();
                buffer_[position_++] = static_cast<uint8_t>(symbol);
            } else if (symbol == kEndOfBlock) {
                return {};
            } else {
                const size_t lengthCode = static_cast<size_t>(symbol) - 257;
                if (lengthCode >= kLengthBase.size()) return damagedStream();
                const size_t length = kLengthBase[lengthCode] + bits_.take(kLengthExtra[lengthCode]);
                const int distanceCode = distances.decode(bits_);
                if (distanceCode < 0) return damagedStream();
                const size_t distance = kDistanceBase[static_cast<size_t>(distanceCode)] +
                                        bits_.take(kDistanceExtra[static_cast<size_t>(distanceCode)]);
                if (distance > produced() || produced() + length > limit_) return damagedStream();
                uint8_t* to = buffer_.data() + position_;
                const uint8_t* from = to - distance;
                if (distance >= length) {
                    std::memcpy(to, from, length);
                } else {
                    for (size_t k = 0; k < length; ++k) to[k] = from[k];
                }
                position_ += length;
            }
            if (position_ >= kWindowBytes + kFlushBytes && !flush()) return tally_.outputError();
        }
    }

    // Hands over what was produced and keeps the last 64 KiB as the window.
    bool flush() {
        if (position_ > flushed_) {
            std::span<const uint8_t> piece(buffer_.data() + flushed_, position_ - flushed_);
            flushed_ = position_;
            if (!tally_.pass(piece)) return false;
        }
        if (position_ > kWindowBytes) {
            std::memmove(buffer_.data(), buffer_.data() + position_ - kWindowBytes, kWindowBytes);
            position_ = flushed_ = kWindowBytes;
        }
        return true;
    }

    Bits bits_;
    uint64_t limit_;
    LegacyOutputTally tally_;
    std::vector<uint8_t> buffer_;
    size_t position_ = 0;
    size_t flushed_ = 0;
    DeflateCode literals_, distances_, fixedLiterals_, fixedDistances_;
};

}  // namespace

LegacyDecodeResult inflate64(const StoredInput& compressed, uint64_t uncompressed_bytes, const LegacyOutput& out) {
    StoredBytes in(compressed);
    Inflater inflater(in, uncompressed_bytes, out);
    if (ArchiveStatus inflated = inflater.run(); !inflated.ok()) return inflated.error();
    return LegacyDecoded{inflater.written(), inflater.crc()};
}

}  // namespace qlb
