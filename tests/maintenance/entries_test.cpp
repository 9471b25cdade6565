#include "maintenance/entries.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "maintenance_machine.h"
#include "support/failing_fsync.h"
#include "platform/pc/key_codes.h"

namespace qlb {
namespace {

using test::afterKeys;
using test::archiveHolding;
using test::MaintenanceMachine;
using test::menuText;

using test::kRevisePrompt;

// A menu of `count` entries NAME0/name0.exe ..., with OTHER.ZIP holding OTHER.EXE.
test::MachineMaker menuOf(int count) {
    return test::machineWith({{"OTHER.ZIP", archiveHolding("OTHER.EXE")}}, MaintenanceMachine::entriesMenu(count));
}

TEST(AddEntry, AFullMenuRefusesInLightRed) {
    const std::string menu = MaintenanceMachine::entriesMenu(32);
    auto make = [&] { return std::make_unique<MaintenanceMachine>(kZipProfile, menu); };
    auto m = afterKeys(make, "A");
    EXPECT_EQ(m->row(21, 23, 40), "The Zip Menu is Full!  Press any key... ");
    EXPECT_EQ(m->foreground(23, 21), kLightRed);
    m = afterKeys(make, "A ");
    EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt);
    EXPECT_EQ(m->foreground(23, 21), kLightBlue);
    EXPECT_EQ(m->s().entryCount, 32);
    EXPECT_EQ(m->menuFile(), menu);
}

TEST(AddEntry, DeclinedChangesNothing) {
    const std::string menu = MaintenanceMachine::entriesMenu(2);
    auto m = afterKeys([&] { return std::make_unique<MaintenanceMachine>(kZipProfile, menu); }, "AN");
    EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt);
    EXPECT_EQ(m->s().entryCount, 2);
    EXPECT_EQ(m->menuFile(), menu);
}

TEST(AddEntry, ANewEntryIsStoredInItsCasesAndReadBack) {
    auto m = afterKeys(menuOf(2), "AYNother.zip\rNRun.Com\rY");
    EXPECT_EQ(m->menuFile(), MaintenanceMachine::entriesMenu(2).replace(0, 1, "3") + menuText({"OTHER", "run.com"}));
    EXPECT_EQ(m->s().entries[2].archiveName.view(), "OTHER\n");
    EXPECT_EQ(m->s().entries[2].programName.view(), "run.com\n");
    EXPECT_EQ(m->row(10, 28, 5), "OTHER");
}

// A save that did not reach the disk stops on the message row until a key:
// one that kept the old file (the new file's sync failed), and one whose new
// file may not survive a crash (the folder's sync failed).
TEST(SavedEntries, AFailedSaveIsToldUntilAKey) {
    const std::string notSaved = "Menu not saved: ZIPQLB.LUP is as it was!  Press a key... ";
    const std::string notDurable = "Menu saved, but it may not survive a crash!  Press a key... ";
    const std::string added = MaintenanceMachine::entriesMenu(2).replace(0, 1, "3") + menuText({"OTHER", "run.com"});
    const std::string deleted = menuText({"1", "x", "NAME1", "name1.exe"});
    struct Case {
        const char* what;
        const char* keys;
        std::string failing;  // empty: the folder
        std::string message;
        std::string file;
        int entries;
    };
    const Case cases[] = {
        {"add, not saved", "AYNother.zip\rNRun.Com\rY", ".ZIPQLB.LUP.qlb-", notSaved, MaintenanceMachine::entriesMenu(2), 2},
        {"add, not durable", "AYNother.zip\rNRun.Com\rY", "", notDurable, added, 3},
        {"delete, not saved", "DYaY", ".ZIPQLB.LUP.qlb-", notSaved, MaintenanceMachine::entriesMenu(2), 2},
        {"delete, not durable", "DYaY", "", notDurable, deleted, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool pressed : {false, true}) {
            auto m = menuOf(2)();
            test::FailingFsync failing(c.failing.empty() ? m->home.path() : m->home.file(c.failing), !c.failing.empty());
            m->input.type(c.keys);
            if (pressed) m->input.type(" ");
            m->revise();
            EXPECT_EQ(failing.failures(), 1);
            EXPECT_EQ(m->menuFile(), c.file);
            if (!pressed) {
                const int column = c.message == notSaved ? 12 : 11;
                EXPECT_EQ(m->row(21, column, static_cast<int>(c.message.size())), c.message) << m->row(21);
                EXPECT_EQ(m->foreground(column, 21), kRed);
                continue;
            }
            EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt);
            EXPECT_EQ(m->s().entryCount, c.entries);
        }
    }
}

