#include "core/menu_file.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <ostream>

#include <gtest/gtest.h>

#include "core/launcher.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::TestMachine;

const std::string kExample = "2\r\nx\r\nGAME\r\ngame.exe\r\nWP\r\nwp.exe\r\n";

TEST(MenuFile, ExampleLoadsBothEntriesAndTheCurrentDrive) {
    TestMachine m;
    ASSERT_EQ(kExample.size(), 34u);
    m.home.write("ZIPQLB.LUP", kExample);
    loadMenu(m.s());
    EXPECT_EQ(m.s().entryCount, 2);
    EXPECT_EQ(m.s().entries[0].archiveName.view(), "GAME\n");
    EXPECT_EQ(m.s().entries[0].programName.view(), "game.exe\n");
    EXPECT_EQ(m.s().entries[1].archiveName.view(), "WP\n");
    EXPECT_EQ(m.s().entries[1].programName.view(), "wp.exe\n");
    EXPECT_EQ(m.s().workDrive, 'x');
    EXPECT_FALSE(m.s().separateDrive);
    EXPECT_EQ(m.s().homeDir.view(), "C:\\");
}

TEST(MenuFile, SaveWritesTheEntriesByteForByte) {
    TestMachine m(kLhaProfile);
    m.home.write("LHAQLB.LUP", kExample);
    loadMenu(m.s());
    m.home.write("LHAQLB.LUP", "garbage");
    m.s().namesTerminated = true;
    saveMenu(m.s());
    EXPECT_EQ(m.home.read("LHAQLB.LUP"), kExample);
    EXPECT_FALSE(m.s().namesTerminated);
}

TEST(MenuFile, SaveWithoutTerminatedNamesEndsEachLineItself) {
    TestMachine m;
    m.s().entryCount = 1;
    m.s().workDrive = 'D';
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
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 66);

    TestMachine again;
    again.home.write("ZIPQLB.LUP", text);
    loadMenu(again.s());
    EXPECT_EQ(again.s().entryCount, 32);
    EXPECT_EQ(again.s().entries[31].archiveName.view(), "NAME31\n");
    EXPECT_EQ(again.s().entries[31].programName.view(), "name31.exe\n");
}

struct CountCase {
    const char* firstLine;
    int expected;
};

void PrintTo(const CountCase& c, std::ostream* out) { *out << '"' << c.firstLine << '"'; }

class MenuCountLine : public ::testing::TestWithParam<CountCase> {};

TEST_P(MenuCountLine, ReadsTheLeadingNumberWithinTheTable) {
    TestMachine m;
    m.home.write("ZIPQLB.LUP", std::string(GetParam().firstLine) + "\r\nx\r\n");
    loadMenu(m.s());
    EXPECT_EQ(m.s().entryCount, GetParam().expected);
}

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
    m.home.write("ZIPQLB.LUP", "2\r\r\nx\n\rGA\rME\r\ngame.exe\r\n\x1aWP\r\nwp.exe\r\n");
    loadMenu(m.s());
    EXPECT_EQ(m.s().entryCount, 2);
    EXPECT_EQ(m.s().entries[0].archiveName.view(), "GAME\n");
    EXPECT_EQ(m.s().entries[0].programName.view(), "game.exe\n");
    EXPECT_TRUE(m.s().entries[1].archiveName.empty());
}

TEST(MenuFile, MissingNameLinesLeaveEmptySlotsThatStillCount) {
    TestMachine m;
    m.home.write("ZIPQLB.LUP", "3\r\nx\r\nGAME\r\ngame.exe\r\n");
    loadMenu(m.s());
    EXPECT_EQ(m.s().entryCount, 3);
    EXPECT_TRUE(m.s().entries[1].archiveName.empty());
    EXPECT_TRUE(m.s().entries[2].programName.empty());
}

TEST(MenuFile, LongNameLineIsSplitAndLaterLinesShift) {
    TestMachine m;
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
    const std::string files[] = {
        "2\r\n\r\nGAME\r\ngame.exe\r\nWP\r\nwp.exe\r\n",                // empty drive line
        "2\r\nx\r\nABCDEFGHIJKLMNOP\r\ngame.exe\r\nWP\r\nwp.exe\r\n",    // a name line split
        "1\r\ndrive d, please\r\nGAME\r\ngame.exe\r\n",                     // a drive line split
        "3\r\nx\r\nONE\r\none.exe\r\n",                                    // names missing
        std::string("2\r\nx\r\nGA\0ME\r\ngame.exe\r\nWP\r\nwp.exe\r\n", 35), // a NUL in a name
        std::string("1\r\nx\r\nAB\0CDEFGHIJKLMNOP\r\nab.exe\r\n", 33),     // ... of a split line
    };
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
    int status = m.runUntilIdle([&] { loadMenu(m.s()); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(m.row(1, 1, 31), "Unable to open file LHAQLB.LUP!");
}

// The failed save must leave the old menu whole: a write refused by the
// file-size limit, and a target that cannot be replaced.
TEST(MenuFile, FailedSaveKeepsTheOldFileAndShowsTheMessage) {
    TestMachine m;
    m.home.write("ZIPQLB.LUP", kExample);
    m.addEntries(32);
    m.s().workDrive = 'x';
    m.s().namesTerminated = true;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{40, 40};
        setrlimit(RLIMIT_FSIZE, &limit);
        saveMenu(m.s());
        _exit(m.row(1, 1, 31) == "Unable to open file ZIPQLB.LUP!" ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the message was not shown";
    EXPECT_EQ(m.home.read("ZIPQLB.LUP"), kExample);
    EXPECT_EQ(m.home.list(), std::vector<std::string>{"ZIPQLB.LUP"}) << "a temporary file was left";
}

TEST(MenuFile, SaveOverSomethingThatIsNotAFileFailsCleanly) {
    TestMachine m;
    std::filesystem::create_directory(m.home.file("ZIPQLB.LUP"));
    m.home.write("ZIPQLB.LUP/keep", "x");
    m.addEntries(1);
    m.s().workDrive = 'x';
    saveMenu(m.s());
    EXPECT_EQ(m.row(1, 1, 31), "Unable to open file ZIPQLB.LUP!");
    EXPECT_EQ(m.home.read("ZIPQLB.LUP/keep"), "x");
}

}  // namespace
}  // namespace qlb
