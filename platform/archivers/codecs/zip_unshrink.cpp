// Shrink (method 1): LZW with codes of 9 to 13 bits. The code size grows
// only when the stream says so (256 followed by 1), and a full table is not
// emptied: 256 followed by 2 frees the leaves of the code tree, and new
// strings take the lowest free codes first.
#include <vector>

#include "platform/archivers/codecs/zip_legacy_decoding.h"

namespace qlb {

namespace {

constexpr unsigned kFirstCodeBits = 9;
constexpr unsigned kLastCodeBits = 13;
constexpr uint32_t kCodeCount = uint32_t{1} << kLastCodeBits;
constexpr uint32_t kControlCode = 256;
constexpr uint32_t kFirstStringCode = 257;
constexpr uint32_t kGrowCode = 1;
constexpr uint32_t kPartialClearCode = 2;
constexpr int32_t kFree = -1;

class ShrinkTable {
public:
    ShrinkTable() : prefix_(kCodeCount, kFree), suffix_(kCodeCount, 0) {}

    bool inUse(uint32_t code) const { return code < kControlCode || (code >= kFirstStringCode && prefix_[code] != kFree); }
    uint32_t nextFree() const { return nextFree_; }

    // The string a code stands for, last byte first, into `reversed`;
    // false for a code chain that leads to a free code.
    bool spell(uint32_t code, std::vector<uint8_t>& reversed) const {
        reversed.clear();
        while (code >= kFirstStringCode) {
            // Every string is at most one byte longer than a string made
            // before it, so a longer chain is a loop in a damaged table.
            if (prefix_[code] == kFree || reversed.size() >= kCodeCount) return false;
            reversed.push_back(suffix_[code]);
            code = static_cast<uint32_t>(prefix_[code]);
        }
        if (code == kControlCode) return false;
        reversed.push_back(static_cast<uint8_t>(code));
        return true;
    }

    // The string of `prefix` followed by `byte` takes the lowest free code,
    // while there is one.
    void add(uint32_t prefix, uint8_t byte) {
        if (nextFree_ >= kCodeCount) return;
        prefix_[nextFree_] = static_cast<int32_t>(prefix);
        suffix_[nextFree_] = byte;
        findNextFree(nextFree_ + 1);
    }

    // Frees every code that no other code continues.
    void clearLeaves() {
        std::vector<bool> continued(kCodeCount, false);
        for (uint32_t code = kFirstStringCode; code < kCodeCount; ++code) {
            if (prefix_[code] != kFree) continued[static_cast<uint32_t>(prefix_[code])] = true;
        }
        for (uint32_t code = kFirstStringCode; code < kCodeCount; ++code) {
            if (!continued[code]) prefix_[code] = kFree;
        }
        findNextFree(kFirstStringCode);
    }

private:
    void findNextFree(uint32_t from) {
        nextFree_ = from;
        while (nextFree_ < kCodeCount && prefix_[nextFree_] != kFree) ++nextFree_;
    }

    std::vector<int32_t> prefix_;
    std::vector<uint8_t> suffix_;
    uint32_t nextFree_ = kFirstStringCode;
};

bool putReversed(const std::vector<uint8_t>& reversed, LegacyOutputWindow& out) {
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
        if (!out.put(*it)) return false;
    }
    return true;
}

}  // namespace

ArchiveStatus unshrink(StoredBytes& compressed, LegacyOutputWindow& out) {
    LsbBitReader bits(compressed);
    ShrinkTable table;
    unsigned codeBits = kFirstCodeBits;
    int32_t previous = kFree;
    std::vector<uint8_t> reversed;
    reversed.reserve(kCodeCount + 1);
    while (!out.full()) {
        uint32_t code = 0;
        if (!bits.read(codeBits, code)) return damagedStream();
        if (code == kControlCode) {
            uint32_t control = 0;
            if (!bits.read(codeBits, control)) return damagedStream();
            if (control == kGrowCode && codeBits < kLastCodeBits) {
                ++codeBits;
            } else if (control == kPartialClearCode) {
                table.clearLeaves();
            } else {
                return damagedStream();
            }
            continue;
        }
        if (previous == kFree) {
            // The first code is a byte of its own.
            if (code >= kControlCode) return damagedStream();
            if (!out.put(static_cast<uint8_t>(code))) return out.outputError();
            previous = static_cast<int32_t>(code);
            continue;
        }
        uint8_t first = 0;
        if (table.inUse(code)) {
            if (!table.spell(code, reversed)) return damagedStream();
            first = reversed.back();
        } else {
            // The code the previous string and its own first byte are about
            // to get: the encoder used it before the decoder could make it.
            if (code != table.nextFree() || !table.spell(static_cast<uint32_t>(previous), reversed)) {
                return damagedStream();
            }
            first = reversed.back();
            reversed.insert(reversed.begin(), first);
        }
        if (!putReversed(reversed, out)) return out.outputError();
        table.add(static_cast<uint32_t>(previous), first);
        previous = static_cast<int32_t>(code);
    }
    return {};
}

}  // namespace qlb
