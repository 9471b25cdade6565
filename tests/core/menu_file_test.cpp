/*
 * Checks that the launcher's menu file survives loading, saving and start-up, down to its exact
 * bytes. A test writes raw bytes into a private home folder, lets loadMenu or startUp turn them
 * into shared state, then examines that state, the screen or what saveMenu put back. The file is a
 * count line, a drive line, then two lines per entry. Loaded names keep their newline, so a test
 * that saves them first sets namesTerminated. The later tests make the disk or the file itself
 * fail, and check what is reported and which bytes remain.
 */
#include "core/menu_file.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <ostream>

#include <gtest/gtest.h>

#include "core/launcher.h"
#include "support/failing_fsync.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::TestMachine;

// Two entries on drive x, with CR LF line ends as the save writes them. Several tests compare
// saved bytes with this text, so changing it also changes their expected results.
const std::string kExample = "2\r\nx\r\nGAME\r\ngame.exe\r\nWP\r\nwp.exe\r\n";

TEST(MenuFile, ExampleLoadsBothEntriesAndTheCurrentDrive) {
    TestMachine m;
    // The lines take 3 + 3 + 6 + 10 + 4 + 8 = 34 bytes, each with its CR LF. A slip in the escapes
    // would show here and not as a puzzling load failure.
    ASSERT_EQ(kExample.size(), 34u);
    m.home.write("ZIPQLB.LUP", kExample);
    loadMenu(m.s());
    EXPECT_EQ(m.s().entryCount, 2);
    // The CR is dropped but the newline stays in the name, which is why a save must be told
    // whether names already end in one.
    EXPECT_EQ(m.s().entries[0].archiveName.view(), "GAME\n");
    EXPECT_EQ(m.s().entries[0].programName.view(), "game.exe\n");
    EXPECT_EQ(m.s().entries[1].archiveName.view(), "WP\n");
    EXPECT_EQ(m.s().entries[1].programName.view(), "wp.exe\n");
    // Drive x stands for the current drive, so separateDrive stays false.
    EXPECT_EQ(m.s().workDrive, 'x');
    EXPECT_FALSE(m.s().separateDrive);
    EXPECT_EQ(m.s().homeDir.view(), "C:\\");
}

TEST(MenuFile, SaveWritesTheEntriesByteForByte) {
    TestMachine m(kLhaProfile);
    m.home.write("LHAQLB.LUP", kExample);
    loadMenu(m.s());
    // Overwriting the file after the load proves that the save writes from memory and replaces all
    // of the old content.
    m.home.write("LHAQLB.LUP", "garbage");
    // The names come from a load and end in a newline. The flag tells the save so, and the save
    // clears it again, so it has to be set before each save of such names.
    m.s().namesTerminated = true;
    saveMenu(m.s());
    EXPECT_EQ(m.home.read("LHAQLB.LUP"), kExample);
    EXPECT_FALSE(m.s().namesTerminated);
}

TEST(MenuFile, SaveWithoutTerminatedNamesEndsEachLineItself) {
    TestMachine m;
    m.s().entryCount = 1;
    // The capital is deliberate: the drive is saved as a small letter.
    m.s().workDrive = 'D';
    // These names have no newline and the flag is left unset, so the save must end the lines
    // itself. Otherwise GAME and game.exe would run together into one line.
    m.s().entries[0].archiveName.assign("GAME");
    m.s().entries[0].programName.assign("game.exe");
    saveMenu(m.s());
    EXPECT_EQ(m.home.read("ZIPQLB.LUP"), "1\r\nd\r\nGAME\r\ngame.exe\r\n");
}

TEST(MenuFile, FullMenuRoundTrips) {
    TestMachine m;
    m.addEntries(32);
    m.s().workDrive = 'x';
    m.s().namesTerminated = true;
    saveMenu(m.s());
    std::string text = m.home.read("ZIPQLB.LUP");
    // The count and drive lines plus two lines for each of 32 entries make 2 + 2 * 32 = 66.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 66);

    TestMachine again;
    again.home.write("ZIPQLB.LUP", text);
    loadMenu(again.s());
    EXPECT_EQ(again.s().entryCount, 32);
    // Index 31 is the last slot of a full table, where an error of one in the load or the save
    // would show first.
    EXPECT_EQ(again.s().entries[31].archiveName.view(), "NAME31\n");
    EXPECT_EQ(again.s().entries[31].programName.view(), "name31.exe\n");
}

