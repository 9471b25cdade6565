#include "maintenance/prompts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/key_codes.h"
#include "screen/main_screen.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::TestMachine;

const std::string kWrongKey = "Input MUST be 'Y' or 'N' ";

// The message row holding a question, as a dialogue leaves it for askYesNo.
struct AtQuestion : TestMachine {
    explicit AtQuestion(bool inRevise) {
        s().inRevise = inRevise;
        setForeground(console(), kLightBlue);
        moveCursor(console(), 23, kMessageRow);
        writeText(console(), "Delete A File!  Are you sure? ( Y/N ) Y\b");
    }
    // The answer, or -1 when the keys ran out with the question still open.
    int ask(const std::vector<uint16_t>& keys) {
        for (uint16_t k : keys) input.key(k);
        int answer = -1;
        runUntilIdle([&] { answer = askYesNo(s()); });
        return answer;
    }
};

TEST(AskYesNo, AnswersAndWrongKeys) {
    const uint16_t y = keyWordForCharacter('y');
    const struct {
        const char* what;
        std::vector<uint16_t> keys;
        int answer;
        int wrongKeys;  // keys before the answer that were not one
    } cases[] = {
        {"y", {y}, 1, 0},
        {"Y", {keyWordForCharacter('Y')}, 1, 0},
        {"Enter", {kKeyEnter}, 1, 0},
        {"n", {keyWordForCharacter('n')}, 0, 0},
        {"N", {keyWordForCharacter('N')}, 0, 0},
        {"Esc is no answer", {kKeyEsc}, -1, 1},
        {"space, digit, letter, then y", {keyWordForCharacter(' '), keyWordForCharacter('1'),
                                          keyWordForCharacter('x'), y}, 1, 3},
        // An extended key is two codes, each judged by itself: the zero is a
        // wrong key, and the scan code of Shift-F6 (89) is a 'Y'.
        {"a key without a character", {kKeyLeft}, -1, 2},
        {"Shift-F6", {keyWord(89, 0)}, 1, 1},
    };
    for (const auto& c : cases) {
        for (bool inRevise : {true, false}) {
            AtQuestion m(inRevise);
            EXPECT_EQ(m.ask(c.keys), c.answer) << c.what;
            // One sweep per wrong key, and the message only inside the Revise menu.
            EXPECT_EQ(m.speaker.sweeps, inRevise ? c.wrongKeys : 0) << c.what;
            if (inRevise && c.wrongKeys > 0) {
                EXPECT_EQ(m.row(21, 10, 62), std::string(20, ' ') + kWrongKey + std::string(17, ' ')) << c.what;
                EXPECT_EQ(m.foreground(30, 21), kRed) << c.what;
                EXPECT_EQ(m.screen().cursorColumn, 55) << c.what;
                EXPECT_EQ(m.console().attribute & 0x0F, kLightBlue) << c.what;
            } else {
                // The question stays as it was, the answer is not echoed.
                EXPECT_EQ(m.row(21, 23, 39), "Delete A File!  Are you sure? ( Y/N ) Y") << c.what;
                EXPECT_EQ(m.row(21, 62, 10), std::string(10, ' ')) << c.what;
            }
        }
    }
    // After the message the question is gone, yet Y, N and Enter still answer it.
    for (uint16_t answer : {keyWordForCharacter('n'), kKeyEnter}) {
        AtQuestion m(true);
        EXPECT_EQ(m.ask({kKeyEsc, answer}), answer == kKeyEnter ? 1 : 0);
    }
}

TEST(ClearRow, SixtyTwoColumnsInTheCurrentColour) {
    TestMachine m;
    for (int row : {1, 13, 24}) {
        moveCursor(m.console(), 1, row);
        writeText(m.console(), std::string(80, '#'));
        setForeground(m.console(), kGreen);
        clearRow(m.s(), row);
        EXPECT_EQ(m.row(row), std::string(9, '#') + std::string(62, ' ') + std::string(9, '#')) << row;
        EXPECT_EQ(m.foreground(10, row), kGreen) << row;
        EXPECT_EQ(m.foreground(71, row), kGreen) << row;
        EXPECT_EQ(m.screen().cursorColumn, 72) << row;
        EXPECT_EQ(m.screen().cursorRow, row) << row;
    }
}

