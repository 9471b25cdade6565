// Static Huffman codes as the LHA block formats send them: only the code
// lengths travel in the stream, and both sides derive the same canonical
// codes from them (shorter codes first, equal lengths in symbol order).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qlb {

// Code lengths for `frequencies`, none longer than `maxBits` (1..31);
// unused symbols get 0. A lone used symbol gets length 1: the caller sends
// that case in the formats' one-symbol form. Needs fewer than 2^maxBits
// symbols.
std::vector<uint8_t> huffmanCodeLengths(std::span<const uint32_t> frequencies, int maxBits);

// The canonical code of every symbol with a non-zero length; lengths must
// not exceed 31 bits.
std::vector<uint32_t> canonicalCodes(std::span<const uint8_t> lengths);

}  // namespace qlb
