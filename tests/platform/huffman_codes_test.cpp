/*
 * Checks the two steps from symbol counts to bit codes: huffmanCodeLengths gives code lengths
 * under a bit limit, and canonicalCodes turns lengths into codes. Small inputs have exact expected
 * answers. Deep trees are checked by properties such as a full code space, and the last test runs
 * both steps in a row.
 */
#include "platform/archivers/codecs/huffman_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qlb {
namespace {

TEST(HuffmanCodeLengths, SmallCasesGetTheOptimalLengths) {
    struct Case {
        std::vector<uint32_t> frequencies;
        std::vector<uint8_t> lengths;
    };
    // With at most four used symbols no code passes 3 bits, so the limit of 16 plays no part. For
    // {1, 1, 2, 4} the merges 1+1, 2+2 and 4+4 give depths 3, 3, 2 and 1.
    const Case cases[] = {
        {{}, {}},
        {{0, 0, 0}, {0, 0, 0}},
        {{0, 9, 0}, {0, 1, 0}},  // one symbol: the caller sends the one-symbol form
        {{3, 5}, {1, 1}},
        {{1, 1, 2, 4}, {3, 3, 2, 1}},
        {{7, 7, 7, 7}, {2, 2, 2, 2}},
        {{0, 1, 0, 1, 0, 2}, {0, 2, 0, 2, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.frequencies));
        EXPECT_EQ(huffmanCodeLengths(c.frequencies, 16), c.lengths);
    }
}

// Kraft sum of the used codes in units of 2^-maxBits.
uint64_t kraftUnits(const std::vector<uint8_t>& lengths, int maxBits) {
    uint64_t sum = 0;
    for (uint8_t len : lengths) {
        // With maxBits 4, a code of length 1 fills 8 units and one of length 4 fills 1. Length 0
        // marks an unused symbol and must not count as a whole code space.
        if (len != 0) sum += uint64_t{1} << (maxBits - len);
    }
    return sum;
}

// Such counts give very deep trees, as each merge is joined by just the next symbol. The values
// fit uint32_t up to a count of 47.
std::vector<uint32_t> fibonacci(size_t count) {
    std::vector<uint32_t> f(count, 1);
    for (size_t i = 2; i < count; ++i) f[i] = f[i - 1] + f[i - 2];
    return f;
}

TEST(HuffmanCodeLengths, DeepTreesAreLimitedAndStayComplete) {
    struct Case {
        std::string name;
        std::vector<uint32_t> frequencies;
        int maxBits;
    };
    std::vector<uint32_t> geometric510(510);
    for (size_t i = 0; i < geometric510.size(); ++i) geometric510[i] = 1u << (i % 24);
    std::vector<uint32_t> sparse510(510, 0);
    for (size_t i = 0; i < 510; i += 7) sparse510[i] = static_cast<uint32_t>(i * i + 1);
    const Case cases[] = {
        {"fibonacci 30 (depth 29 unlimited) to 16 bits", fibonacci(30), 16},
        {"fibonacci 19 to 5 bits", fibonacci(19), 5},
        {"fibonacci 14 to 4 bits, exactly 16 slots needed", fibonacci(14), 4},
        {"510 symbols with frequencies up to 2^23", geometric510, 16},
        {"every 7th of 510 symbols", sparse510, 16},
        {"510 equal", std::vector<uint32_t>(510, 3), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> lengths = huffmanCodeLengths(c.frequencies, c.maxBits);
        ASSERT_EQ(lengths.size(), c.frequencies.size());
        for (size_t i = 0; i < lengths.size(); ++i) {
            EXPECT_EQ(lengths[i] != 0, c.frequencies[i] != 0) << "symbol " << i;
            EXPECT_LE(lengths[i], c.maxBits) << "symbol " << i;
        }
        // Complete: the decoders' trees have no empty leaf.
        EXPECT_EQ(kraftUnits(lengths, c.maxBits), uint64_t{1} << c.maxBits);
        // A more frequent symbol never has the longer code.
        for (size_t a = 0; a < lengths.size(); ++a) {
            for (size_t b = 0; b < lengths.size(); ++b) {
                // Unused symbols are left out as b, because their length 0 would fail the
                // comparison.
                if (c.frequencies[a] > c.frequencies[b] && c.frequencies[b] != 0) {
                    EXPECT_LE(lengths[a], lengths[b]) << a << " vs " << b;
                }
            }
        }
    }
}

TEST(CanonicalCodes, AssignShorterCodesFirstAndEqualLengthsInSymbolOrder) {
    // The textbook example: lengths (3,3,3,3,3,2,4,4).
    const std::vector<uint8_t> lengths = {3, 3, 3, 3, 3, 2, 4, 4};
    // The 2-bit code is 00, the 3-bit codes start at (00 + 1) << 1 = 010, and the 4-bit ones at
    // (110 + 1) << 1 = 1110.
    const std::vector<uint32_t> expected = {0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111};
    EXPECT_EQ(canonicalCodes(lengths), expected);
    // Unused symbols take no code and leave the others alone.
    const std::vector<uint8_t> gaps = {0, 1, 0, 2, 2};
    EXPECT_EQ(canonicalCodes(gaps), (std::vector<uint32_t>{0, 0b0, 0, 0b10, 0b11}));
}

TEST(CanonicalCodes, LimitedLengthsGivePrefixFreeCodes) {
    const std::vector<uint8_t> lengths = huffmanCodeLengths(fibonacci(40), 16);
    const std::vector<uint32_t> codes = canonicalCodes(lengths);
    for (size_t a = 0; a < codes.size(); ++a) {
        for (size_t b = 0; b < codes.size(); ++b) {
            // A longer code cannot be a prefix of a shorter one, and skipping that case keeps the
            // shift below from going negative. With equal lengths the shift is 0 and the codes
            // must simply differ.
            if (a == b || lengths[a] > lengths[b]) continue;
            // a's code must not be a prefix of b's.
            EXPECT_NE(codes[b] >> (lengths[b] - lengths[a]), codes[a]) << a << " prefixes " << b;
        }
    }
}

}  // namespace
}  // namespace qlb
