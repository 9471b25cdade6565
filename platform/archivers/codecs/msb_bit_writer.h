// Bits appended most significant first, the order the LHA decoders read.
#pragma once

#include <cstdint>
#include <vector>

namespace qlb {

class MsbBitWriter {
public:
    // Borrows `out`; bytes reach it a 32-bit word at a time, the rest on flush().
    explicit MsbBitWriter(std::vector<uint8_t>& out) : out_(out) {}

    // The low `count` bits of `value` (count 0..32).
    void put(unsigned count, uint32_t value) {
        if (count == 0) return;
        const uint64_t bits = count == 32 ? value : value & ((uint32_t{1} << count) - 1);
        pending_ = (pending_ << count) | bits;
        pendingBits_ += count;
        // Whole 32-bit words go out at once; at most 31 bits stay behind.
        if (pendingBits_ >= 32) {
            pendingBits_ -= 32;
            const uint32_t word = static_cast<uint32_t>(pending_ >> pendingBits_);
            const uint8_t bytes[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                                      static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
            out_.insert(out_.end(), bytes, bytes + 4);
            bytesOut_ += 4;
        }
    }

    // How many bits were put so far, pending ones included.
    uint64_t bitCount() const { return bytesOut_ * 8 + pendingBits_; }

    // Writes out what is pending, the last byte padded with zero bits.
    void flush() {
        if (pendingBits_ % 8 != 0) put(8 - pendingBits_ % 8, 0);
        while (pendingBits_ >= 8) {
            pendingBits_ -= 8;
            out_.push_back(static_cast<uint8_t>(pending_ >> pendingBits_));
            ++bytesOut_;
        }
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t pending_ = 0;
    unsigned pendingBits_ = 0;
    uint64_t bytesOut_ = 0;
};

}  // namespace qlb
