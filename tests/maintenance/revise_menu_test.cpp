#include "maintenance/revise_menu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "maintenance_machine.h"
#include "platform/pc/key_codes.h"

namespace qlb {
namespace {

using test::afterKeys;
using test::archiveHolding;
using test::MaintenanceMachine;
using test::menuText;

using test::kRevisePrompt;
const std::string kRefusal = "Sorry, can't turn the page!  Press RETURN ";
const std::string kInvalidChoice = "Invalid choice!  Press any a key... ";

test::MachineMaker plainMenuOf(int count) {
    return [count] { return std::make_unique<MaintenanceMachine>(kZipProfile, MaintenanceMachine::entriesMenu(count)); };
}

// Runs the Revise menu with `keys` (key words) after the menu of `count` entries.
std::unique_ptr<MaintenanceMachine> afterKeyWords(int count, std::initializer_list<uint16_t> keys) {
    auto m = plainMenuOf(count)();
    for (uint16_t k : keys) m->input.key(k);
    m->revise();
    return m;
}

TEST(ReviseMenu, ThePromptAndTheStatusRows) {
    auto m = afterKeys(plainMenuOf(3), "");
    EXPECT_EQ(m->row(21, 10, 62), std::string(13, ' ') + kRevisePrompt + std::string(10, ' '));
    EXPECT_EQ(m->foreground(23, 21), kLightBlue);
    EXPECT_EQ(m->screen().cursorColumn, 62);
    EXPECT_EQ(m->row(2, 23, 13), "Drive C: has ");
    EXPECT_EQ(m->foreground(23, 2), kBrown);
    EXPECT_EQ(m->row(3, 21, 22), "Conventional memory = ");
    EXPECT_EQ(m->foreground(21, 3), kBrown);
    EXPECT_TRUE(m->s().inRevise);
    EXPECT_EQ(m->speaker.sweeps, 1);
}

TEST(ReviseMenu, BackAndEscRestoreTheMainScreen) {
    for (uint16_t key : {keyWordForCharacter('B'), keyWordForCharacter('b'), kKeyEsc}) {
        auto m = afterKeyWords(3, {key});
        EXPECT_FALSE(m->s().inRevise);
        EXPECT_EQ(m->row(21, 28, 29), "Please Enter Your Selection: ");
        EXPECT_EQ(m->row(3, 25, 33), "Rezip is off!   Press Z To Toggle");
        EXPECT_EQ(m->row(2, 10, 62), std::string(62, ' '));
        EXPECT_EQ(m->row(3, 10, 15), std::string(15, ' '));
        EXPECT_EQ(m->row(8, 28, 5), "NAME0");
        EXPECT_EQ(m->speaker.sweeps, 2);  // the pass and the key
    }
}

TEST(ReviseMenu, QuitBeepsAndEndsTheProgram) {
    for (const char* q : {"Q", "q"}) {
        auto m = plainMenuOf(3)();
        m->input.type(q);
        EXPECT_EQ(m->revise(), 1) << q;
        EXPECT_EQ(m->speaker.sweeps, 2) << q;
    }
}

TEST(ReviseMenu, LowerCaseLettersActAsCapitals) {
    EXPECT_EQ(afterKeys(plainMenuOf(3), "a")->row(21, 25, 36), "Add A File!  Are you sure? ( Y/N ) Y");
    EXPECT_EQ(afterKeys(plainMenuOf(3), "c")->row(21, 23, 39), "Change the [F]ile or [D]rive? ( F/D ) F");
    EXPECT_EQ(afterKeys(plainMenuOf(3), "d")->row(21, 23, 39), "Delete A File!  Are you sure? ( Y/N ) Y");
}

TEST(ReviseMenu, KeysWithoutAnActionAreInvalidChoices) {
    for (uint16_t key : {kKeyEnter, keyWordForCharacter(' '), keyWordForCharacter('E'), keyWordForCharacter('z'),
                         keyWordForCharacter('1'), kKeyTab, keyWord(0, 0xC1), kKeyF1, kKeyUp, kKeyHome}) {
        auto m = afterKeyWords(3, {key});
        EXPECT_EQ(m->row(21, 26, 36), kInvalidChoice) << std::hex << key;
        EXPECT_EQ(m->foreground(26, 21), kRed) << std::hex << key;
        // Any key, and the prompt is back on a cleared row.
        m = afterKeyWords(3, {key, keyWordForCharacter('x')});
        EXPECT_EQ(m->row(21, 10, 62), std::string(13, ' ') + kRevisePrompt + std::string(10, ' ')) << std::hex << key;
    }
}

TEST(ReviseMenu, PageKeys) {
    // Sixteen entries or fewer: no page to turn to.
    for (uint16_t key : {keyWordForCharacter('T'), keyWordForCharacter('t'), kKeyPgDn, kKeyPgUp}) {
        auto m = afterKeyWords(16, {key});
        EXPECT_EQ(m->row(21, 21, 42), kRefusal) << std::hex << key;
        m = afterKeyWords(16, {key, kKeyEnter});
        EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt) << std::hex << key;
        EXPECT_EQ(m->s().currentPage, 0);
    }
    // Twenty: T and PgDn turn to the second page, PgUp there back to the first.
    for (uint16_t key : {keyWordForCharacter('t'), kKeyPgDn}) {
        auto m = afterKeyWords(20, {key});
        EXPECT_EQ(m->s().currentPage, 1) << std::hex << key;
        EXPECT_EQ(m->row(23, 39, 6), "Page 2") << std::hex << key;
        EXPECT_EQ(m->row(8, 28, 6), "NAME16") << std::hex << key;
        EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt) << std::hex << key;
    }
    auto m = afterKeyWords(20, {kKeyPgDn, kKeyPgDn});
    EXPECT_EQ(m->row(21, 21, 42), kRefusal);
    m = afterKeyWords(20, {kKeyPgUp});
    EXPECT_EQ(m->row(21, 21, 42), kRefusal);
    m = afterKeyWords(20, {keyWordForCharacter('T'), keyWordForCharacter('T')});
    EXPECT_EQ(m->s().currentPage, 0);
    EXPECT_EQ(m->row(8, 28, 6), "NAME0 ");
    // T beeps as it turns; the page keys make no sound of their own.
    EXPECT_EQ(afterKeyWords(20, {keyWordForCharacter('T')})->speaker.sweeps, 3);
    EXPECT_EQ(afterKeyWords(20, {kKeyPgDn})->speaker.sweeps, 2);
}

