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
    auto flushBlock = [&] {
        writeLh5Block(block, bits);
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
            flushBlock();
            blockBits = chunkBits;
        } else {
            Lh5Frequencies merged = blockFrequencies;
            merged.add(chunkFrequencies);
            const uint64_t mergedBits = lh5BlockBits(merged);
            if (mergedBits > blockBits + chunkBits) {
                flushBlock();
                blockBits = chunkBits;
            } else {
                blockBits = mergedBits;
            }
        }
        block.insert(block.end(), chunk.begin(), chunk.end());
        blockFrequencies.add(chunkFrequencies);
    }
    if (!block.empty()) flushBlock();
    // LHA ends the stream with seven zero bits before padding the last
    // byte, and decoders made against it (jlha among them) read that far
    // ahead: without them the last copy of a stream can be lost.
    bits.put(7, 0);
    bits.flush();
    return out;
}

}  // namespace qlb
