/*
 * Computes the CRC from lookup tables built at compile time, four bytes per step and the remainder
 * singly. The running value carries over between updates, so splitting the data across calls does
 * not change the result.
 */
#include "platform/archivers/codecs/lha_crc16.h"

#include <array>

namespace qlb {

namespace {

// Four tables, so that four bytes are taken per step ("slicing"): table k
// gives the CRC of a byte followed by k zero bytes.
using Tables = std::array<std::array<uint16_t, 256>, 4>;

constexpr Tables makeTables() {
    Tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        auto crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
        t[0][i] = crc;
    }
    for (size_t k = 1; k < t.size(); ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t previous = t[k - 1][i];
            // Feeds one more zero byte through table 0, so table k - 1 must be complete first.
            t[k][i] = static_cast<uint16_t>((previous >> 8) ^ t[0][previous & 0xFF]);
        }
    }
    return t;
}

constexpr Tables kTables = makeTables();

}  // namespace

void LhaCrc16::update(std::span<const uint8_t> bytes) {
    uint16_t crc = crc_;
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    for (; left >= 4; left -= 4, p += 4) {
        // The 16-bit CRC mixes into the first two bytes only, so p[2] and p[3] index their tables
        // directly; p[0] has three bytes after it, hence table 3.
        auto x = static_cast<uint16_t>(crc ^ (p[0] | (p[1] << 8)));
        crc = static_cast<uint16_t>(kTables[3][x & 0xFF] ^ kTables[2][x >> 8] ^ kTables[1][p[2]] ^ kTables[0][p[3]]);
    }
    for (; left > 0; --left, ++p) crc = static_cast<uint16_t>((crc >> 8) ^ kTables[0][(crc ^ *p) & 0xFF]);
    crc_ = crc;
}

uint16_t lhaCrc16(std::span<const uint8_t> bytes) {
    LhaCrc16 crc;
    crc.update(bytes);
    return crc.value();
}

}  // namespace qlb
