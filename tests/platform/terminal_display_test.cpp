#include "platform/host/terminal_display.h"

#include <gtest/gtest.h>

namespace qlb {
namespace {

TEST(TerminalDisplay, PcColoursSwapRedAndBlueForAnsi) {
    const struct {
        int pc;
        int ansi;
    } cases[] = {
        {kBlack, 0},      {kBlue, 4},       {kGreen, 2},       {kCyan, 6},
        {kRed, 1},        {kMagenta, 5},    {kBrown, 3},       {kLightGrey, 7},
        {kDarkGrey, 8},   {kLightBlue, 12}, {kLightGreen, 10}, {kLightCyan, 14},
        {kLightRed, 9},   {kLightMagenta, 13}, {kYellow, 11},  {kWhite, 15},
    };
    for (const auto& c : cases) EXPECT_EQ(pcToAnsiColour(c.pc), c.ansi) << "PC colour " << c.pc;
}

TEST(TerminalDisplay, MouseCursorInvertsTheColourBits) {
    EXPECT_EQ(mouseCursorAttribute(0x07), 0x70);  // grey on black: black on grey
    EXPECT_EQ(mouseCursorAttribute(0x0E), 0x71);  // yellow on black: blue on grey
    EXPECT_EQ(mouseCursorAttribute(0x1E), 0x61);  // yellow on blue: blue on brown
    EXPECT_EQ(mouseCursorAttribute(0x70), 0x07);
    EXPECT_EQ(mouseCursorAttribute(0x8F), 0x70);  // no blinking background, ever
}

class ComposeFrame : public ::testing::Test {
protected:
    ComposeFrame() {
        for (Cell& cell : screen.cells) cell = Cell{'.', 0x0E};
        mouse.installed = true;
        mouseDriverReset(mouse);
    }
    ScreenBuffer screen;
    MouseDriver mouse;

    int invertedCells(const ScreenBuffer& frame) const {
        int count = 0;
        for (size_t i = 0; i < frame.cells.size(); ++i) {
            if (frame.cells[i].attribute != screen.cells[i].attribute) ++count;
        }
        return count;
    }
};

TEST_F(ComposeFrame, HiddenCursorLeavesTheFrameAsTheVideoMemory) {
    EXPECT_EQ(invertedCells(composeFrame(screen, mouse)), 0);  // hidden after reset
    mouseDriverShow(mouse);
    mouseDriverHide(mouse);
    EXPECT_EQ(invertedCells(composeFrame(screen, mouse)), 0);
    mouse.installed = false;
    mouse.showCounter = 0;
    EXPECT_EQ(invertedCells(composeFrame(screen, mouse)), 0);  // no driver, no cursor
}

TEST_F(ComposeFrame, ShownCursorInvertsTheCellUnderThePointer) {
    mouseDriverShow(mouse);
    const struct {
        int x, y, column, row;
    } cases[] = {
        {0, 0, 1, 1}, {312, 80, 40, 11}, {319, 87, 40, 11}, {632, 192, 80, 25},
    };
    for (const auto& c : cases) {
        mouseDriverSetPosition(mouse, c.x, c.y);
        const ScreenBuffer frame = composeFrame(screen, mouse);
        EXPECT_EQ(invertedCells(frame), 1) << c.x << "," << c.y;
        EXPECT_EQ(frame.at(c.column, c.row).attribute, 0x71) << c.x << "," << c.y;
        EXPECT_EQ(frame.at(c.column, c.row).character, '.');
    }
    // The video memory itself is never touched.
    EXPECT_EQ(screen.at(40, 11).attribute, 0x0E);
}

}  // namespace
}  // namespace qlb
