#include "core/launch_sequence.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>

#include <gtest/gtest.h>

#include "core/menu_file.h"
#include "platform/archivers/archivers.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::TempDir;
using test::TestMachine;

// A machine whose menu names GAME (program game.exe) at slot 0, loaded in
// `subdir` of drive C: (the root when empty), with drive D: mapped when
// `workDrive` is 'd'.
struct LaunchMachine : TestMachine {
    LaunchMachine(const ArchiverProfile& p, const std::string& subdir, char workDrive,
                  const std::string& archive = "GAME")
        : TestMachine(p) {
        pc = std::make_unique<Platform>(display, input, speaker,
                                        DosLayer(home.path(), {{'D', driveD.path()}}));
        pc->dosbox = "none";
        state->pc = pc.get();
        if (!subdir.empty()) {
            std::filesystem::create_directory(home.file(subdir));
            EXPECT_EQ(pc->dos.changeDirectory(subdir), DosError::none);
        }
        const std::string menu = std::string(p.menuFileName);
        const std::string where = subdir.empty() ? menu : subdir + "/" + menu;
        home.write(where, std::string("1\r\n") + workDrive + "\r\n" + archive + "\r\ngame.exe\r\n");
        loadMenu(s());
    }
    std::vector<std::string> commands() const { return pc->commandLog; }
    TempDir driveD;
};

using Commands = std::vector<std::string>;

