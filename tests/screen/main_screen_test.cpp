/*
 * Draws the main screen on a simulated machine and then reads back single cells, runs of text,
 * colours, the cursor, the count of speaker sweeps and the mouse position. Most cases start from a
 * fixture that has already drawn once, so a further draw in the test body is a redraw over a
 * standing frame. Screen cells and colours are addressed column first, runs of text row first,
 * both counted from 1.
 */
#include "screen/main_screen.h"

#include <gtest/gtest.h>

#include "core/launcher.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::TestMachine;

// With the default two entries, slots A and B carry names and C is the first empty one. The draw
// in the constructor already accounts for one speaker sweep.
struct Drawn : TestMachine {
    explicit Drawn(const ArchiverProfile& p = kZipProfile, int entries = 2) : TestMachine(p) {
        addEntries(entries);
        resetScreen(s());
        drawMainScreen(s());
    }
    // The parameter `row` hides the inherited method of that name, hence `this->row`.
    std::string glyphs(int row, int column, int length) const { return this->row(row, column, length); }
};

struct CellCase {
    int column;
    int row;
    // Unsigned, so that frame codes above 0x7F compare as they stand.
    uint8_t character;
    int colour;
};

TEST(MainScreen, FrameGlyphsAndColoursStandWhereTheyBelong) {
    Drawn m;
    const CellCase cells[] = {
        {5, 1, 0xC9, kBlue},     {6, 1, 0xCD, kBlue},      {76, 1, 0xBB, kBlue},
        {5, 12, 0xBA, kBlue},    {76, 23, 0xBA, kBlue},    {5, 24, 0xC8, kBlue},
        {76, 24, 0xBC, kBlue},   {21, 4, 0xC9, kYellow},   {61, 4, 0xBB, kYellow},
        {21, 5, 0xBA, kYellow},  {61, 5, 0xBA, kYellow},   {21, 6, 0xCC, kYellow},
        {61, 6, 0xB9, kYellow},  {62, 6, 0xB0, kBrown},    {62, 7, 0xB0, kBrown},
        {21, 12, 0xBA, kYellow}, {61, 16, 0xBA, kYellow},  {21, 18, 0xC8, kYellow},
        {61, 18, 0xBC, kYellow}, {23, 19, 0xB0, kBrown},   {62, 19, 0xB0, kBrown},
        {62, 5, 0xB0, kBrown},   {25, 8, 'A', kLightBlue}, {25, 16, 'I', kLightBlue},
        {42, 8, 'J', kLightBlue}, {42, 16, 'R', kLightBlue}, {43, 16, ':', kLightBlue},
        {45, 15, 'Q', kRed},     {45, 16, 'R', kRed},      {28, 8, 'N', kGreen},
        {39, 23, 'P', kBrown},
    };
    for (const CellCase& c : cells) {
        EXPECT_EQ(m.screen().at(c.column, c.row).character, c.character)
            << "at (" << c.column << ", " << c.row << ")";
        EXPECT_EQ(m.foreground(c.column, c.row), c.colour) << "at (" << c.column << ", " << c.row << ")";
    }
    EXPECT_EQ(m.screen().at(22, 19).character, ' ');  // the shadow starts two columns in
    // The shadow right of the box is one column wide: 62 is shaded, 63 is blank.
    EXPECT_EQ(m.screen().at(63, 12).character, ' ');
}

TEST(MainScreen, TextsOfBothBuilds) {
    for (const ArchiverProfile* p : {&kLhaProfile, &kZipProfile}) {
        Drawn m(*p);
        EXPECT_EQ(m.glyphs(5, 25, 33), p->bannerText);
        EXPECT_EQ(m.foreground(25, 5), kLightBlue);
        EXPECT_EQ(m.glyphs(3, 25, 33), "Rezip is off!   Press Z To Toggle");
        EXPECT_EQ(m.foreground(25, 3), kRed);
        // The state text fills 16 columns, so the hint behind it starts at 25 + 16 = 41 in its own
        // colour.
        EXPECT_EQ(m.foreground(41, 3), kBrown);
        EXPECT_EQ(m.glyphs(21, 28, 29), "Please Enter Your Selection: ");
        EXPECT_EQ(m.glyphs(23, 39, 6), "Page 1");
        EXPECT_EQ(m.glyphs(15, 42, 7), "Q: Quit");
        EXPECT_EQ(m.glyphs(16, 42, 9), "R: Revise");
        EXPECT_EQ(m.glyphs(8, 25, 9), "A  NAME0 ");
        EXPECT_EQ(m.glyphs(9, 25, 9), "B  NAME1 ");
        EXPECT_EQ(m.glyphs(10, 25, 4), "C   ");  // letters of the page stand without colon
        // The prompt leaves the cursor right behind itself: column 28 plus 29 characters is 57.
        EXPECT_EQ(m.screen().cursorColumn, 57);
        EXPECT_EQ(m.screen().cursorRow, 21);
        EXPECT_EQ(m.console().attribute & 0x0F, kLightBlue);
    }
}

