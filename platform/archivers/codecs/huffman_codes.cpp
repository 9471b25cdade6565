#include "platform/archivers/codecs/huffman_codes.h"

#include <algorithm>

namespace qlb {

std::vector<uint8_t> huffmanCodeLengths(std::span<const uint32_t> frequencies, int maxBits) {
    std::vector<uint8_t> lengths(frequencies.size(), 0);
    std::vector<uint32_t> symbols;
    for (size_t i = 0; i < frequencies.size(); ++i) {
        if (frequencies[i] != 0) symbols.push_back(static_cast<uint32_t>(i));
    }
    if (symbols.empty()) return lengths;
    if (symbols.size() == 1) {
        lengths[symbols[0]] = 1;
        return lengths;
    }
    std::stable_sort(symbols.begin(), symbols.end(), [&](uint32_t a, uint32_t b) {
        return frequencies[a] < frequencies[b];
    });

    // Two-queue construction: leaves 0..n-1 in ascending weight, internal
    // nodes after them, created in ascending weight as well, so a parent
    // always has a higher index than its children.
    const size_t leafCount = symbols.size();
    const size_t nodeCount = 2 * leafCount - 1;
    std::vector<uint64_t> weight(nodeCount);
    std::vector<uint32_t> parent(nodeCount, 0);
    for (size_t i = 0; i < leafCount; ++i) weight[i] = frequencies[symbols[i]];
    size_t nextLeaf = 0;
    size_t nextInternal = leafCount;
    size_t created = leafCount;
    auto takeLightest = [&]() -> size_t {
        if (nextLeaf < leafCount && (nextInternal >= created || weight[nextLeaf] <= weight[nextInternal])) {
            return nextLeaf++;
        }
        return nextInternal++;
    };
    while (created < nodeCount) {
        const size_t a = takeLightest();
        const size_t b = takeLightest();
        weight[created] = weight[a] + weight[b];
        parent[a] = parent[b] = static_cast<uint32_t>(created);
        ++created;
    }
    std::vector<uint32_t> depth(nodeCount, 0);
    for (size_t i = nodeCount - 1; i-- > 0;) depth[i] = depth[parent[i]] + 1;

    // Clamp to maxBits, then restore the Kraft sum: each step drops one
    // leaf from the deepest level and splits a shallower leaf in two, which
    // keeps the number of leaves and lowers the sum by one unit.
    std::vector<uint32_t> countPerLength(static_cast<size_t>(maxBits) + 1, 0);
    for (size_t i = 0; i < leafCount; ++i) {
        ++countPerLength[std::min<uint32_t>(depth[i], static_cast<uint32_t>(maxBits))];
    }
    uint64_t kraft = 0;
    for (int len = 1; len <= maxBits; ++len) {
        kraft += static_cast<uint64_t>(countPerLength[len]) << (maxBits - len);
    }
    const uint64_t full = uint64_t{1} << maxBits;
    while (kraft > full) {
        --countPerLength[maxBits];
        for (int len = maxBits - 1; len > 0; --len) {
            if (countPerLength[len] != 0) {
                --countPerLength[len];
                countPerLength[len + 1] += 2;
                break;
            }
        }
        --kraft;
    }

    // The least frequent symbols take the longest codes.
    size_t next = 0;
    for (int len = maxBits; len >= 1; --len) {
        for (uint32_t c = 0; c < countPerLength[len]; ++c) {
            lengths[symbols[next++]] = static_cast<uint8_t>(len);
        }
    }
    return lengths;
}

std::vector<uint32_t> canonicalCodes(std::span<const uint8_t> lengths) {
    constexpr int kMaxBits = 31;
    uint32_t countPerLength[kMaxBits + 1] = {};
    for (uint8_t len : lengths) {
        if (len != 0 && len <= kMaxBits) ++countPerLength[len];
    }
    uint32_t nextCode[kMaxBits + 1] = {};
    uint32_t code = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        code = (code + countPerLength[len - 1]) << 1;
        nextCode[len] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t i = 0; i < lengths.size(); ++i) {
        const uint8_t len = lengths[i];
        if (len != 0 && len <= kMaxBits) codes[i] = nextCode[len]++;
    }
    return codes;
}

}  // namespace qlb