struct CommandCase {
    const char* name;
    const ArchiverProfile* profile;
    const char* subdir;
    char workDrive;
    const char* archive;
    int rezip;
    Commands expected;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class LaunchCommands : public ::testing::TestWithParam<CommandCase> {};

// Nothing is extracted here (the archive does not exist), so no deletes
// follow: the texts of every other command are what is checked.
TEST_P(LaunchCommands, AreComposedExactly) {
    const CommandCase& c = GetParam();
    LaunchMachine m(*c.profile, c.subdir, c.workDrive, c.archive);
    m.s().rezipOn = static_cast<int16_t>(c.rezip);
    m.runUntilIdle([&] { launchEntry(m.s(), 0); });
    EXPECT_EQ(m.commands(), c.expected);
    EXPECT_EQ(m.s().frameDrawn, 0);
    EXPECT_EQ(m.pc->dos.currentDirectory(), std::string(m.s().homeDir.view()));
}

INSTANTIATE_TEST_SUITE_P(
    Builds, LaunchCommands,
    ::testing::Values(
        CommandCase{"LhaRoot", &kLhaProfile, "", 'x', "GAME", 1,
                    {"md __kq__", "cd __kq__", "lha e  C:\\\\GAME", "game.exe\n",
                     "lha a C:\\\\GAME *.*", "cd..", "rd __kq__"}},
        CommandCase{"LhaSubdirNoRezip", &kLhaProfile, "GAMES", 'x', "GAME", 0,
                    {"md __kq__", "cd __kq__", "lha e  C:\\GAMES\\GAME", "game.exe\n", "cd..",
                     "rd __kq__"}},
        CommandCase{"LhaWorkDrive", &kLhaProfile, "GAMES", 'd', "GAME", 1,
                    {"d:", "cd \\", "md __kq__", "cd __kq__", "lha e  C:\\GAMES\\GAME",
                     "game.exe\n", "lha a C:\\GAMES\\GAME *.*", "cd..", "rd __kq__", "C:\n"}},
        CommandCase{"ZipRoot", &kZipProfile, "", 'x', "GAME", 1,
                    {"md __kq__", "pkunzip GAME C:\\\\__kq__", "cd __kq__", "game.exe\n",
                     "pkzip C:\\\\GAME", "cd..", "rd __kq__"}},
        CommandCase{"ZipSubdir", &kZipProfile, "GAMES", 'x', "GAME", 0,
                    {"md __kq__", "pkunzip GAME C:\\GAMES\\__kq__", "cd __kq__", "game.exe\n",
                     "cd..", "rd __kq__"}},
        CommandCase{"ZipWorkDrive", &kZipProfile, "GAMES", 'd', "GAME", 1,
                    {"d:", "cd \\", "md __kq__", "cd __kq__", "C:\n", "pkunzip GAME d:\\__kq__",
                     "d:", "game.exe\n", "pkzip C:\\GAMES\\GAME", "cd..", "rd __kq__", "C:\n"}},
        CommandCase{"ZipEmptyName", &kZipProfile, "", 'x', "", 0,
                    {"md __kq__", "pkunzip  C:\\\\__kq__", "cd __kq__", "game.exe\n", "cd..",
                     "rd __kq__"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Launch, WorkDriveIsLeftAtItsRootAndTheHomeDirectoryIsCurrent) {
    LaunchMachine m(kLhaProfile, "GAMES", 'd');
    m.runUntilIdle([&] { launchEntry(m.s(), 0); });
    EXPECT_EQ(m.pc->dos.currentDirectory(), "C:\\GAMES");
    EXPECT_EQ(m.pc->dos.currentDirectory(3), "D:\\");
    EXPECT_FALSE(m.driveD.exists("__kq__"));
}

// A file called __kq__ where the scratch directory belongs: nothing that
// belongs inside the scratch directory may run in the home directory.
TEST(Launch, BlockedScratchDirectoryRunsNothingInTheHomeDirectory) {
    for (const ArchiverProfile* p : {&kLhaProfile, &kZipProfile}) {
        LaunchMachine m(*p, "", 'x');
        m.home.write("__kq__", "not a directory");
        m.home.write("KEEP.TXT", "mine");
        m.input.type(" ");
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        for (const std::string& command : m.commands()) {
            EXPECT_NE(command.rfind("del ", 0), 0u) << p->programName;
            EXPECT_NE(command, "game.exe\n") << p->programName;
            EXPECT_NE(command, "cd..") << p->programName;
        }
        EXPECT_EQ(m.home.read("KEEP.TXT"), "mine");
        EXPECT_EQ(m.home.read("__kq__"), "not a directory");
        EXPECT_EQ(m.pc->dos.currentDirectory(), "C:\\");
        EXPECT_TRUE(m.input.finished()) << "the message waits for a key";
    }
}

// A work drive named by the menu file that does not exist this run (its
// QLB_DRIVE_ variable is gone): "d:" fails, so "cd \" and "cd __kq__" act on
// the home drive. The launch must still end in the home directory, where the
// menu file is saved next.
TEST(Launch, MissingWorkDriveEndsInTheHomeDirectory) {
    for (const ArchiverProfile* p : {&kLhaProfile, &kZipProfile}) {
        LaunchMachine m(*p, "GAMES", 'q');
        ASSERT_EQ(m.s().separateDrive, 1);
        m.input.type(" ");
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        for (const std::string& command : m.commands()) {
            EXPECT_NE(command, "game.exe\n") << p->programName;
            EXPECT_NE(command.rfind("del ", 0), 0u) << p->programName;
        }
        EXPECT_EQ(m.pc->dos.currentDrive(), 2) << p->programName;
        EXPECT_EQ(m.pc->dos.currentDirectory(), "C:\\GAMES") << p->programName;
        EXPECT_TRUE(m.home.exists("GAMES/" + std::string(p->menuFileName))) << p->programName;
    }
}

// A hand-written drive line naming the home drive itself: "cd \" moves the
// home drive to its root, and the launch must still end where it began.
TEST(Launch, WorkDriveThatIsTheHomeDriveEndsInTheHomeDirectory) {
    for (const ArchiverProfile* p : {&kLhaProfile, &kZipProfile}) {
        LaunchMachine m(*p, "GAMES", 'c');
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        EXPECT_EQ(m.pc->dos.currentDirectory(), "C:\\GAMES") << p->programName;
        EXPECT_FALSE(m.home.exists("__kq__")) << p->programName;
    }
}

// The program name is a command line from the menu file; one that leaves the
// scratch directory ("cd.." here) must not make the Rezip pack the home
// directory, nor the clean-up climb out of it.
TEST(Launch, ProgramThatLeavesTheScratchDirectoryStopsTheCleanUp) {
    for (const ArchiverProfile* p : {&kLhaProfile, &kZipProfile}) {
        LaunchMachine m(*p, "GAMES", 'x');
        m.s().entries[0].programName.assign("cd..\n");
        m.s().rezipOn = 1;
        m.home.write("GAMES/KEEP.TXT", "mine");
        m.input.type(" ");
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        const Commands& log = m.commands();
        const auto program = std::find(log.begin(), log.end(), "cd..\n");
        ASSERT_NE(program, log.end()) << p->programName;
        for (auto it = program + 1; it != log.end(); ++it) {
            EXPECT_NE(it->rfind(p->addCommand, 0), 0u) << p->programName << ": " << *it;
            EXPECT_NE(*it, "cd..") << p->programName;
            EXPECT_NE(it->rfind("del ", 0), 0u) << p->programName << ": " << *it;
        }
        EXPECT_EQ(m.pc->dos.currentDirectory(), "C:\\GAMES") << p->programName;
        EXPECT_EQ(m.home.read("GAMES/KEEP.TXT"), "mine");
    }
}

// The program inside the archive writes files; every file of the scratch
// directory is deleted after all of them were found.
class LaunchWithArchive : public ::testing::TestWithParam<const ArchiverProfile*> {};

TEST_P(LaunchWithArchive, RezipPacksWhatTheProgramWroteAndCleansUp) {
    const ArchiverProfile& p = *GetParam();
    const bool lha = p.launchStyle == LaunchStyle::extractInside;
    LaunchMachine m(p, "", 'x');
    TempDir source;
    source.write("game.exe", "#!/bin/sh\necho saved > SAVE.DAT\necho two > B.TXT\n");
    const std::string archive = m.home.file(lha ? "GAME.lzh" : "GAME.zip");
    auto quiet = [](std::string_view) {};
    ASSERT_EQ(lha ? lhaAdd(archive, source.path(), {"game.exe"}, quiet)
                  : zipAdd(archive, source.path(), {"game.exe"}, quiet),
              0);
    const std::string before = m.home.read(lha ? "GAME.lzh" : "GAME.zip");

    m.runUntilIdle([&] { launchEntry(m.s(), 0); });  // Rezip off
    EXPECT_EQ(m.home.read(lha ? "GAME.lzh" : "GAME.zip"), before);
    EXPECT_FALSE(m.home.exists("__kq__"));
    Commands deletes;
    for (const std::string& c : m.commands()) {
        if (c.rfind("del ", 0) == 0) deletes.push_back(c);
    }
    std::sort(deletes.begin(), deletes.end());
    EXPECT_EQ(deletes, (Commands{"del B.TXT\n", "del GAME.EXE\n", "del SAVE.DAT\n"}));

    m.s().rezipOn = 1;
    m.pc->commandLog.clear();
    m.runUntilIdle([&] {
        launchEntry(m.s(), 0);
        // What the archiver said stays on the screen until the clean-up
        // clears it; keep it for a failure message.
    });
    EXPECT_FALSE(m.home.exists("__kq__"));
    TempDir out;
    ASSERT_EQ(lha ? lhaExtract(archive, out.path(), quiet) : zipExtract(archive, out.path(), quiet), 0);
    EXPECT_EQ(out.list(), (std::vector<std::string>{"B.TXT", "SAVE.DAT", "game.exe"}));
    EXPECT_EQ(out.read("SAVE.DAT"), "saved\n");
    EXPECT_EQ(m.row(12, 23, 35), "Removing Old Files,  Please Wait...");
}

INSTANTIATE_TEST_SUITE_P(Builds, LaunchWithArchive, ::testing::Values(&kLhaProfile, &kZipProfile),
                         [](const auto& info) { return std::string(info.param->programName); });

TEST(RemoveOldFiles, MoreThanAHundredFilesGoInRounds) {
    LaunchMachine m(kZipProfile, "", 'x');
    ASSERT_EQ(m.pc->dos.makeDirectory("__kq__"), DosError::none);
    for (int i = 0; i < 150; ++i) m.home.write("__kq__/F" + std::to_string(i) + ".TXT", "x");
    m.home.write("__kq__/.hidden", "x");
    ASSERT_EQ(m.pc->dos.changeDirectory("__kq__"), DosError::none);
    removeOldFiles(m.s());
    EXPECT_EQ(m.home.list("__kq__"), std::vector<std::string>{".hidden"});
    EXPECT_EQ(m.commands().size(), 150u);
}

TEST(RemoveOldFiles, DeletesNothingOutsideTheScratchDirectory) {
    LaunchMachine m(kZipProfile, "", 'x');
    m.home.write("KEEP.TXT", "mine");
    removeOldFiles(m.s());
    EXPECT_TRUE(m.commands().empty());
    EXPECT_TRUE(m.home.exists("KEEP.TXT"));
}

}  // namespace
}  // namespace qlb