TEST(ReviseMenu, EveryPassBeepsUnlessTheSoundIsOff) {
    for (bool soundOff : {false, true}) {
        auto m = plainMenuOf(3)();
        m->s().soundOff = soundOff;
        m->input.key(kKeyEnter).type(" b");
        m->revise();
        // Two passes, the message, and B.
        EXPECT_EQ(m->speaker.sweeps, soundOff ? 0 : 4);
        EXPECT_EQ(m->row(21, 28, 29), "Please Enter Your Selection: ");
    }
}

TEST(ReviseMenu, AnEmptyMenuOpensAtAdding) {
    auto m = afterKeys([] { return std::make_unique<MaintenanceMachine>(); }, "");
    EXPECT_EQ(m->row(21, 25, 36), "Add A File!  Are you sure? ( Y/N ) Y");
    EXPECT_EQ(m->row(21, 61, 11), std::string(11, ' '));  // no Revise prompt under it
    EXPECT_EQ(m->row(2, 23, 13), "Drive C: has ");
    // N: straight back to the main screen.
    m = afterKeys([] { return std::make_unique<MaintenanceMachine>(); }, "N");
    EXPECT_EQ(m->row(21, 28, 29), "Please Enter Your Selection: ");
    EXPECT_EQ(m->row(2, 10, 62), std::string(62, ' '));
    EXPECT_FALSE(m->s().inRevise);
    EXPECT_EQ(m->menuFile(), "(none)");
}

// After the first entry of an empty menu the Revise prompt runs on with
// inRevise cleared: a wrong key at a question is ignored without a message.
TEST(ReviseMenu, AfterTheFirstEntryMoreCanBeAdded) {
    auto make = test::machineWith({{"ALPHA.ZIP", archiveHolding("ALPHA.EXE")}, {"BETA.ZIP", archiveHolding("BETA.EXE")}});
    auto m = afterKeys(make, "YYYY");
    EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt);
    EXPECT_FALSE(m->s().inRevise);
    m = afterKeys(make, "YYYYAx");
    EXPECT_EQ(m->row(21, 25, 36), "Add A File!  Are you sure? ( Y/N ) Y");
    m = afterKeys(make, "YYYYAxYYYY");
    EXPECT_EQ(m->menuFile(), menuText({"2", "x", "ALPHA", "alpha.exe", "BETA", "beta.exe"}));
    EXPECT_EQ(m->row(9, 28, 4), "BETA");
    // A menu that was not empty keeps the message.
    EXPECT_EQ(afterKeys(plainMenuOf(1), "Ax")->row(21, 30, 25), "Input MUST be 'Y' or 'N' ");
}

TEST(ReviseMenu, AnExtendedKeyLeavesOnceTheLastEntryIsDeleted) {
    auto m = plainMenuOf(1)();
    m->input.type("DYaY").key(kKeyPgUp);
    m->revise();
    EXPECT_FALSE(m->s().inRevise);
    EXPECT_EQ(m->row(21, 28, 29), "Please Enter Your Selection: ");
    // The scan code was left unread.
    EXPECT_EQ(m->console().pendingScanCode, kScanPgUp);
}

}  // namespace
}  // namespace qlb
