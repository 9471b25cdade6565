#include "platform/archivers/lh5_encoder.h"

#include "platform/archivers/lh5_block_writer.h"
#include "platform/archivers/lzss_parser.h"
#include "platform/archivers/msb_bit_writer.h"

namespace qlb {

namespace {

// Blocks grow a chunk of tokens at a time while one set of tables codes
// the grown block in fewer bits than two blocks would.
constexpr size_t kChunkTokens = 2048;

}  // namespace

std::vector<uint8_t> compressLh5(std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    if (data.empty()) return out;
    out.reserve(data.size() / 2 + 64);
    MsbBitWriter bits(out);
    LzssParser parser(data);

    std::vector<LzssToken> block;
    Lh5Frequencies blockFrequencies;
    uint64_t blockBits = 0;
    std::vector<LzssToken> chunk;
    chunk.reserve(kChunkTokens);
    auto flushBlock = [&](Lh5Block kind) {
        writeLh5Block(block, bits, kind);
        block.clear();
        blockFrequencies = {};
    };
    for (;;) {
        chunk.clear();
        if (!parser.parse(chunk, kChunkTokens)) break;
        Lh5Frequencies chunkFrequencies;
        for (const LzssToken& token : chunk) chunkFrequencies.add(token);
        const uint64_t chunkBits = lh5BlockBits(chunkFrequencies);
        if (block.empty()) {
            blockBits = chunkBits;
        } else if (block.size() + chunk.size() > kLh5MaxBlockTokens) {
            flushBlock(Lh5Block::more);
            blockBits = chunkBits;
        } else {
            Lh5Frequencies merged = blockFrequencies;
            merged.add(chunkFrequencies);
            const uint64_t mergedBits = lh5BlockBits(merged);
            if (mergedBits > blockBits + chunkBits) {
                flushBlock(Lh5Block::more);
                blockBits = chunkBits;
            } else {
                blockBits = mergedBits;
            }
        }
        block.insert(block.end(), chunk.begin(), chunk.end());
        blockFrequencies.add(chunkFrequencies);
    }
    if (!block.empty()) flushBlock(Lh5Block::last);
    // As LHA's closing "putbits(7, 0)", which only completes the last
    // byte: libarchive and 7-Zip read a member's data to its end and call
    // eight or more bits after the last block damage.
    bits.flush();
    return out;
}

}  // namespace qlb
