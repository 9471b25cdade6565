// Little-endian fields of archive headers (LZH and ZIP alike): read where
// the caller has checked that the bytes are there, appended, or set in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qlb {

constexpr uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
constexpr uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }
// The same at offset `at` of a record held whole.
constexpr uint16_t le16(std::span<const uint8_t> record, size_t at) { return le16(record.data() + at); }
constexpr uint32_t le32(std::span<const uint8_t> record, size_t at) { return le32(record.data() + at); }
constexpr uint64_t le64(std::span<const uint8_t> record, size_t at) { return le64(record.data() + at); }

template <int Bytes, typename Value>
void setLe(uint8_t* p, Value v) {
    for (int i = 0; i < Bytes; ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}
inline void setLe16(uint8_t* p, uint16_t v) { setLe<2>(p, v); }
inline void setLe32(uint8_t* p, uint32_t v) { setLe<4>(p, v); }
inline void setLe64(uint8_t* p, uint64_t v) { setLe<8>(p, v); }

inline void putLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.resize(out.size() + 2);
    setLe16(out.data() + out.size() - 2, v);
}
inline void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    out.resize(out.size() + 4);
    setLe32(out.data() + out.size() - 4, v);
}
inline void putLe64(std::vector<uint8_t>& out, uint64_t v) {
    out.resize(out.size() + 8);
    setLe64(out.data() + out.size() - 8, v);
}

}  // namespace qlb
