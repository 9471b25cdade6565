#include "platform/host/terminal_display.h"

#include <curses.h>

#include <algorithm>
#include <cstring>

#include "platform/host/cp437.h"

namespace qlb {

namespace {

// Colour pairs: with 16 colours, one pair per (foreground, background) from
// pair 1 on, so that pair 0 (the terminal's own default colours) is never
// used. With 8 colours only 64 pairs may exist; pair 0 then stands for
// light grey on black, the start-up attribute, which is also curses' idea
// of pair 0 after assume_default_colors.
constexpr int kPairs16 = 1 + 16 * 8;

int pairFor16(int ansiForeground, int ansiBackground) {
    return 1 + ansiBackground * 16 + ansiForeground;
}

int pairFor8(int ansiForeground, int ansiBackground) {
    return ansiBackground * 8 + (ansiForeground ^ 7);
}

}  // namespace

ScreenBuffer composeFrame(const ScreenBuffer& screen, const MouseDriver& mouse) {
    ScreenBuffer frame = screen;
    if (mouse.cursorVisible()) {
        const int column = mouse.x / 8 + 1;
        const int row = mouse.y / 8 + 1;
        if (column >= 1 && column <= kScreenColumns && row >= 1 && row <= kScreenRows) {
            Cell& cell = frame.at(column, row);
            cell.attribute = mouseCursorAttribute(cell.attribute);
        }
    }
    return frame;
}

TerminalDisplay::TerminalDisplay(GlyphSet glyphs) : glyphs_(glyphs) {
    if (!has_colors() || start_color() == ERR) return;
    if (COLORS >= 16 && COLOR_PAIRS >= kPairs16) {
        depth_ = ColourDepth::kSixteen;
        for (int bg = 0; bg < 8; ++bg) {
            for (int fg = 0; fg < 16; ++fg) init_pair(pairFor16(fg, bg), fg, bg);
        }
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
        depth_ = ColourDepth::kEight;
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        for (int bg = 0; bg < 8; ++bg) {
            for (int fg = 0; fg < 8; ++fg) {
                if (pairFor8(fg, bg) != 0) init_pair(pairFor8(fg, bg), fg, bg);
            }
        }
    }
}

bool TerminalDisplay::largeEnough() const {
    int rows = 0;
    int columns = 0;
    getmaxyx(stdscr, rows, columns);
    return rows >= kScreenRows && columns >= kScreenColumns;
}

void TerminalDisplay::invalidate() {
    lastSentValid_ = false;
    clearok(curscr, TRUE);
}

void TerminalDisplay::redraw() {
    if (haveWanted_) {
        render(wanted_);
    } else if (!largeEnough()) {
        showEnlargeRequest();
    }
}

void TerminalDisplay::render(const ScreenBuffer& frame) {
    wanted_ = frame;
    haveWanted_ = true;
    if (!largeEnough()) {
        showEnlargeRequest();
        return;
    }
    if (!lastSentValid_) werase(stdscr);  // what lies beyond 80x25 stays blank
    for (int row = 1; row <= kScreenRows; ++row) {
        for (int column = 1; column <= kScreenColumns; ++column) {
            const Cell& cell = frame.at(column, row);
            if (!lastSentValid_ || !(cell == lastSent_.at(column, row))) drawCell(column, row, cell);
        }
    }
    lastSent_ = frame;
    lastSentValid_ = true;
    wmove(stdscr, std::clamp(frame.cursorRow, 1, kScreenRows) - 1,
          std::clamp(frame.cursorColumn, 1, kScreenColumns) - 1);
    wnoutrefresh(stdscr);
    doupdate();
}

void TerminalDisplay::drawCell(int column, int row, const Cell& cell) {
    const int foreground = cell.attribute & 0x0F;
    const int background = (cell.attribute >> 4) & 0x07;  // never blinking
    attr_t attributes = A_NORMAL;
    int pair = 0;
    switch (depth_) {
        case ColourDepth::kSixteen:
            pair = pairFor16(pcToAnsiColour(foreground), pcToAnsiColour(background));
            break;
        case ColourDepth::kEight:
            pair = pairFor8(pcToAnsiColour(foreground & 7), pcToAnsiColour(background));
            if (foreground & 8) attributes |= A_BOLD;
            break;
        case ColourDepth::kNone:
            if (foreground & 8) attributes |= A_BOLD;
            if (background != 0) attributes |= A_REVERSE;
            break;
    }
    wchar_t glyph[2] = {0, 0};
    glyph[0] = glyphs_ == GlyphSet::kUnicode ? static_cast<wchar_t>(cp437ToUnicode(cell.character))
                                             : static_cast<wchar_t>(cp437ToAscii(cell.character));
    cchar_t shown;
    setcchar(&shown, glyph, attributes, static_cast<short>(pair), nullptr);
    // The bottom-right cell cannot move the cursor on; curses still keeps
    // the character there, so the error is of no interest.
    mvwadd_wch(stdscr, row - 1, column - 1, &shown);
}

void TerminalDisplay::showEnlargeRequest() {
    const int columns = getmaxx(stdscr);
    werase(stdscr);
    wattrset(stdscr, A_NORMAL);
    const int length = std::min(columns, static_cast<int>(std::strlen(kEnlargeRequest)));
    mvwaddnstr(stdscr, 0, 0, kEnlargeRequest, length);
    wnoutrefresh(stdscr);
    doupdate();
    lastSentValid_ = false;  // everything goes out again once there is room
}

}  // namespace qlb
