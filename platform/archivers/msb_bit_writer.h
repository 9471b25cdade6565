// Bits appended most significant first, the order the LHA decoders read.
#pragma once

#include <cstdint>
#include <vector>

namespace qlb {

class MsbBitWriter {
public:
    // Borrows `out`; bytes are appended to it as they fill.
    explicit MsbBitWriter(std::vector<uint8_t>& out) : out_(out) {}

    // The low `count` bits of `value` (count 0..32).
    void put(unsigned count, uint32_t value) {
        if (count == 0) return;
        pending_ = (pending_ << count) | (value & (count == 32 ? ~uint32_t{0} : (uint32_t{1} << count) - 1));
        pendingBits_ += count;
        while (pendingBits_ >= 8) {
            pendingBits_ -= 8;
            out_.push_back(static_cast<uint8_t>(pending_ >> pendingBits_));
        }
    }

    // Pads the last byte with zero bits.
    void flush() {
        if (pendingBits_ > 0) put(8 - pendingBits_, 0);
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t pending_ = 0;
    unsigned pendingBits_ = 0;
};

}  // namespace qlb
