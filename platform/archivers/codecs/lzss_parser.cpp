#include "platform/archivers/codecs/lzss_parser.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qlb {

namespace {

constexpr int kHashBits = 14;
// Chains hold positions modulo 2^32; a slot never written reads as a
// position far behind the start.
constexpr uint32_t kNoPosition = 0xFFFF0000u;
constexpr size_t kWindowMask = kLh5WindowSize - 1;
// How many earlier positions one search may try, and how many when the
// lookahead only has to beat an already long match.
constexpr unsigned kChainLimit = 128;
constexpr unsigned kShortChainLimit = kChainLimit / 4;
constexpr size_t kGoodLength = 16;
// A match this long is taken without looking one byte ahead.
constexpr size_t kLazyLimit = 64;
// A three-byte copy from far back costs more bits than three literals.
constexpr size_t kFarForShortMatch = 4096;

}  // namespace

LzssParser::LzssParser(std::span<const uint8_t> data, size_t start)
    : data_(data), pos_(std::min(start, data.size())), head_(size_t{1} << kHashBits, kNoPosition), prev_(kLh5WindowSize, kNoPosition) {}

uint32_t LzssParser::hashAt(size_t pos) const {
    const uint32_t v = uint32_t{data_[pos]} | uint32_t{data_[pos + 1]} << 8 | uint32_t{data_[pos + 2]} << 16;
    return (v * 0x9E3779B1u) >> (32 - kHashBits);
}

void LzssParser::insertUpTo(size_t pos) {
    // Only positions with three bytes ahead can start a match.
    const size_t end = std::min(pos, data_.size() >= kLh5MinMatch ? data_.size() - kLh5MinMatch + 1 : 0);
    for (; nextInsert_ < end; ++nextInsert_) {
        const uint32_t h = hashAt(nextInsert_);
        prev_[nextInsert_ & kWindowMask] = head_[h];
        head_[h] = static_cast<uint32_t>(nextInsert_);
    }
    if (nextInsert_ < pos) nextInsert_ = pos;
}

size_t LzssParser::matchLength(size_t candidate, size_t pos, size_t maxLength) const {
    const uint8_t* a = data_.data() + candidate;
    const uint8_t* b = data_.data() + pos;
    size_t len = 0;
    while (len + 8 <= maxLength) {
        uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                return len + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
            } else {
                return len + static_cast<size_t>(std::countl_zero(x ^ y)) / 8;
            }
        }
        len += 8;
    }
    while (len < maxLength && a[len] == b[len]) ++len;
    return len;
}

LzssParser::Match LzssParser::findMatch(size_t pos, size_t longerThan, unsigned chainLimit) {
    Match best;
    const size_t size = data_.size();
    if (pos + kLh5MinMatch > size) return best;
    insertUpTo(pos);
    const size_t maxLength = std::min(kLh5MaxMatch, size - pos);
    size_t bestLength = std::max(longerThan, kLh5MinMatch - 1);
    if (bestLength < maxLength) {
        const uint8_t* here = data_.data() + pos;
        const uint32_t pos32 = static_cast<uint32_t>(pos);
        const size_t reach = std::min(pos, kLh5WindowSize);
        uint32_t candidate = head_[hashAt(pos)];
        // Positions inside the window still own their chain slot, so the
        // walk ends at the first one beyond it. Every candidate is checked
        // byte by byte, so a stale slot (after 4 GiB) costs a try, never a
        // wrong copy.
        while (chainLimit-- > 0) {
            const size_t distance = static_cast<uint32_t>(pos32 - candidate);
            if (distance == 0 || distance > reach) break;
            const uint8_t* there = here - distance;
            if (there[bestLength] == here[bestLength] && there[0] == here[0] && there[1] == here[1]) {
                const size_t len = matchLength(pos - distance, pos, maxLength);
                if (len > bestLength) {
                    bestLength = len;
                    best = {len, distance};
                    if (len >= maxLength) break;
                }
            }
            candidate = prev_[candidate & kWindowMask];
        }
    }
    insertUpTo(pos + 1);
    if (best.length == kLh5MinMatch && best.distance > kFarForShortMatch) best = {};
    return best;
}

bool LzssParser::parse(std::vector<LzssToken>& out, size_t maxTokens) {
    const size_t size = data_.size();
    if (pos_ >= size) return false;
    size_t produced = 0;
    while (pos_ < size && produced < maxTokens) {
        Match current = hasPending_ ? pending_ : findMatch(pos_, 0, kChainLimit);
        hasPending_ = false;
        ++produced;
        if (current.length >= kLh5MinMatch && current.length < kLazyLimit && pos_ + 1 < size) {
            // Lazy evaluation: a longer match one byte on is worth a literal.
            const Match next = findMatch(pos_ + 1, current.length,
                                         current.length >= kGoodLength ? kShortChainLimit : kChainLimit);
            if (next.length > current.length) {
                out.push_back({data_[pos_], 0});
                ++pos_;
                pending_ = next;
                hasPending_ = true;
                continue;
            }
        }
        if (current.length >= kLh5MinMatch) {
            out.push_back({static_cast<uint16_t>(256 + current.length - kLh5MinMatch),
                           static_cast<uint16_t>(current.distance - 1)});
            pos_ += current.length;
        } else {
            out.push_back({data_[pos_], 0});
            ++pos_;
        }
    }
    return true;
}

}  // namespace qlb
