// The Huffman half of -lh5-: one block of LZSS tokens in the bit stream LHA
// 2.x writes. A block is its item count (16 bits), the "pt" table that codes
// the lengths of the "c" table, the "c" table (literals and copy lengths),
// the position table, and then the items.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/archivers/codecs/lzss_parser.h"
#include "platform/archivers/codecs/msb_bit_writer.h"

namespace qlb {

inline constexpr size_t kLh5NumCodes = 256 + kLh5MaxMatch - kLh5MinMatch + 1;  // 510
inline constexpr size_t kLh5NumPositions = 14;  // offsets of 0..13 bits
// The most items one block can count in its 16-bit size field.
inline constexpr size_t kLh5MaxBlockTokens = 65535;

// How often each symbol of the "c" and position tables occurs in a block.
struct Lh5Frequencies {
    std::array<uint32_t, kLh5NumCodes> codes{};
    std::array<uint32_t, kLh5NumPositions> positions{};
    uint32_t tokens = 0;

    void add(const LzssToken& token);
    void add(const Lh5Frequencies& other);
};

enum class Lh5Block { more, last };

// Appends one block holding `tokens` (1..kLh5MaxBlockTokens of them, every
// copy's offset below the window size) to `bits`; the last block of a
// stream is shaped so that every decoder reads its last item.
void writeLh5Block(std::span<const LzssToken> tokens, MsbBitWriter& bits, Lh5Block kind);

// The size in bits of a block with these frequencies, tables included.
uint64_t lh5BlockBits(const Lh5Frequencies& frequencies);

}  // namespace qlb
