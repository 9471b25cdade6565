// -lh5- compression, the method LHA 2.x uses by default: LZSS over an 8 KB
// window with copies of 3..256 bytes, coded with static Huffman tables sent
// per block. The stream has no end marker; the reader stops at the
// original size from the member header.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qlb {

// The -lh5- stream of `data` (empty for empty data). Works on any input;
// incompressible data comes out somewhat larger, so callers store such
// members -lh0- instead.
std::vector<uint8_t> compressLh5(std::span<const uint8_t> data);

}  // namespace qlb
