#include "platform/archivers/lh5_encoder.h"

#include "platform/archivers/lh5_block_writer.h"
#include "platform/archivers/lzss_parser.h"
#include "platform/archivers/msb_bit_writer.h"

namespace qlb {

namespace {

constexpr size_t kBlockTokens = 16384;

}  // namespace

std::vector<uint8_t> compressLh5(std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    if (data.empty()) return out;
    out.reserve(data.size() / 2 + 64);
    MsbBitWriter bits(out);
    LzssParser parser(data);
    std::vector<LzssToken> tokens;
    tokens.reserve(kBlockTokens);
    for (;;) {
        tokens.clear();
        if (!parser.parse(tokens, kBlockTokens)) break;
        writeLh5Block(tokens, bits);
    }
    bits.flush();
    return out;
}

}  // namespace qlb
