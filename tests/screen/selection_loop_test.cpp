#include "screen/selection_loop.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "core/launcher.h"
#include "platform/pc/key_codes.h"
#include "screen/main_screen.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::TestMachine;

// A main screen with `entries` entries, waiting in its selection loop.
struct AtMenu : TestMachine {
    explicit AtMenu(int entries, bool mouse = false) : TestMachine(kZipProfile, mouse) {
        startUp(s(), 0, nullptr);
        s().mousePresent = mouse;
        addEntries(entries);
        resetScreen(s());
        drawMainScreen(s());
        speaker.sweeps = 0;
    }
    int loop() { return runUntilIdle([&] { runSelectionLoop(s()); }); }
};

TEST(SelectionLoop, EscQuitsSilentlyAndQAfterABeep) {
    {
        AtMenu m(3);
        m.input.key(kKeyEsc);
        EXPECT_EQ(m.loop(), 1);
        EXPECT_EQ(m.speaker.sweeps, 0);
    }
    for (const char* q : {"Q", "q"}) {
        AtMenu m(3);
        m.input.type(q);
        EXPECT_EQ(m.loop(), 1);
        EXPECT_EQ(m.speaker.sweeps, 1);
    }
}

TEST(SelectionLoop, EmptySlotGivesTheInvalidChoiceMessageAndARedraw) {
    AtMenu m(2);
    m.input.type("c");  // the third slot is empty
    m.input.type(" ");  // the key that dismisses the message
    EXPECT_EQ(m.loop(), -1);
    EXPECT_EQ(m.speaker.sweeps, 2);  // the loop's beep and the message's
    EXPECT_EQ(m.row(21, 28, 29), "Please Enter Your Selection: ");
    EXPECT_EQ(m.row(21, 57, 15), std::string(15, ' '));  // echo and message are gone
}

TEST(SelectionLoop, InvalidChoiceMessageWaitsForAKey) {
    AtMenu m(0);
    m.input.type("a");
    EXPECT_EQ(m.loop(), -1);  // the script ends while the message waits
    EXPECT_EQ(m.row(21, 26, 36), "Invalid choice!  Press any a key... ");
    EXPECT_EQ(m.foreground(26, 21), kRed);
}

TEST(SelectionLoop, KeysThatOnlyBeep) {
    const std::vector<uint16_t> keys = {
        keyWordForCharacter('u'), keyWordForCharacter('Y'), keyWordForCharacter('1'),
        keyWordForCharacter(' '), keyWordForCharacter('@'), kKeyEnter,
        kKeyTab,                  kKeyBackspace,            keyWordForCharacter(1),
        kKeyUp,                   kKeyF1,                   keyWordForCharacter('['),
        keyWordForCharacter('~'), keyWord(0, 200)};
    for (uint16_t key : keys) {
        AtMenu m(3);
        m.input.key(key);
        EXPECT_EQ(m.loop(), -1) << std::hex << key;
        EXPECT_EQ(m.speaker.sweeps, 1) << std::hex << key;
        EXPECT_EQ(m.row(21, 26, 7), "  Pleas") << std::hex << key;  // no message
    }
}

TEST(SelectionLoop, ZTogglesTheRezipLineAndSTheSoundSilently) {
    AtMenu m(3);
    m.input.type("z");
    m.loop();
    EXPECT_TRUE(m.s().rezipOn);
    EXPECT_EQ(m.row(3, 25, 16), "Rezip is on!    ");
    EXPECT_EQ(m.speaker.sweeps, 1);

    m.input.type("s");
    m.loop();
    EXPECT_TRUE(m.s().soundOff);
    EXPECT_EQ(m.speaker.sweeps, 1);
    m.input.type("S");
    m.loop();
    EXPECT_FALSE(m.s().soundOff);
    EXPECT_EQ(m.speaker.sweeps, 1);  // no sign of either change
}

TEST(SelectionLoop, PageKeysTurnWithMoreThanSixteenEntries) {
    AtMenu m(17);
    m.input.key(kKeyPgDn);
    m.loop();
    EXPECT_EQ(m.s().currentPage, 1);
    EXPECT_EQ(m.row(8, 28, 6), "NAME16");
    EXPECT_EQ(m.row(9, 28, 6), "      ");
    EXPECT_EQ(m.row(23, 39, 6), "Page 2");
    m.input.type("t");
    m.loop();
    EXPECT_EQ(m.s().currentPage, 0);
    EXPECT_EQ(m.row(8, 28, 5), "NAME0");
}

struct RefusedTurn {
    int entries;
    int page;
    uint16_t key;
};

// "Entries16Page1PgDn", "Entries16Page2Lowert".
std::string refusedTurnName(const RefusedTurn& t) {
    std::string key = t.key == kKeyPgDn ? "PgDn" : t.key == kKeyPgUp ? "PgUp" : "";
    if (key.empty()) {
        const char character = static_cast<char>(characterOf(t.key));
        key = std::string(std::islower(static_cast<unsigned char>(character)) ? "Lower" : "") + character;
    }
    return "Entries" + std::to_string(t.entries) + "Page" + std::to_string(t.page + 1) + key;
}