TEST(MainScreen, FirstDrawBeepsAndLaterDrawsLeaveTheFrame) {
    Drawn m;
    EXPECT_EQ(m.speaker.sweeps, 1);
    m.s().rezipOn = true;
    m.screen();
    m.pc->console.screen.at(70, 12) = Cell{'#', 0x0E};  // a mark a clear would wipe
    drawMainScreen(m.s());
    EXPECT_EQ(m.speaker.sweeps, 1);
    EXPECT_EQ(m.screen().at(70, 12).character, '#');
    // The trailing blanks matter because this draw clears nothing: they wipe what is left of the
    // longer "off!" text.
    EXPECT_EQ(m.glyphs(3, 25, 16), "Rezip is on!    ");
    EXPECT_EQ(m.foreground(25, 3), kGreen);

    m.s().frameDrawn = false;  // as after a launch
    drawMainScreen(m.s());
    EXPECT_EQ(m.speaker.sweeps, 2);
    EXPECT_EQ(m.screen().at(70, 12).character, ' ');
}

TEST(MainScreen, InsideReviseTheStatusRowsAndPromptAreLeftAlone) {
    Drawn m;
    moveCursor(m.console(), 23, 2);
    writeText(m.console(), "Drive C: has 5 bytes available");
    // The text covers columns 23 to 35, so a selection prompt written at column 28 would overwrite
    // its end.
    moveCursor(m.console(), 23, 21);
    writeText(m.console(), "PRESS - [A]dd");
    m.s().inRevise = true;
    drawMainScreen(m.s());
    EXPECT_EQ(m.glyphs(2, 23, 30), "Drive C: has 5 bytes available");
    EXPECT_EQ(m.glyphs(21, 23, 13), "PRESS - [A]dd");
}

TEST(MainScreen, SecondPageIsShownWhateverTheCount) {
    // Pages count from 0, so page 1 reads "Page 2"; even with no entries the draw must not pull it
    // back to 0.
    Drawn m(kZipProfile, 0);
    m.s().currentPage = 1;
    drawMainScreen(m.s());
    EXPECT_EQ(m.glyphs(23, 39, 6), "Page 2");
    EXPECT_EQ(m.s().currentPage, 1);
}

TEST(MainScreen, MouseCursorIsConfinedToTheTitleBoxAndCentred) {
    // The fixture has no mouse switch, so this machine is set up by hand.
    TestMachine m(kZipProfile, true);
    startUp(m.s(), 0, nullptr);
    resetScreen(m.s());
    drawMainScreen(m.s());
    const MouseDriver& mouse = m.console().mouse;
    EXPECT_TRUE(mouse.cursorVisible());
    EXPECT_EQ(mouse.x, 312);
    EXPECT_EQ(mouse.y, 80);
    mouseDriverMoveToCell(m.console().mouse, 80, 25);
    // A cell is 8 mouse units wide and high: 480 / 8 + 1 = 61, and 140 / 8 rounds down to 17,
    // giving row 18. Cell (80, 25) lies beyond both limits, so the position stops at them.
    EXPECT_EQ(mouse.x, 480);  // column 61
    EXPECT_EQ(mouse.y, 140);  // row 18
    mouseDriverMoveToCell(m.console().mouse, 1, 1);
    EXPECT_EQ(mouse.x, 160);
    EXPECT_EQ(mouse.y, 40);
}

}  // namespace
}  // namespace qlb
