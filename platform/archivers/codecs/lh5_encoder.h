// -lh5- compression, the method LHA 2.x uses by default: LZSS over an 8 KB
// window with copies of 3..256 bytes, coded with static Huffman tables sent
// per block. The stream has no end marker; the reader stops at the
// original size from the member header.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qlb {

// The -lh5- stream of `data` (empty for empty data). Works on any input;
// incompressible data comes out somewhat larger, so callers store such
// members -lh0- instead.
std::vector<uint8_t> compressLh5(std::span<const uint8_t> data);

// The same for data that arrives in pieces, so that a large file is never
// held whole. Given everything as one piece it writes what compressLh5
// writes; in pieces, copies do not cross from one piece into the next.
class Lh5StreamEncoder {
public:
    // Borrows `out`: the stream is appended to it, and the caller may take
    // the bytes out between calls.
    explicit Lh5StreamEncoder(std::vector<uint8_t>& out);
    ~Lh5StreamEncoder();

    // Encodes data[start, end); the (at most one window of) bytes before
    // `start` are the end of the previous piece, for copies to reach into.
    void encode(std::span<const uint8_t> data, size_t start);
    // Ends the stream (nothing at all for empty data).
    void finish();

private:
    struct Blocks;
    std::unique_ptr<Blocks> blocks_;
};

}  // namespace qlb
