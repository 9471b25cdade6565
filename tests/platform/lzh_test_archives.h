// Hand-made LZH archives for the tests: level 0 and level 2 members stored
// -lh0- (or named any other method), with any name bytes at all, built here
// independently of the writer under test.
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

// One level 2 member as LHA for Unix writes it: the name in extended header
// 0x01, the header's own CRC-16 in extended header 0x00, Unix time 0.
inline std::string level2Member(const std::string& name, const std::string& data,
                                const std::string& method = "-lh0-") {
    std::string h(2, '\0');
    h += method;
    putLe(h, static_cast<uint32_t>(data.size()), 4);
    putLe(h, static_cast<uint32_t>(data.size()), 4);
    putLe(h, 0, 4);  // Unix time
    h += '\x20';
    h += '\x02';  // level 2
    putLe(h, referenceLhaCrc16(data), 2);
    h += 'U';
    putLe(h, 5, 2);  // the header CRC's extended header: type, CRC, next size
    h += '\x00';
    const size_t headerCrcAt = h.size();
    putLe(h, 0, 2);
    putLe(h, static_cast<uint32_t>(3 + name.size()), 2);
    h += '\x01';
    h += name;
    putLe(h, 0, 2);  // no more extended headers
    // A size whose low byte is 0 would read as the end mark: LHA pads such a
    // header by a byte, these tests keep their names short instead.
    h[0] = static_cast<char>(h.size() & 0xFF);
    h[1] = static_cast<char>(h.size() >> 8);
    const uint16_t headerCrc = referenceLhaCrc16(h);
    h[headerCrcAt] = static_cast<char>(headerCrc & 0xFF);
    h[headerCrcAt + 1] = static_cast<char>(headerCrc >> 8);
    return h + data;
}

inline const std::string kLzhEnd(1, '\0');

}  // namespace qlb::test
