#include "screen/main_screen.h"

#include <string>

#include "maintenance/prompts.h"
#include "screen/mouse.h"
#include "screen/pages.h"

namespace qlb {

namespace {

// Code page 437 frame glyphs.
constexpr char kTopLeft = '\xC9';
constexpr char kTopRight = '\xBB';
constexpr char kBottomLeft = '\xC8';
constexpr char kBottomRight = '\xBC';
constexpr char kHorizontal = '\xCD';
constexpr char kVertical = '\xBA';
constexpr char kTeeRight = '\xCC';
constexpr char kTeeLeft = '\xB9';
constexpr char kShade = '\xB0';

void writeAt(Console& c, int column, int row, std::string_view text) {
    moveCursor(c, column, row);
    writeText(c, text);
}

std::string edge(char left, char fill, int count, char right) {
    return left + std::string(count, fill) + right;
}

void drawFrameFirstHalf(LauncherState& s) {
    Console& c = s.console();
    clearScreen(c);

    setForeground(c, kBlue);
    writeAt(c, 5, 1, edge(kTopLeft, kHorizontal, 70, kTopRight));
    for (int row = 2; row <= 23; ++row) writeAt(c, 5, row, edge(kVertical, ' ', 70, kVertical));
    writeAt(c, 5, 24, edge(kBottomLeft, kHorizontal, 70, kBottomRight));

    setForeground(c, kYellow);
    writeAt(c, 21, 4, edge(kTopLeft, kHorizontal, 39, kTopRight));
    writeAt(c, 21, 5, std::string(1, kVertical));
    writeAt(c, 21, 6, edge(kTeeRight, kHorizontal, 39, kTeeLeft) + kShade);
    writeAt(c, 21, 7, edge(kVertical, ' ', 39, kVertical) + kShade);

    setForeground(c, kLightBlue);
    writeAt(c, 25, 5, s.profile->bannerText);

    setForeground(c, kYellow);
    writeAt(c, 61, 5, std::string(1, kVertical));
    for (int row = 8; row <= 16; ++row) writeAt(c, 21, row, std::string(1, kVertical));

    setForeground(c, kLightBlue);
    for (int i = 0; i < 9; ++i) {
        writeAt(c, 25, 8 + i, std::string{static_cast<char>('A' + i), ':'});
        writeAt(c, 42, 8 + i, std::string{static_cast<char>('J' + i), ':'});
    }
}

void drawFrameSecondHalf(LauncherState& s) {
    Console& c = s.console();
    setForeground(c, kRed);
    writeAt(c, 45, 15, "Quit");
    writeAt(c, 45, 16, "Revise");

    setForeground(c, kYellow);
    writeAt(c, 21, 17, edge(kVertical, ' ', 39, kVertical));
    writeAt(c, 21, 18, edge(kBottomLeft, kHorizontal, 39, kBottomRight));

    setForeground(c, kBrown);
    writeAt(c, 23, 19, std::string(40, kShade));

    setForeground(c, kYellow);
    for (int row = 8; row <= 16; ++row) writeAt(c, 61, row, std::string(1, kVertical));

    setForeground(c, kBrown);
    for (int row = 5; row <= 19; ++row) writeAt(c, 62, row, std::string(1, kShade));

    beep(s);
}

}  // namespace

void drawMainScreen(LauncherState& s) {
    Console& c = s.console();
    if (!s.inRevise) {
        clearRow(s, 2);
        clearRow(s, 3);
    }
    if (!s.frameDrawn) drawFrameFirstHalf(s);

    s.pageForced = true;
    showPage(s, s.currentPage == 0);

    if (!s.inRevise) {
        moveCursor(c, 25, 3);
        if (s.rezipOn) {
            setForeground(c, kGreen);
            writeText(c, "Rezip is on!    ");
        } else {
            setForeground(c, kRed);
            writeText(c, "Rezip is off!   ");
        }
        setForeground(c, kBrown);
        writeText(c, "Press Z To Toggle");
    }
    if (!s.frameDrawn) drawFrameSecondHalf(s);
    if (!s.inRevise) {
        setForeground(c, kLightBlue);
        writeAt(c, 28, kMessageRow, "Please Enter Your Selection: ");
    }
    if (s.mousePresent) setupMouseCursor(s);
    s.frameDrawn = true;
}

}  // namespace qlb
