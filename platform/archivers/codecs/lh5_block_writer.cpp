#include "platform/archivers/codecs/lh5_block_writer.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "platform/archivers/codecs/huffman_codes.h"

namespace qlb {

namespace {

// LHA's decoders build their tables for codes of at most 16 bits.
constexpr int kMaxCodeBits = 16;
// The "pt" table codes a "c" length k as symbol k + 2; symbols 0..2 are
// runs of unused codes.
constexpr size_t kNumTableCodes = 3 + kMaxCodeBits;
constexpr unsigned kCodeCountBits = 9;
constexpr unsigned kTableCountBits = 5;
constexpr unsigned kPositionCountBits = 4;
// After the third "pt" length a 2-bit field skips up to three unused ones.
constexpr size_t kTableSkipAfter = 3;
constexpr size_t kTableSkipEnd = 6;

unsigned positionCode(uint16_t offset) { return static_cast<unsigned>(std::bit_width(offset)); }

struct BitCounter {
    uint64_t bits = 0;
    void put(unsigned count, uint32_t) { bits += count; }
};

// One table's lengths and codes. A table with a single used symbol (or
// none) is sent as a count of 0 and the symbol, and its code takes no bits.
struct Code {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;
    bool single = false;
    uint32_t singleSymbol = 0;

