// Hand-made LZH archives for the tests: level 0 members stored -lh0-, with
// any name bytes at all, built here independently of the writer under test.
#pragma once

#include <cstdint>
#include <string>

namespace qlb::test {

inline uint16_t referenceLhaCrc16(const std::string& bytes) {
    uint16_t crc = 0;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

inline void putLe(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One level 0 member: header and data. `method` "-lh0-" unless a directory
// ("-lhd-", no data) is wanted.
inline std::string level0Member(const std::string& name, const std::string& data,
                                const std::string& method = "-lh0-") {
    std::string h(2, '\0');
    h += method;
    putLe(h, static_cast<uint32_t>(data.size()), 4);
    putLe(h, static_cast<uint32_t>(data.size()), 4);
    putLe(h, 0x5A210000u, 4);  // 2025-01-01 00:00:00 in DOS form
    h += '\x20';               // archive attribute
    h += '\0';                 // level 0
    h += static_cast<char>(name.size());
    h += name;
    putLe(h, referenceLhaCrc16(data), 2);
    h[0] = static_cast<char>(h.size() - 2);
    uint8_t sum = 0;
    for (size_t i = 2; i < h.size(); ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(h[i]));
    h[1] = static_cast<char>(sum);
    return h + data;
}

inline const std::string kLzhEnd(1, '\0');

}  // namespace qlb::test