TEST(ChangeEntry, TheFileOrDriveQuestion) {
    auto make = menuOf(3);
    auto m = afterKeys(make, "C");
    EXPECT_EQ(m->row(21, 23, 39), "Change the [F]ile or [D]rive? ( F/D ) F");
    EXPECT_EQ(m->screen().cursorColumn, 61);
    const std::string letterPrompt = "Enter the letter of the file you want to change --> ";
    for (const char* keys : {"Cf", "CF", "C\r"}) {
        EXPECT_EQ(afterKeys(make, keys)->row(21, 17, 52), letterPrompt) << keys;
    }
    for (const char* keys : {"Cd", "CD"}) {
        EXPECT_EQ(afterKeys(make, keys)->row(21, 23, 39), "CHANGE DRIVE!  Are you sure? ( Y/N )  Y") << keys;
    }
    // Any other key beeps and asks again; the echo is written over by the question.
    m = afterKeys(make, "Cx");
    EXPECT_EQ(m->row(21, 23, 39), "Change the [F]ile or [D]rive? ( F/D ) F");
    EXPECT_EQ(m->speaker.sweeps, 5);  // the pass, C, "Change", x, "Change" again
    // Esc returns at once, to the Revise prompt.
    m = make();
    m->input.type("C").key(kKeyEsc);
    m->revise();
    EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt);
}

TEST(ChangeEntry, LettersOfThePageShown) {
    struct Case {
        int entries;
        bool secondPage;  // turned to with T first
        char letter;
        const char* name;  // empty: refused
    } cases[] = {
        {3, false, 'a', "NAME0"},  {3, false, 'C', "NAME2"},  {3, false, 'd', ""},
        {20, false, 'P', "NAME15"}, {20, false, 'q', ""},      {20, false, 'Z', ""},
        {20, false, '1', ""},      {20, false, '@', ""},      {20, false, '[', ""},
        {20, true, 'a', "NAME16"},  {20, true, 'd', "NAME19"},  {20, true, 'e', ""},
        {20, true, 'p', ""},
    };
    for (const Case& c : cases) {
        const std::string keys = std::string(c.secondPage ? "T" : "") + "C\r" + c.letter;
        const std::string name = c.name;
        auto m = afterKeys(menuOf(c.entries), keys);
        if (!name.empty()) {
            EXPECT_EQ(m->row(21, 23, name.size() + 33), "CHANGE " + name + "!  Are you sure? ( Y/N ) Y") << keys;
        } else {
            EXPECT_EQ(m->row(21, 26, 36), "Invalid choice!  Press any a key... ") << keys;
            // After the key the letter is asked for again.
            EXPECT_EQ(afterKeys(menuOf(c.entries), keys + " ")->row(21, 17, 52),
                      "Enter the letter of the file you want to change --> ")
                << keys;
        }
    }
}

// With no entry on the page no letter can be accepted, so Esc must lead out
// of the letter prompt, as it does at the question before it.
TEST(ChangeEntry, EscAtTheLetterPromptLeaves) {
    const std::string menu = MaintenanceMachine::entriesMenu(3);
    auto m = afterKeys(menuOf(3), "C\r\x1b");
    EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt);
    EXPECT_EQ(m->menuFile(), menu);

    auto emptied = afterKeys(menuOf(1), "DYaYC\r\x1b");
    EXPECT_EQ(emptied->s().entryCount, 0);
    EXPECT_EQ(emptied->row(21, 23, 39), kRevisePrompt);
}

