#include "platform/archivers/codecs/lh5_encoder.h"

#include "platform/archivers/codecs/lh5_block_writer.h"
#include "platform/archivers/codecs/lzss_parser.h"
#include "platform/archivers/codecs/msb_bit_writer.h"

namespace qlb {

namespace {

// Blocks grow a chunk of tokens at a time while one set of tables codes
// the grown block in fewer bits than two blocks would.
constexpr size_t kChunkTokens = 2048;

}  // namespace

// The block being gathered, kept from one piece of data to the next.
struct Lh5StreamEncoder::Blocks {
    explicit Blocks(std::vector<uint8_t>& out) : bits(out) { chunk.reserve(kChunkTokens); }
    MsbBitWriter bits;
    std::vector<LzssToken> block;
    Lh5Frequencies blockFrequencies;
    uint64_t blockBits = 0;
    std::vector<LzssToken> chunk;
    bool any = false;

    void flushBlock(Lh5Block kind) {
        writeLh5Block(block, bits, kind);
        block.clear();
        blockFrequencies = {};
    }
};

Lh5StreamEncoder::Lh5StreamEncoder(std::vector<uint8_t>& out) : blocks_(std::make_unique<Blocks>(out)) {}
Lh5StreamEncoder::~Lh5StreamEncoder() = default;

void Lh5StreamEncoder::encode(std::span<const uint8_t> data, size_t start) {
    Blocks& b = *blocks_;
    if (start >= data.size()) return;
    b.any = true;
    LzssParser parser(data, start);
    for (;;) {
        b.chunk.clear();
        if (!parser.parse(b.chunk, kChunkTokens)) break;
        Lh5Frequencies chunkFrequencies;
        for (const LzssToken& token : b.chunk) chunkFrequencies.add(token);
        const uint64_t chunkBits = lh5BlockBits(chunkFrequencies);
        if (b.block.empty()) {
            b.blockBits = chunkBits;
        } else if (b.block.size() + b.chunk.size() > kLh5MaxBlockTokens) {
            b.flushBlock(Lh5Block::more);
            b.blockBits = chunkBits;
        } else {
            Lh5Frequencies merged = b.blockFrequencies;
            merged.add(chunkFrequencies);
            const uint64_t mergedBits = lh5BlockBits(merged);
            if (mergedBits > b.blockBits + chunkBits) {
                b.flushBlock(Lh5Block::more);
                b.blockBits = chunkBits;
            } else {
                b.blockBits = mergedBits;
            }
        }
        b.block.insert(b.block.end(), b.chunk.begin(), b.chunk.end());
        b.blockFrequencies.add(chunkFrequencies);
    }
}

void Lh5StreamEncoder::finish() {
    Blocks& b = *blocks_;
    if (!b.any) return;
    if (!b.block.empty()) b.flushBlock(Lh5Block::last);
    // As LHA's closing "putbits(7, 0)", which only completes the last
    // byte: libarchive and 7-Zip read a member's data to its end and call
    // eight or more bits after the last block damage.
    b.bits.flush();
}

std::vector<uint8_t> compressLh5(std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    if (data.empty()) return out;
    out.reserve(data.size() / 2 + 64);
    Lh5StreamEncoder encoder(out);
    encoder.encode(data, 0);
    encoder.finish();
    return out;
}

}  // namespace qlb
