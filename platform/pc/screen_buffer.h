// The PC's text-mode video memory: 80 x 25 cells of a character byte and an
// attribute byte, plus the BIOS cursor. This is the only truth about the
// screen; displays render it, tests read it back.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qlb {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

struct Cell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
    bool operator==(const Cell&) const = default;
};

struct ScreenBuffer {
    std::array<Cell, kScreenColumns * kScreenRows> cells{};
    int cursorColumn = 1;  // 1-based, as screen positions are counted everywhere
    int cursorRow = 1;

    // column 1..80, row 1..25; the caller keeps the position on the screen.
    Cell& at(int column, int row) { return cells[(row - 1) * kScreenColumns + (column - 1)]; }
    const Cell& at(int column, int row) const {
        return cells[(row - 1) * kScreenColumns + (column - 1)];
    }

    // The characters of one row from `column` on, `length` cells (tests and
    // the too-small-terminal check read the screen this way).
    std::string rowText(int row, int column = 1, int length = kScreenColumns) const;
};

// PC text colours by number.
enum PcColour : uint8_t {
    kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kMagenta = 5, kBrown = 6,
    kLightGrey = 7, kDarkGrey = 8, kLightBlue = 9, kLightGreen = 10, kLightCyan = 11,
    kLightRed = 12, kLightMagenta = 13, kYellow = 14, kWhite = 15,
};

}  // namespace qlb