void PrintTo(const RefusedTurn& t, std::ostream* out) { *out << refusedTurnName(t); }

class PageTurnRefused : public ::testing::TestWithParam<RefusedTurn> {};

TEST_P(PageTurnRefused, ShowsTheSorryPromptUntilEnter) {
    const RefusedTurn& t = GetParam();
    auto atMenu = [&](AtMenu& m) {
        if (t.page == 1) {
            m.s().currentPage = 1;
            drawMainScreen(m.s());
        }
        m.speaker.sweeps = 0;
    };
    {
        AtMenu m(t.entries);
        atMenu(m);
        m.input.key(t.key).key(kKeyEsc).key(kKeyUp);
        m.loop();
        EXPECT_EQ(m.row(21, 21, 42), "Sorry, can't turn the page!  Press RETURN ");
        EXPECT_EQ(m.foreground(21, 21), kRed);
        // The page key's beep, the prompt's, one more for Esc and two for
        // the arrow, which arrives as two codes.
        EXPECT_EQ(m.speaker.sweeps, 5);
    }
    {
        AtMenu m(t.entries);
        atMenu(m);
        m.input.key(t.key).key(kKeyEnter);
        m.loop();
        EXPECT_EQ(m.speaker.sweeps, 2);
        EXPECT_EQ(m.row(21, 28, 29), "Please Enter Your Selection: ");
        EXPECT_EQ(m.s().currentPage, t.page);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PageTurnRefused,
                         ::testing::Values(RefusedTurn{16, 0, kKeyPgDn}, RefusedTurn{3, 0, kKeyPgUp},
                                           RefusedTurn{32, 0, kKeyPgUp}, RefusedTurn{32, 1, kKeyPgDn},
                                           RefusedTurn{16, 0, keyWordForCharacter('T')},
                                           RefusedTurn{16, 1, keyWordForCharacter('t')}),
                         [](const auto& info) { return refusedTurnName(info.param); });

TEST(SelectionLoop, SecondPageLettersCountFromSlotSixteen) {
    AtMenu m(20);
    m.s().currentPage = 1;
    drawMainScreen(m.s());
    m.input.type("e ");
    m.loop();
    EXPECT_EQ(m.speaker.sweeps, 2);  // E names slot 20: invalid
}

// A click from a slot letter to the eighth character of its name chooses
// that slot; further right, or between the columns, chooses nothing.
TEST(Mouse, HotZonesCoverTheLetterAndEightCharactersOfTheName) {
    struct ClickCase {
        int column;
        int row;
        bool chooses;
    };
    const ClickCase clicks[] = {{25, 8, true},  {35, 8, true},  {36, 8, false}, {41, 8, false},
                                {24, 8, false}, {42, 8, true},  {52, 14, true}, {53, 8, false},
                                {30, 16, true}, {30, 17, false}};
    for (const ClickCase& c : clicks) {
        AtMenu m(0, true);
        m.s().mousePresent = true;
        // The pointer is confined to the title box, so the clicks stay inside it.
        m.input.leftClick(c.column, c.row).type(" ");
        m.loop();
        // A chosen empty slot beeps twice and the space dismisses its
        // message; a click that chooses nothing leaves the space to beep.
        EXPECT_EQ(m.speaker.sweeps, c.chooses ? 2 : 1) << c.column << "," << c.row;
    }
}

TEST(Mouse, QuitAndReviseRowsAndTheRightButton) {
    {
        AtMenu m(3, true);
        m.input.leftClick(45, 15);
        EXPECT_EQ(m.loop(), 1);
        EXPECT_EQ(m.speaker.sweeps, 1);
    }
    {
        AtMenu m(17, true);
        m.input.rightClick(70, 3);
        m.loop();
        EXPECT_EQ(m.s().currentPage, 1);
    }
}

TEST(Mouse, ClickInAZoneWinsOverAKeyReadInTheSamePass) {
    AtMenu m(3, true);
    m.input.together({ScriptedInput::keyEvent(kKeyEsc), ScriptedInput::pressEvent(0, 26, 10)});
    EXPECT_EQ(m.loop(), -1);  // Esc would have quit; the click chose slot C instead
    ASSERT_FALSE(m.commandLog.lines.empty());
    EXPECT_EQ(m.commandLog.lines[0], "md __kq__");
}

TEST(SelectionLoop, WaitsWithoutSpinningWhenNothingHappens) {
    AtMenu m(3);
    m.input.type("z");
    // The script ends at the first wait without a time limit; a loop that
    // polled in a circle instead would trip the double's busy-wait guard.
    EXPECT_EQ(m.loop(), -1);
    EXPECT_LT(m.input.idlePolls, 3);
}

}  // namespace
}  // namespace qlb
