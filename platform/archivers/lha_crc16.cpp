#include "platform/archivers/lha_crc16.h"

#include <array>

namespace qlb {

namespace {

constexpr std::array<uint16_t, 256> makeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        auto crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = makeTable();

}  // namespace

void LhaCrc16::update(std::span<const uint8_t> bytes) {
    uint16_t crc = crc_;
    for (uint8_t byte : bytes) crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ byte) & 0xFF]);
    crc_ = crc;
}

uint16_t lhaCrc16(std::span<const uint8_t> bytes) {
    LhaCrc16 crc;
    crc.update(bytes);
    return crc.value();
}

}  // namespace qlb