TEST(ChangeEntry, NoAtTheConfirmationLeavesAll) {
    const std::string menu = MaintenanceMachine::entriesMenu(3);
    auto m = afterKeys(menuOf(3), "C\rbN");
    EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt);
    EXPECT_EQ(m->menuFile(), menu);
}

TEST(ChangeEntry, TheNewNamesAreStored) {
    auto make = menuOf(3);
    // No AUTOFIND question when changing: the archive name is asked at once.
    EXPECT_EQ(afterKeys(make, "C\rbY")->row(21, 23, 28), "Enter the ZIP file name --> ");
    auto m = afterKeys(make, "C\rbYother\rY");
    EXPECT_EQ(m->menuFile(), menuText({"3", "x", "NAME0", "name0.exe", "OTHER", "other.exe", "NAME2", "name2.exe"}));
    EXPECT_EQ(m->row(9, 28, 6), "OTHER ");
    EXPECT_EQ(m->row(23, 39, 6), "Page 1");
    EXPECT_FALSE(m->s().changeMode);
}

// The editor writes into the slot as it goes; however it is given up, the
// entry and the file stay exactly as they were.
TEST(ChangeEntry, AnAbandonedChangeRestoresTheEntry) {
    const std::string menu = MaintenanceMachine::entriesMenu(3);
    auto partway = afterKeys(menuOf(3), "C\rbYother\rN");
    ASSERT_EQ(partway->s().entries[1].archiveName.view(), "OTHER\n");  // the editor wrote into it
    struct Case {
        const char* what;
        const char* keys;
        bool esc;
    } cases[] = {
        {"Esc at the program name", "C\rbYother\rN", true},
        {"Esc at the archive name", "C\rbY", true},
        {"N at the confirmation of a typed program", "C\rbYother\rNrun\rN", false},
        {"archive not found", "C\rbYnothere\r ", false},
    };
    for (const Case& c : cases) {
        auto m = menuOf(3)();
        m->input.type(c.keys);
        if (c.esc) m->input.key(kKeyEsc);
        m->revise();
        EXPECT_EQ(m->s().entries[1].archiveName.view(), "NAME1\n") << c.what;
        EXPECT_EQ(m->s().entries[1].programName.view(), "name1.exe\n") << c.what;
        EXPECT_EQ(m->menuFile(), menu) << c.what;
        EXPECT_EQ(m->row(23, 39, 6), "Page 1") << c.what;
        EXPECT_EQ(m->foreground(39, 23), kBrown) << c.what;
        EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt) << c.what;
        EXPECT_FALSE(m->s().changeMode) << c.what;
        // A later save writes the entry as it was.
        m->input.type("AN");
        m->s().namesTerminated = true;
        saveMenu(m->s());
        EXPECT_EQ(m->menuFile(), menu) << c.what;
    }
}

TEST(DeleteEntry, TheLastEntryTakesTheDeletedOnesLetter) {
    auto make = menuOf(5);
    EXPECT_EQ(afterKeys(make, "D")->row(21, 23, 39), "Delete A File!  Are you sure? ( Y/N ) Y");
    EXPECT_EQ(afterKeys(make, "DY")->row(21, 23, 39), "Enter the letter of file to delete --> ");
    EXPECT_EQ(afterKeys(make, "DYb")->row(21, 23, 38), "DELETE NAME1!  Are you sure? ( Y/N ) Y");
    auto m = afterKeys(make, "DYbY");
    EXPECT_EQ(m->menuFile(), menuText({"4", "x", "NAME0", "name0.exe", "NAME4", "name4.exe", "NAME2", "name2.exe",
                                       "NAME3", "name3.exe"}));
    EXPECT_EQ(m->row(9, 28, 6), "NAME4 ");
    EXPECT_EQ(m->row(12, 28, 6), "      ");  // E is blank now
    EXPECT_TRUE(m->s().entries[4].archiveName.empty());
    EXPECT_TRUE(m->s().entries[4].programName.empty());
    EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt);
}

TEST(DeleteEntry, TheLastEntryItselfIsEmptied) {
    auto m = afterKeys(menuOf(3), "DYcY");
    EXPECT_EQ(m->menuFile(), MaintenanceMachine::entriesMenu(2));
    EXPECT_EQ(m->row(10, 28, 6), "      ");
}

