// The CRC LHA keeps for every member: CRC-16 with the reflected polynomial
// 0xA001 (x^16 + x^15 + x^2 + 1), starting from 0, over the original data.
#pragma once

#include <cstdint>
#include <span>

namespace qlb {

class LhaCrc16 {
public:
    LhaCrc16() = default;
    explicit LhaCrc16(uint16_t running) : crc_(running) {}
    void update(std::span<const uint8_t> bytes);
    uint16_t value() const { return crc_; }

private:
    uint16_t crc_ = 0;
};

uint16_t lhaCrc16(std::span<const uint8_t> bytes);

}  // namespace qlb