struct CountCase {
    const char* firstLine;
    int expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the quoted line in a failure, in
// place of the raw bytes of the struct.
void PrintTo(const CountCase& c, std::ostream* out) { *out << '"' << c.firstLine << '"'; }

class MenuCountLine : public ::testing::TestWithParam<CountCase> {};

TEST_P(MenuCountLine, ReadsTheLeadingNumberWithinTheTable) {
    TestMachine m;
    m.home.write("ZIPQLB.LUP", std::string(GetParam().firstLine) + "\r\nx\r\n");
    loadMenu(m.s());
    EXPECT_EQ(m.s().entryCount, GetParam().expected);
}

// Leading blanks, zeros and a plus sign are accepted, and reading stops at the first character
// that is no digit, so "5 entries" gives 5. The result is held within 0 to 32: "33" gives 32, "-3"
// gives 0, and the eleven-digit number, too big for a 32-bit int, must also end at 32 and not wrap
// round.
INSTANTIATE_TEST_SUITE_P(Counts, MenuCountLine,
                         ::testing::Values(CountCase{"07", 7}, CountCase{"5 entries", 5},
                                           CountCase{"  3", 3}, CountCase{"+4", 4},
                                           CountCase{"none", 0}, CountCase{"", 0},
                                           CountCase{"33", 32}, CountCase{"99999999999", 32},
                                           CountCase{"-3", 0}),
                         [](const auto& info) { return test::testName(info.param.firstLine); });

TEST(MenuFile, ZeroEntriesIsAnEmptyMenuThatKeepsItsDrive) {
    TestMachine m;
    m.home.write("ZIPQLB.LUP", "0\r\nd\r\n");
    // This goes through startUp, not loadMenu alone, because the empty-menu flag, the drive
    // command and the scratch path are checked too. Drive d is not the current drive, so both
    // strings must begin with it.
    startUp(m.s(), 0, nullptr);
    EXPECT_EQ(m.s().entryCount, 0);
    EXPECT_TRUE(m.s().menuEmpty);
    EXPECT_EQ(m.s().workDrive, 'd');
    EXPECT_TRUE(m.s().separateDrive);
    EXPECT_EQ(m.s().driveSelectCommand.view(), "d:");
    EXPECT_EQ(m.s().scratchPath.view(), "d:\\__kq__");
}

TEST(MenuFile, CarriageReturnsAnywhereAreDroppedAndCtrlZEndsTheFile) {
    TestMachine m;
    // The drive line ends in a bare LF, and the CR after it belongs to the next line, which loads
    // as GAME once its two CRs are gone. The Ctrl-Z stands before WP, so the second entry stays
    // empty although the count remains 2.
    m.home.write("ZIPQLB.LUP", "2\r\r\nx\n\rGA\rME\r\ngame.exe\r\n\x1aWP\r\nwp.exe\r\n");
    loadMenu(m.s());
    EXPECT_EQ(m.s().entryCount, 2);
    EXPECT_EQ(m.s().entries[0].archiveName.view(), "GAME\n");
    EXPECT_EQ(m.s().entries[0].programName.view(), "game.exe\n");
    EXPECT_TRUE(m.s().entries[1].archiveName.empty());
}

TEST(MenuFile, MissingNameLinesLeaveEmptySlotsThatStillCount) {
    TestMachine m;
    // Three entries need six name lines and the file has two, so slots 1 and 2 stay empty while
    // the count is still taken from the first line.
    m.home.write("ZIPQLB.LUP", "3\r\nx\r\nGAME\r\ngame.exe\r\n");
    loadMenu(m.s());
    EXPECT_EQ(m.s().entryCount, 3);
    EXPECT_TRUE(m.s().entries[1].archiveName.empty());
    EXPECT_TRUE(m.s().entries[2].programName.empty());
}

TEST(MenuFile, LongNameLineIsSplitAndLaterLinesShift) {
    TestMachine m;
    // The first name has 16 letters. The first 13 fill the archive name, without a newline, and
    // the remaining "NOP" with its newline becomes the program name. Each later line then lands
    // one field further on, so game.exe is read as the second archive name.
    m.home.write("ZIPQLB.LUP", "2\r\nx\r\nABCDEFGHIJKLMNOP\r\ngame.exe\r\nWP\r\n");
    loadMenu(m.s());
    EXPECT_EQ(m.s().entries[0].archiveName.view(), "ABCDEFGHIJKLM");
    EXPECT_EQ(m.s().entries[0].programName.view(), "NOP\n");
    EXPECT_EQ(m.s().entries[1].archiveName.view(), "game.exe\n");
    EXPECT_EQ(m.s().entries[1].programName.view(), "WP\n");
}

// Whatever a file holds, what loads from it saves back to lines that load
// the same, so a change in the Revise menu never moves the other names.
TEST(MenuFile, OddFilesSaveBackToLinesThatLoadTheSame) {
    // The two strings with a NUL need an explicit length, 35 and 33 bytes, because building from
    // the literal alone would stop at the NUL. Editing such a line means counting its bytes again.
    const std::string files[] = {
        "2\r\n\r\nGAME\r\ngame.exe\r\nWP\r\nwp.exe\r\n",                // empty drive line
        "2\r\nx\r\nABCDEFGHIJKLMNOP\r\ngame.exe\r\nWP\r\nwp.exe\r\n",    // a name line split
        "1\r\ndrive d, please\r\nGAME\r\ngame.exe\r\n",                     // a drive line split
        "3\r\nx\r\nONE\r\none.exe\r\n",                                    // names missing
        std::string("2\r\nx\r\nGA\0ME\r\ngame.exe\r\nWP\r\nwp.exe\r\n", 35), // a NUL in a name
        std::string("1\r\nx\r\nAB\0CDEFGHIJKLMNOP\r\nab.exe\r\n", 33),     // ... of a split line
    };
    // Each file is loaded, saved and loaded again, and both loads must agree. The first save may
    // differ from the odd input, but a second one must repeat the first byte for byte, so the text
    // settles after one save.
    for (const std::string& file : files) {
        SCOPED_TRACE(::testing::PrintToString(file));
        TestMachine first;
        first.home.write("ZIPQLB.LUP", file);
        loadMenu(first.s());
        first.s().namesTerminated = true;
        saveMenu(first.s());
        const std::string saved = first.home.read("ZIPQLB.LUP");

        TestMachine again;
        again.home.write("ZIPQLB.LUP", saved);
        loadMenu(again.s());
        ASSERT_EQ(again.s().entryCount, first.s().entryCount);
        for (int i = 0; i < first.s().entryCount; ++i) {
            EXPECT_EQ(again.s().entries[i].archiveName.view(), first.s().entries[i].archiveName.view()) << i;
            EXPECT_EQ(again.s().entries[i].programName.view(), first.s().entries[i].programName.view()) << i;
        }
        EXPECT_EQ(again.s().workDrive, first.s().workDrive);
        EXPECT_EQ(again.s().separateDrive, first.s().separateDrive);
        again.s().namesTerminated = true;
        saveMenu(again.s());
        EXPECT_EQ(again.home.read("ZIPQLB.LUP"), saved);
    }
}

TEST(MenuFile, FileEndingBeforeItsDriveLineUsesTheCurrentDrive) {
    // One file is empty and the other stops after its count. Neither reaches a drive line, so the
    // load must supply x itself.
    for (const char* content : {"", "4\r\n"}) {
        TestMachine m;
        m.home.write("ZIPQLB.LUP", content);
        loadMenu(m.s());
        EXPECT_EQ(m.s().workDrive, 'x') << content;
        EXPECT_FALSE(m.s().separateDrive) << content;
    }
}

TEST(MenuFile, MissingFileAtLoadEndsTheProgramWithTheMessage) {
    TestMachine m(kLhaProfile);
    EXPECT_TRUE(menuFileMissing(m.s()));
    // The load ends the program instead of returning. runUntilIdle catches that and hands back the
    // exit status, so the message on the screen can still be read.
    int status = m.runUntilIdle([&] { loadMenu(m.s()); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(m.row(1, 1, 31), "Unable to open file LHAQLB.LUP!");
}

// The failed save must leave the old menu whole and say so: a write refused
// by the file-size limit, and a target that cannot be replaced.
TEST(MenuFile, FailedSaveKeepsTheOldFileAndSaysItWasNotSaved) {
    TestMachine m;
    m.home.write("ZIPQLB.LUP", kExample);
    m.addEntries(32);
    m.s().workDrive = 'x';
    m.s().namesTerminated = true;
    // The limit is set in a child because a lowered hard limit cannot be raised again without
    // privileges, and it would hamper every later test in this process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the limit raises SIGXFSZ, which kills the process by default. With the signal
        // ignored the write fails with an error instead, and that is the path the save has to
        // report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The old menu of 34 bytes fits in 40, but the new one does not: 4 + 3 bytes for count and
        // drive and 18 for each of the first two entries already make 43.
        rlimit limit{40, 40};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips destructors and exit handlers, so the child does not tear down objects or
        // test state that it shares by copy with the parent. Status 3 means the save claimed
        // something other than notSaved.
        _exit(saveMenu(m.s()) == MenuSave::notSaved ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure was not reported";
    EXPECT_EQ(m.home.read("ZIPQLB.LUP"), kExample);
    EXPECT_EQ(m.home.list(), std::vector<std::string>{"ZIPQLB.LUP"}) << "a temporary file was left";
}

TEST(MenuFile, SaveOverSomethingThatIsNotAFileFailsCleanly) {
    TestMachine m;
    std::filesystem::create_directory(m.home.file("ZIPQLB.LUP"));
    // A file inside makes the folder non-empty, so it can be neither replaced by a rename nor
    // removed as an empty folder.
    m.home.write("ZIPQLB.LUP/keep", "x");
    m.addEntries(1);
    m.s().workDrive = 'x';
    EXPECT_EQ(saveMenu(m.s()), MenuSave::notSaved);
    EXPECT_EQ(m.home.read("ZIPQLB.LUP/keep"), "x");
}

// Each sync the save relies on: the new file's before it takes the name (the
// old file stays), the folder's after (the new file stands, perhaps not for
// long), and that of the copy an unreadable file gets (nothing is written).
TEST(MenuFile, AFailedSyncIsReportedAndKeepsWhatItCan) {
    // The field failing is a name in the home folder, or empty for the folder itself. With prefix
    // set it matches the start of a name, as the new file's temporary name has more after it. The
    // field replaced tells whether the new menu stands under the real name afterwards.
    struct Case {
        const char* what;
        std::string menu;
        std::string failing;
        bool prefix;
        MenuSave saved;
        bool replaced;
    };
    const std::string damaged = "NO COUNT\r\nx\r\n";
    const Case cases[] = {
        {"the new file's sync", kExample, ".ZIPQLB.LUP.qlb-", true, MenuSave::notSaved, false},
        {"the folder's sync", kExample, "", false, MenuSave::notDurable, true},
        {"the kept copy's sync", damaged, "ZIPQLB.LUP.bad", false, MenuSave::notSaved, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine m;
        m.home.write("ZIPQLB.LUP", c.menu);
        // The damaged menu makes startUp wait for a key. The sound menus do not need this one.
        m.input.type(" ");
        startUp(m.s(), 0, nullptr);
        m.addEntries(1);
        m.s().namesTerminated = true;
        test::FailingFsync failing(c.failing.empty() ? m.home.path() : m.home.file(c.failing), c.prefix);
        EXPECT_EQ(saveMenu(m.s()), c.saved);
        // Without a failed sync the result would prove nothing, so this confirms that the save
        // really reached the one it was meant to trip over.
        EXPECT_GE(failing.failures(), 1);
        EXPECT_EQ(m.home.read("ZIPQLB.LUP"), c.replaced ? "1\r\nx\r\nNAME0\r\nname0.exe\r\n" : c.menu);
    }
}

// A menu file the loader reads other than as it was written: it loads as it
// always did, the start-up says so and waits for a key, and the first save
// keeps the old bytes beside it before it replaces them.
struct DamagedCase {
    // The bytes are a std::string because some cases contain NULs. The kind and the number of
    // entries are separate expectations, since a file can be faulty and still load entries.
    const char* what;
    std::string bytes;
    MenuFileFault::Kind kind;
    int entries;  // what the loader reads
};

void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.what; }

class DamagedMenuFile : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedMenuFile, LoadsWhatItCanSaysSoAndIsKeptOnTheFirstSave) {
    const DamagedCase& c = GetParam();
    EXPECT_EQ(findMenuFileFault(c.bytes).kind, c.kind);

    // A bare loadMenu gives the reference: what startUp loads from the same bytes must match it
    // field by field, so reporting a fault changes nothing in the menu.
    TestMachine plain;
    plain.home.write("ZIPQLB.LUP", c.bytes);
    loadMenu(plain.s());

    TestMachine m;
    m.home.write("ZIPQLB.LUP", c.bytes);
    // No key is scripted, so waiting for one throws ScriptExhausted. If startUp returned normally,
    // the user would have had no chance to read the message.
    EXPECT_THROW(startUp(m.s(), 0, nullptr), ScriptExhausted) << "the message must wait for a key";
    EXPECT_EQ(m.row(1, 1, 37), "ZIPQLB.LUP cannot be read as a menu: ") << m.screenText();
    EXPECT_EQ(m.foreground(1, 1), kLightRed);
    EXPECT_NE(m.screenText().find("\n" + m.home.file("ZIPQLB.LUP.bad") + " "), std::string::npos) << m.screenText();

    TestMachine started;
    started.home.write("ZIPQLB.LUP", c.bytes);
    started.input.type(" ");
    startUp(started.s(), 0, nullptr);
    EXPECT_TRUE(started.input.finished());
    EXPECT_EQ(started.row(1), std::string(80, ' ')) << "the message stays on the menu screen";
    ASSERT_EQ(started.s().entryCount, c.entries);
    EXPECT_EQ(started.s().entryCount, plain.s().entryCount);
    for (int i = 0; i < started.s().entryCount; ++i) {
        EXPECT_EQ(started.s().entries[i].archiveName.view(), plain.s().entries[i].archiveName.view()) << i;
        EXPECT_EQ(started.s().entries[i].programName.view(), plain.s().entries[i].programName.view()) << i;
    }
    EXPECT_EQ(started.s().workDrive, plain.s().workDrive);
    EXPECT_EQ(started.s().menuEmpty, c.entries == 0);
    EXPECT_FALSE(started.home.exists("ZIPQLB.LUP.bad")) << "kept before any save";

    // The first save moves on from a damaged file and must leave its exact bytes in the .bad copy.
    // After it the menu file is a proper one, so the second save has nothing to keep.
    EXPECT_EQ(saveAndReloadMenu(started.s()), MenuSave::saved);
    EXPECT_EQ(started.home.read("ZIPQLB.LUP.bad"), c.bytes);
    // A later save keeps nothing more.
    EXPECT_EQ(saveAndReloadMenu(started.s()), MenuSave::saved);
    EXPECT_EQ(started.home.list(), (std::vector<std::string>{"ZIPQLB.LUP", "ZIPQLB.LUP.bad"}));

    // The next damaged file in the same folder goes beside the first one.
    started.home.write("ZIPQLB.LUP", c.bytes + "\x01");
    // This machine drops its own folder and works in the first one's, where .bad is already taken.
    // The extra byte at the end makes the two damaged files differ, so an overwritten or mixed-up
    // copy would be noticed.
    TestMachine later;
    std::filesystem::remove_all(later.home.path());
    later.pc->dos = DosLayer(started.home.path());
    EXPECT_THROW(startUp(later.s(), 0, nullptr), ScriptExhausted);
    EXPECT_NE(later.screenText().find(started.home.file("ZIPQLB.LUP.bad1")), std::string::npos) << later.screenText();
    later.s().namesTerminated = true;
    EXPECT_EQ(saveMenu(later.s()), MenuSave::saved);
    EXPECT_EQ(started.home.read("ZIPQLB.LUP.bad"), c.bytes);
    EXPECT_EQ(started.home.read("ZIPQLB.LUP.bad1"), c.bytes + "\x01");
}

// A fault does not mean nothing loads: "2 entries" is noCount yet loads 2, and 40 is noCount yet
// loads 32. In the binary case "\x7f" is a literal of its own because the E after it would be read
// as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedMenuFile,
    ::testing::Values(
        DamagedCase{"binary data", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\n\x03\0>\0", 17), MenuFileFault::notText, 0},
        DamagedCase{"a NUL in a name", std::string("1\r\nx\r\nGA\0ME\r\ngame.exe\r\n", 23), MenuFileFault::notText, 1},
        DamagedCase{"empty", "", MenuFileFault::empty, 0},
        DamagedCase{"count not a number", "two\r\nx\r\nGAME\r\ngame.exe\r\nWP\r\nwp.exe\r\n", MenuFileFault::noCount, 0},
        DamagedCase{"count with words", "2 entries\r\nx\r\nGAME\r\ngame.exe\r\nWP\r\nwp.exe\r\n", MenuFileFault::noCount, 2},
        DamagedCase{"count above 32", "40\r\nx\r\nGAME\r\ngame.exe\r\n", MenuFileFault::noCount, 32},
        DamagedCase{"negative count", "-1\r\nx\r\nGAME\r\ngame.exe\r\n", MenuFileFault::noCount, 0},
        DamagedCase{"no drive line", "0\r\n", MenuFileFault::noDrive, 0},
        DamagedCase{"a drive line of words", "1\r\ndrive d\r\nGAME\r\ngame.exe\r\n", MenuFileFault::noDrive, 1},
        DamagedCase{"a name line too long", "1\r\nx\r\nABCDEFGHIJKLMNOP\r\ngame.exe\r\n", MenuFileFault::lineTooLong, 1},
        DamagedCase{"fewer lines than the count", "3\r\nx\r\nGAME\r\ngame.exe\r\n", MenuFileFault::linesMissing, 3},
        DamagedCase{"lines after the last entry", "1\r\nx\r\nGAME\r\ngame.exe\r\nWP\r\nwp.exe\r\n", MenuFileFault::linesLeftOver, 1},
        DamagedCase{"text after the Ctrl-Z", "1\r\nx\r\nGAME\r\ngame.exe\r\n\x1aWP\r\n", MenuFileFault::linesLeftOver, 1},
        DamagedCase{"the last line not ended", "1\r\nx\r\nGAME\r\ngame.exe", MenuFileFault::lineNotEnded, 1}),
    [](const auto& info) { return test::testName(info.param.what); });

// Files as the save writes them, and the little the reader forgives without
// losing anything, load as they always did: no message, no wait, no copy.
TEST(MenuFile, AMenuAsWrittenIsNoFault) {
    const auto names = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += "A" + std::to_string(i) + "\r\na" + std::to_string(i) + ".exe\r\n";
        return text;
    };
    // The longest name here, ABCDEFGH.IJK, has 12 characters and with its newline 13, just the
    // length at which a longer line is split. One more character would turn the file into a faulty
    // one.
    const std::string files[] = {
        kExample,
        "0\r\nd\r\n",
        "2\nx\nGAME\ngame.exe\nWP\nwp.exe\n",                       // LF alone
        kExample + "\x1a\x1a",                                      // Ctrl-Z padding
        "07\r\nx\r\n" + names(7),                                   // leading zeros
        "  3 \r\nx\r\n" + names(3),                                 // blanks round the count
        "+1\r\nx\r\n" + names(1),
        "32\r\nx\r\n" + names(32),
        "1\r\nx\r\nGA\rME\r\ngame.exe\r\n",                         // a stray CR
        "1\r\nx\r\nABCDEFGH.IJK\r\nabcdefgh.exe\r\n",               // the longest names
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(::testing::PrintToString(file));
        EXPECT_EQ(findMenuFileFault(file).kind, MenuFileFault::none);
        TestMachine m;
        m.home.write("ZIPQLB.LUP", file);
        startUp(m.s(), 0, nullptr);  // no key scripted: it must not wait
        // This flag has to stay false here, and the folder listing after the save confirms that no
        // .bad copy was made.
        EXPECT_FALSE(m.s().menuFileUnreadable);
        EXPECT_EQ(saveAndReloadMenu(m.s()), MenuSave::saved);
        EXPECT_EQ(m.home.list(), std::vector<std::string>{"ZIPQLB.LUP"});
    }
}

TEST(MenuFile, FaultsNameTheirLine) {
    EXPECT_EQ(describeMenuFileFault(findMenuFileFault("1\r\nx\r\nABCDEFGHIJKLMNOP\r\na.exe\r\n")),
              "line 3 is too long");
    EXPECT_EQ(describeMenuFileFault(findMenuFileFault(std::string("1\r\nx\r\nA\r\na\0.exe\r\n", 17))),
              "line 4 holds bytes that are not text");
    // These 70000 newlines hold no count either, but the size is what must be reported.
    EXPECT_EQ(findMenuFileFault(std::string(70000, '\n')).kind, MenuFileFault::tooLarge);
}

}  // namespace
}  // namespace qlb