TEST(DeleteEntry, DeclinedOrRefused) {
    const std::string menu = MaintenanceMachine::entriesMenu(3);
    for (const char* keys : {"DN", "DYbN"}) {
        auto m = afterKeys(menuOf(3), keys);
        EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt) << keys;
        EXPECT_EQ(m->menuFile(), menu) << keys;
    }
    // A letter naming no entry: the message, then the first question again.
    EXPECT_EQ(afterKeys(menuOf(3), "DYd")->row(21, 26, 36), "Invalid choice!  Press any a key... ");
    auto m = afterKeys(menuOf(3), "DYd ");
    EXPECT_EQ(m->row(21, 23, 39), "Delete A File!  Are you sure? ( Y/N ) Y");
    // A key without a character is refused too; its scan code dismisses the message.
    m = menuOf(3)();
    m->input.type("DY").key(kKeyLeft);
    m->revise();
    EXPECT_EQ(m->row(21, 23, 39), "Delete A File!  Are you sure? ( Y/N ) Y");
    EXPECT_EQ(m->menuFile(), menu);
}

TEST(DeleteEntry, TheOnlyEntryLeavesAnEmptyMenuAndThePromptComesBack) {
    auto m = afterKeys(menuOf(1), "DYaY");
    EXPECT_EQ(m->menuFile(), menuText({"0", "x"}));
    EXPECT_EQ(m->s().entryCount, 0);
    EXPECT_TRUE(m->s().menuEmpty);
    EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt);
    EXPECT_EQ(m->row(8, 28, 5), "     ");
    // A and only A has anything left to do; C and D refuse every letter.
    EXPECT_EQ(afterKeys(menuOf(1), "DYaYA")->row(21, 25, 36), "Add A File!  Are you sure? ( Y/N ) Y");
    EXPECT_EQ(afterKeys(menuOf(1), "DYaYDYa")->row(21, 26, 36), "Invalid choice!  Press any a key... ");
}

// The second page empties as entries are deleted from 18: the first page is
// shown once no more than 16 are left.
TEST(DeleteEntry, TheSecondPageAfterDeletes) {
    auto make = menuOf(18);
    auto m = afterKeys(make, "T");
    ASSERT_EQ(m->s().currentPage, 1);
    ASSERT_EQ(m->row(8, 28, 6), "NAME16");

    m = afterKeys(make, "TDYaY");  // NAME17 takes A of the second page
    EXPECT_EQ(m->s().entryCount, 17);
    EXPECT_EQ(m->s().currentPage, 1);
    EXPECT_EQ(m->row(23, 39, 6), "Page 2");
    EXPECT_EQ(m->row(8, 28, 6), "NAME17");
    EXPECT_EQ(m->row(9, 28, 6), "      ");

    m = afterKeys(make, "TDYaYDYaY");
    EXPECT_EQ(m->s().entryCount, 16);
    EXPECT_EQ(m->s().currentPage, 0);
    EXPECT_EQ(m->row(23, 39, 6), "Page 1");
    EXPECT_EQ(m->row(8, 28, 6), "NAME0 ");
    EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt);

    // From 17 with the second page shown, any letter of the first page too.
    m = afterKeys(menuOf(17), "TDYaY");
    EXPECT_EQ(m->s().currentPage, 0);
    EXPECT_EQ(m->row(23, 39, 6), "Page 1");
    EXPECT_EQ(m->menuFile(), MaintenanceMachine::entriesMenu(16));
}

TEST(EntryNameCase, OnlyTheAsciiLettersChange) {
    test::TestMachine m;
    m.s().editIndex = 4;
    m.s().entries[4].archiveName.assign("game-\x82z\n");
    m.s().entries[4].programName.assign("GAME_\x90Z.EXE\n");
    upcaseArchiveName(m.s());
    downcaseProgramName(m.s());
    EXPECT_EQ(m.s().entries[4].archiveName.view(), "GAME-\x82Z\n");
    EXPECT_EQ(m.s().entries[4].programName.view(), "game_\x90z.exe\n");
}

}  // namespace
}  // namespace qlb
