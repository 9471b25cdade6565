// A zero-terminated text in a fixed field, as the launcher's records hold
// them: N bytes including the terminator. Every copy into it is bounded.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace qlb {

template <size_t N>
struct FixedText {
    static_assert(N >= 1);
    static constexpr size_t kCapacity = N - 1;  // characters before the terminator

    std::array<char, N> bytes{};

    size_t size() const {
        size_t n = 0;
        while (n < kCapacity && bytes[n] != '\0') ++n;
        return n;
    }
    bool empty() const { return bytes[0] == '\0'; }
    std::string_view view() const { return {bytes.data(), size()}; }
    void clear() { bytes.fill('\0'); }
    // Copies at most kCapacity characters of `text`.
    void assign(std::string_view text) {
        clear();
        append(text);
    }
    // Appends what fits.
    void append(std::string_view text) {
        size_t n = size();
        for (char ch : text) {
            if (n >= kCapacity) break;
            bytes[n++] = ch;
        }
        bytes[n] = '\0';
    }
    void truncate(size_t length) {
        if (length < N) bytes[length] = '\0';
    }
    size_t find(char ch) const {
        std::string_view v = view();
        return v.find(ch);
    }
    char& operator[](size_t i) { return bytes[i]; }
    char operator[](size_t i) const { return bytes[i]; }
};

}  // namespace qlb
