// The LZSS half of -lh5-: turns bytes into literals and (length, distance)
// copies within an 8 KB window, found through hash chains with one step of
// lazy evaluation. The Huffman half (lh5_block_writer) codes the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qlb {

inline constexpr size_t kLh5WindowSize = 8192;
inline constexpr size_t kLh5MinMatch = 3;
inline constexpr size_t kLh5MaxMatch = 256;

// One item of the parse. `code` is what the block's "c" table codes: a
// literal byte (0..255) or 256 + length - 3 for a copy; `offset` is the copy
// distance minus one (0..8191), unused for literals.
struct LzssToken {
    uint16_t code = 0;
    uint16_t offset = 0;
};

class LzssParser {
public:
    // Borrows `data`, which must outlive the parser. Parsing begins at
    // `start`; the bytes before it are history that copies may reach back into.
    explicit LzssParser(std::span<const uint8_t> data, size_t start = 0);

    // Appends up to `maxTokens` tokens to `out`; false once the input is
    // used up and nothing was appended.
    bool parse(std::vector<LzssToken>& out, size_t maxTokens);

private:
    struct Match {
        size_t length = 0;
        size_t distance = 0;
    };
    // The longest match at `pos` longer than `longerThan`, searching at
    // most `chainLimit` earlier positions; inserts every position up to
    // `pos` into the chains first.
    Match findMatch(size_t pos, size_t longerThan, unsigned chainLimit);
    void insertUpTo(size_t pos);
    uint32_t hashAt(size_t pos) const;
    size_t matchLength(size_t candidate, size_t pos, size_t maxLength) const;

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    size_t nextInsert_ = 0;
    Match pending_;           // match found at pos_ by the last lookahead
    bool hasPending_ = false;
    std::vector<uint32_t> head_;  // newest position per hash
    std::vector<uint32_t> prev_;  // previous position with the same hash, per window slot
};

}  // namespace qlb