TEST(Messages, WhatStaysOnTheMessageRowAndTheSound) {
    for (bool soundOff : {false, true}) {
        TestMachine m;
        m.s().soundOff = soundOff;
        moveCursor(m.console(), 10, kMessageRow);
        writeText(m.console(), std::string(62, '#'));
        setForeground(m.console(), kBrown);

        promptRow(m.s());
        EXPECT_EQ(m.row(21, 10, 62), std::string(62, ' ')) << soundOff;
        EXPECT_EQ(m.screen().cursorColumn, 23) << soundOff;
        EXPECT_EQ(m.console().attribute & 0x0F, kLightBlue) << soundOff;
        EXPECT_EQ(m.speaker.sweeps, soundOff ? 0 : 1) << soundOff;

        m.input.type("x");
        m.runUntilIdle([&] { showInvalidChoice(m.s()); });
        EXPECT_EQ(m.row(21, 26, 36), "Invalid choice!  Press any a key... ") << soundOff;
        EXPECT_EQ(m.foreground(26, 21), kRed) << soundOff;
        EXPECT_EQ(m.screen().cursorColumn, 62) << soundOff;
        EXPECT_EQ(m.console().attribute & 0x0F, kLightBlue) << soundOff;
        EXPECT_EQ(m.speaker.sweeps, soundOff ? 0 : 2) << soundOff;

        // No sound of its own: its caller beeps first.
        m.input.type("x");
        m.runUntilIdle([&] { showIllegalFileName(m.s()); });
        EXPECT_EQ(m.row(21, 10, 62), std::string(62, ' ')) << soundOff;
        EXPECT_EQ(m.speaker.sweeps, soundOff ? 0 : 2) << soundOff;

        m.input.type("x");
        m.runUntilIdle([&] { showArchiveNotFound(m.s()); });
        EXPECT_EQ(m.row(21, 10, 62), std::string(62, ' ')) << soundOff;
        EXPECT_EQ(m.console().attribute & 0x0F, kLightBlue) << soundOff;
        EXPECT_EQ(m.speaker.sweeps, soundOff ? 0 : 3) << soundOff;
        EXPECT_TRUE(m.input.finished()) << soundOff;
    }
}

// The messages wait for their key: with none typed they are still on the row.
TEST(Messages, EachWaitsForAKey) {
    for (const char* build : {"zip", "lzh"}) {
        const ArchiverProfile& p = std::string(build) == "zip" ? kZipProfile : kLhaProfile;
        TestMachine m(p);
        EXPECT_EQ(m.runUntilIdle([&] { showArchiveNotFound(m.s()); }), -1) << build;
        EXPECT_EQ(m.row(21, 23, 35), p.notFoundMessage) << build;
        EXPECT_EQ(m.foreground(23, 21), kRed) << build;
        TestMachine n(p);
        EXPECT_EQ(n.runUntilIdle([&] { showIllegalFileName(n.s()); }), -1) << build;
        EXPECT_EQ(n.row(21, 26, 33), "Illegal file name!  Hit a key... ") << build;
        EXPECT_EQ(n.foreground(26, 21), kRed) << build;
    }
}

TEST(Beep, TheRisingSweep) {
    TestMachine m;
    beep(m.s());
    ASSERT_EQ(m.speaker.sweeps, 1);
    const std::vector<ToneStep>& steps = m.speaker.lastSweep;
    ASSERT_EQ(steps.size(), 150u);
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].frequency_hz, 20 + 40 * static_cast<int>(i)) << i;
        EXPECT_EQ(steps[i].duration_ms, 1) << i;
    }
    m.s().soundOff = true;
    beep(m.s());
    EXPECT_EQ(m.speaker.sweeps, 1);
}

TEST(Toggles, SoundSilentlyRezipWithItsLine) {
    TestMachine m;
    toggleSound(m.s());
    EXPECT_TRUE(m.s().soundOff);
    toggleSound(m.s());
    EXPECT_FALSE(m.s().soundOff);
    EXPECT_EQ(m.speaker.sweeps, 0);
    EXPECT_EQ(m.row(3), std::string(80, ' '));  // nothing drawn

    for (bool soundOff : {false, true}) {
        TestMachine t;
        drawMainScreen(t.s());  // the frame is up, as on the main screen
        t.speaker.sweeps = 0;
        t.s().soundOff = soundOff;
        toggleRezip(t.s());
        EXPECT_TRUE(t.s().rezipOn) << soundOff;
        EXPECT_EQ(t.row(3, 25, 33), "Rezip is on!    Press Z To Toggle") << soundOff;
        EXPECT_EQ(t.speaker.sweeps, soundOff ? 0 : 1) << soundOff;
        toggleRezip(t.s());
        EXPECT_FALSE(t.s().rezipOn) << soundOff;
        EXPECT_EQ(t.row(3, 25, 33), "Rezip is off!   Press Z To Toggle") << soundOff;
    }
}

}  // namespace
}  // namespace qlb
