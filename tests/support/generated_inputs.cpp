/*
 * Builds byte buffers whose contents depend only on the arguments: std::mt19937 gives the same
 * sequence for a seed on every platform. The generators overshoot or fill to length and then cut
 * to exactly `size`, and `mixed` seeds the text and random generators from its own sequence, so
 * adding, removing or reordering a draw changes all that follows it.
 */
#include "support/generated_inputs.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace qlb::test {

Bytes randomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

Bytes text(size_t size, uint32_t seed) {
    static const char* const kWords[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
        "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
        "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
        "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "program",
        "archive", "menu", "directory", "compression", "window", "dictionary", "Huffman"};
    constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
    std::mt19937 rng(seed);
    std::string s;
    size_t column = 0;
    while (s.size() < size) {
        // The smaller of two draws favours low indexes: of 57 words the first comes up in 113 of
        // 3249 pairs, the last in one. The order in which the two draws are evaluated does not
        // matter to the minimum.
        const size_t pick = std::min<size_t>(rng() % kWordCount, rng() % kWordCount);
        s += kWords[pick];
        column += std::strlen(kWords[pick]) + 1;
        // Tested after the word is added, so a line may run past 64 columns by up to one word.
        if (column > 64) {
            s += rng() % 3 == 0 ? ".\r\n" : "\r\n";
            column = 0;
        } else {
            s += ' ';
        }
    }
    // The cut may fall inside a word or between CR and LF.
    s.resize(size);
    return Bytes(s.begin(), s.end());
}

Bytes mixed(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    // The longest stretch is 500 + 19999 = 20499 bytes, so the overshoot fits without a
    // reallocation.
    out.reserve(size + 40000);
    while (out.size() < size) {
        const size_t length = 500 + rng() % 20000;
        switch (rng() % 4) {
            case 0: {
                const Bytes t = text(length, rng());
                out.insert(out.end(), t.begin(), t.end());
                break;
            }
            case 1: out.insert(out.end(), length, 0); break;
            case 2: {
                const Bytes r = randomBytes(length, rng());
                out.insert(out.end(), r.begin(), r.end());
                break;
            }
            default:
                // Five bytes, raised by 0, 1 and 2 in turn, so the pattern repeats every 15. At i
                // = 8 the byte 0xff plus 1 wraps to 0x00.
                for (size_t i = 0; i < length; ++i) out.push_back(static_cast<uint8_t>("\x10\x20\x00\xff\x7f"[i % 5] + i / 5 % 3));
                break;
        }
    }
    out.resize(size);
    return out;
}

// `record` must not be empty unless `size` is 0, because the loop ends only by growth. Three bytes
// for a size of 8 grow to 9 and are cut to 8.
Bytes repeated(const Bytes& record, size_t size) {
    Bytes out;
    out.reserve(size);
    while (out.size() < size) out.insert(out.end(), record.begin(), record.end());
    out.resize(size);
    return out;
}

}  // namespace qlb::test
