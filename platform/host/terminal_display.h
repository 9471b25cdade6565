// Drawing the video memory on a curses screen: CP437 glyphs, the 16 PC
// colours, the BIOS cursor and the mouse driver's text cursor. Only the
// cells that changed since the last frame are handed to curses, and each
// frame goes out in one update.
#pragma once

#include <cstdint>

#include "platform/pc/mouse_driver.h"
#include "platform/pc/screen_buffer.h"

namespace qlb {

// PC colour numbers put blue in bit 0 and red in bit 2; ANSI colour
// numbers the other way round. Intensity (bit 3) stays where it is.
constexpr int pcToAnsiColour(int pc) {
    return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2) | (pc & 8);
}

// The DOS driver's default text cursor: the screen mask 0x77 keeps the
// colour bits of the cell (no intensity, no blink) and the cursor mask 0x77
// inverts them, so grey on black shows as black on grey.
constexpr uint8_t mouseCursorAttribute(uint8_t attribute) {
    return static_cast<uint8_t>((attribute & 0x77) ^ 0x77);
}

// What the display shows: the video memory with the mouse cursor (while
// the driver shows it) drawn on the cell under the pointer.
ScreenBuffer composeFrame(const ScreenBuffer& screen, const MouseDriver& mouse);

enum class GlyphSet : uint8_t { kUnicode, kAscii };

// What the terminal can show of the PC's colours.
enum class ColourDepth : uint8_t {
    kNone,     // no colours: bright as bold, a coloured background as reverse
    kEight,    // ANSI 0-7: bright foregrounds as bold
    kSixteen,  // ANSI 0-15
};

// The "Please enlarge" line shown while the terminal is smaller than 80x25.
inline constexpr char kEnlargeRequest[] = "Please enlarge the terminal to 80x25";

class TerminalDisplay {
public:
    // Needs curses started on the terminal (stdscr); sets up its colours.
    explicit TerminalDisplay(GlyphSet glyphs);

    // Brings the terminal up to date with `frame`, or shows the request to
    // enlarge it while it is too small.
    void render(const ScreenBuffer& frame);
    // The terminal no longer shows the last frame (a child program wrote
    // over it, or it was resized): the next render draws every cell.
    void invalidate();
    // Renders the last frame again in full (after a resize).
    void redraw();
    // The terminal has at least 80 x 25 cells.
    bool largeEnough() const;

private:
    void drawCell(int column, int row, const Cell& cell);
    void showEnlargeRequest();

    GlyphSet glyphs_;
    ColourDepth depth_ = ColourDepth::kNone;
    ScreenBuffer lastSent_;  // what the terminal shows, when lastSentValid_
    bool lastSentValid_ = false;
    ScreenBuffer wanted_;  // the last frame asked for
    bool haveWanted_ = false;
};

}  // namespace qlb