    template <class Sink>
    void put(Sink& sink, size_t symbol) const { sink.put(lengths[symbol], codes[symbol]); }
};

Code makeCode(std::span<const uint32_t> frequencies) {
    Code code;
    code.lengths = huffmanCodeLengths(frequencies, kMaxCodeBits);
    size_t used = 0;
    for (size_t i = 0; i < frequencies.size(); ++i) {
        if (frequencies[i] != 0) {
            ++used;
            code.singleSymbol = static_cast<uint32_t>(i);
        }
    }
    if (used <= 1) {
        code.single = true;
        std::fill(code.lengths.begin(), code.lengths.end(), uint8_t{0});
    }
    code.codes = canonicalCodes(code.lengths);
    return code;
}

std::span<const uint8_t> withoutTrailingZeros(std::span<const uint8_t> lengths) {
    size_t n = lengths.size();
    while (n > 0 && lengths[n - 1] == 0) --n;
    return lengths.first(n);
}

// Walks the "c" lengths as the "pt" table codes them, calling
// visit(symbol, extraBits, extraValue) per item.
template <class Visit>
void visitCodeLengths(std::span<const uint8_t> lengths, Visit&& visit) {
    size_t i = 0;
    while (i < lengths.size()) {
        const uint8_t len = lengths[i++];
        if (len != 0) {
            visit(size_t{len} + 2, 0u, 0u);
            continue;
        }
        size_t run = 1;
        while (i < lengths.size() && lengths[i] == 0) {
            ++i;
            ++run;
        }
        if (run <= 2) {
            for (size_t r = 0; r < run; ++r) visit(size_t{0}, 0u, 0u);
        } else if (run <= 18) {
            visit(size_t{1}, 4u, static_cast<uint32_t>(run - 3));
        } else if (run == 19) {
            visit(size_t{0}, 0u, 0u);
            visit(size_t{1}, 4u, 15u);
        } else {
            visit(size_t{2}, kCodeCountBits, static_cast<uint32_t>(run - 20));
        }
    }
}

// A "pt" or position table: its count, then each length in 3 bits, or for
// 7 and above as that many minus 4 one-bits after "111" and a closing 0.
template <class Sink>
void writeLengthTable(Sink& sink, std::span<const uint8_t> allLengths, unsigned countBits, size_t skipAfter) {
    const std::span<const uint8_t> lengths = withoutTrailingZeros(allLengths);
    sink.put(countBits, static_cast<uint32_t>(lengths.size()));
    size_t i = 0;
    while (i < lengths.size()) {
        const unsigned len = lengths[i++];
        if (len <= 6) {
            sink.put(3, len);
        } else {
            sink.put(len - 3, (uint32_t{1} << (len - 3)) - 2);
        }
        if (i == skipAfter) {
            size_t end = i;
            const size_t limit = std::min(lengths.size(), kTableSkipEnd);
            while (end < limit && lengths[end] == 0) ++end;
            sink.put(2, static_cast<uint32_t>(end - i));
            i = end;
        }
    }
}

struct BlockCodes {
    Code codes;
    Code table;
    Code positions;
};

BlockCodes makeBlockCodes(const Lh5Frequencies& frequencies) {
    BlockCodes block;
    block.codes = makeCode(frequencies.codes);
    if (!block.codes.single) {
        std::array<uint32_t, kNumTableCodes> tableFrequencies{};
        visitCodeLengths(withoutTrailingZeros(block.codes.lengths),
                         [&](size_t symbol, unsigned, uint32_t) { ++tableFrequencies[symbol]; });
        block.table = makeCode(tableFrequencies);
    }
    block.positions = makeCode(frequencies.positions);
    return block;
}

template <class Sink>
void writeTables(Sink& sink, const BlockCodes& block) {
    if (block.codes.single) {
        // The "pt" table is still read first, so it is sent empty.
        sink.put(kTableCountBits, 0);
        sink.put(kTableCountBits, 0);
        sink.put(kCodeCountBits, 0);
        sink.put(kCodeCountBits, block.codes.singleSymbol);
    } else {
        if (block.table.single) {
            sink.put(kTableCountBits, 0);
            sink.put(kTableCountBits, block.table.singleSymbol);
        } else {
            writeLengthTable(sink, block.table.lengths, kTableCountBits, kTableSkipAfter);
        }
        const std::span<const uint8_t> lengths = withoutTrailingZeros(block.codes.lengths);
        sink.put(kCodeCountBits, static_cast<uint32_t>(lengths.size()));
        visitCodeLengths(lengths, [&](size_t symbol, unsigned extraBits, uint32_t extraValue) {
            block.table.put(sink, symbol);
            sink.put(extraBits, extraValue);
        });
    }
    if (block.positions.single) {
        sink.put(kPositionCountBits, 0);
        sink.put(kPositionCountBits, block.positions.singleSymbol);
    } else {
        writeLengthTable(sink, block.positions.lengths, kPositionCountBits, 0);
    }
}

uint64_t blockBits(const Lh5Frequencies& frequencies, const BlockCodes& block) {
    BitCounter counter;
    counter.put(16, 0);
    writeTables(counter, block);
    uint64_t bits = counter.bits;
    for (size_t i = 0; i < kLh5NumCodes; ++i) bits += uint64_t{frequencies.codes[i]} * block.codes.lengths[i];
    for (size_t p = 0; p < kLh5NumPositions; ++p) {
        bits += uint64_t{frequencies.positions[p]} * (block.positions.lengths[p] + (p > 1 ? p - 1 : 0));
    }
    return bits;
}

// A copy whose position takes no bits at all: the block's one position
// code is 0 or 1, which need no extra bits either.
bool positionTakesNoBits(const LzssToken& token, const BlockCodes& block) {
    return token.code >= 256 && block.positions.single && positionCode(token.offset) <= 1;
}

}  // namespace

void Lh5Frequencies::add(const LzssToken& token) {
    ++codes[token.code];
    if (token.code >= 256) ++positions[positionCode(token.offset)];
    ++tokens;
}

void Lh5Frequencies::add(const Lh5Frequencies& other) {
    for (size_t i = 0; i < codes.size(); ++i) codes[i] += other.codes[i];
    for (size_t i = 0; i < positions.size(); ++i) positions[i] += other.positions[i];
    tokens += other.tokens;
}

void writeLh5Block(std::span<const LzssToken> tokens, MsbBitWriter& bits, Lh5Block kind) {
    Lh5Frequencies frequencies;
    for (const LzssToken& token : tokens) frequencies.add(token);
    BlockCodes block = makeBlockCodes(frequencies);
    // jlha reads a copy's position only while bits are left, so a stream
    // whose last copy ends it exactly on a byte boundary, position and
    // all in no bits, loses that copy there. Padding cannot help (libarchive
    // and 7-Zip take a whole spare byte after the last block for damage),
    // so that block's position table gets a second, unused code: every
    // position then takes one bit.
    if (kind == Lh5Block::last && positionTakesNoBits(tokens.back(), block) &&
        (bits.bitCount() + blockBits(frequencies, block)) % 8 == 0) {
        ++frequencies.positions[block.positions.singleSymbol ^ 1];
        block = makeBlockCodes(frequencies);
    }
    bits.put(16, static_cast<uint32_t>(tokens.size()));
    writeTables(bits, block);
    for (const LzssToken& token : tokens) {
        block.codes.put(bits, token.code);
        if (token.code >= 256) {
            const unsigned position = positionCode(token.offset);
            block.positions.put(bits, position);
            if (position > 1) bits.put(position - 1, token.offset);
        }
    }
}

uint64_t lh5BlockBits(const Lh5Frequencies& frequencies) {
    return blockBits(frequencies, makeBlockCodes(frequencies));
}

}  // namespace qlb
