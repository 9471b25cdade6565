#include "core/launch_sequence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>

#include <gtest/gtest.h>

#include "core/menu_file.h"
#include "platform/archivers/archivers.h"
#include "platform/archiver_test_support.h"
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

// A program whose data sits in folders finds it there, and what it writes
// in a folder, a new one too, is packed back by the Rezip; afterwards the
// whole tree is gone.
TEST_P(LaunchWithArchive, TheProgramFindsItsFoldersAndTheRezipPacksThemBack) {
    const ArchiverProfile& p = *GetParam();
    const bool lha = p.launchStyle == LaunchStyle::extractInside;
    LaunchMachine m(p, "", 'x');
    TempDir source;
    source.write("game.exe", "#!/bin/sh\nmkdir -p SAVES\ncat DATA/LEVEL.DAT DATA/SUB/MAP.DAT > SAVES/SLOT1.SAV\n");
    source.write("DATA/LEVEL.DAT", "level\n");
    source.write("DATA/SUB/MAP.DAT", "map\n");
    const std::vector<std::string> files{"game.exe", "DATA/LEVEL.DAT", "DATA/SUB/MAP.DAT"};
    const std::string archive = m.home.file(lha ? "GAME.lzh" : "GAME.zip");
    auto quiet = [](std::string_view) {};
    ASSERT_EQ(lha ? lhaAdd(archive, source.path(), files, quiet) : zipAdd(archive, source.path(), files, quiet), 0);
    m.s().rezipOn = 1;
    m.runUntilIdle([&] { launchEntry(m.s(), 0); });
    EXPECT_FALSE(m.home.exists("__kq__")) << m.screenText();

    TempDir out;
    ASSERT_EQ(lha ? lhaExtract(archive, out.path(), quiet) : zipExtract(archive, out.path(), quiet), 0);
    EXPECT_EQ(out.read("SAVES/SLOT1.SAV"), "level\nmap\n");
    EXPECT_EQ(out.read("DATA/SUB/MAP.DAT"), "map\n");
}

// READLVL.COM copies the first 64 bytes of DATA\LEVEL.DAT to SAVES\COPY.DAT:
//   mov ax,3D00h / mov dx,source / int 21h / jc done / mov bx,ax
//   mov ah,3Fh / mov cx,64 / mov dx,buffer / int 21h / jc done / mov si,ax
//   mov ah,3Eh / int 21h / mov ah,3Ch / xor cx,cx / mov dx,target / int 21h
//   jc done / mov bx,ax / mov ah,40h / mov cx,si / mov dx,buffer / int 21h
//   mov ah,3Eh / int 21h / done: mov ax,4C00h / int 21h
//   source db 'DATA\LEVEL.DAT',0 / target db 'SAVES\COPY.DAT',0 / buffer:
const unsigned char kReadLevelCom[] = {
    0xb8, 0x00, 0x3d, 0xba, 0x3d, 0x01, 0xcd, 0x21, 0x72, 0x2e, 0x89, 0xc3, 0xb4, 0x3f, 0xb9, 0x40,
    0x00, 0xba, 0x5b, 0x01, 0xcd, 0x21, 0x72, 0x20, 0x89, 0xc6, 0xb4, 0x3e, 0xcd, 0x21, 0xb4, 0x3c,
    0x31, 0xc9, 0xba, 0x4c, 0x01, 0xcd, 0x21, 0x72, 0x0f, 0x89, 0xc3, 0xb4, 0x40, 0x89, 0xf1, 0xba,
    0x5b, 0x01, 0xcd, 0x21, 0xb4, 0x3e, 0xcd, 0x21, 0xb8, 0x00, 0x4c, 0xcd, 0x21, 'D',  'A',  'T',
    'A',  '\\', 'L',  'E',  'V',  'E',  'L',  '.',  'D',  'A',  'T',  0x00, 'S',  'A',  'V',  'E',
    'S',  '\\', 'C',  'O',  'P',  'Y',  '.',  'D',  'A',  'T',  0x00};

// The real DOSBox, headless: a DOS program finds the archive's folders on
// its C:, and the file it writes into one of them is packed back.
TEST_P(LaunchWithArchive, ADosProgramInDosboxReadsItsDataFolder) {
    const std::string dosbox = findDosbox();
    if (dosbox == "none") GTEST_SKIP() << "no DOSBox installed";
    const ArchiverProfile& p = *GetParam();
    const bool lha = p.launchStyle == LaunchStyle::extractInside;
    LaunchMachine m(p, "", 'x');
    m.pc->dosbox = dosbox;
    m.s().entries[0].programName.assign("readlvl.com\n");
    TempDir source;
    source.write("READLVL.COM", std::string(reinterpret_cast<const char*>(kReadLevelCom), sizeof kReadLevelCom));
    source.write("DATA/LEVEL.DAT", "LEVEL ONE");
    source.write("SAVES/README.TXT", "saves go here");
    const std::vector<std::string> files{"READLVL.COM", "DATA/LEVEL.DAT", "SAVES/README.TXT"};
    const std::string archive = m.home.file(lha ? "GAME.LZH" : "GAME.ZIP");
    auto quiet = [](std::string_view) {};
    ASSERT_EQ(lha ? lhaAdd(archive, source.path(), files, quiet) : zipAdd(archive, source.path(), files, quiet), 0);
    m.s().rezipOn = 1;

    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // DOSBox's own complaints (no sound device here) stay out of the output;
    // a DOSBox that stays open would hang the suite, so the alarm ends it.
    int savedStderr = dup(STDERR_FILENO);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);
    alarm(120);
    m.runUntilIdle([&] { launchEntry(m.s(), 0); });
    alarm(0);
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    close(devNull);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");

    EXPECT_FALSE(m.home.exists("__kq__"));
    TempDir out;
    ASSERT_EQ(lha ? lhaExtract(archive, out.path(), quiet) : zipExtract(archive, out.path(), quiet), 0);
    EXPECT_EQ(test::pathIgnoringCase(out.path(), "SAVES/COPY.DAT"), "SAVES/COPY.DAT");
    EXPECT_EQ(out.read("SAVES/COPY.DAT"), "LEVEL ONE");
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

// Files first, in rounds of at most a hundred, then the folders, each after
// every folder below it; then the scratch directory itself can go.
TEST(RemoveOldFiles, ADeepTreeGoesFilesFirstThenFoldersDeepestFirst) {
    LaunchMachine m(kZipProfile, "", 'x');
    ASSERT_EQ(m.pc->dos.makeDirectory("__kq__"), DosError::none);
    m.home.write("__kq__/TOP.DAT", "x");
    m.home.write("__kq__/A/B/C/D/E/F/DEEP.DAT", "x");
    m.home.write("__kq__/A/SIDE.DAT", "x");
    for (int i = 0; i < 130; ++i) m.home.write("__kq__/MANY/F" + std::to_string(i) + ".DAT", "x");
    m.home.write("__kq__/Long Folder Name/long file name.txt", "x");
    std::filesystem::create_directories(m.home.file("__kq__/EMPTY/ALSO"));
    ASSERT_EQ(m.pc->dos.changeDirectory("__kq__"), DosError::none);
    removeOldFiles(m.s());
    EXPECT_TRUE(m.home.list("__kq__").empty());

    const Commands& log = m.commands();
    auto firstRd = std::find_if(log.begin(), log.end(), [](const std::string& c) { return c.rfind("rd ", 0) == 0; });
    EXPECT_EQ(std::count_if(log.begin(), firstRd, [](const std::string& c) { return c.rfind("del ", 0) == 0; }),
              134);
    EXPECT_TRUE(std::all_of(firstRd, log.end(), [](const std::string& c) { return c.rfind("rd ", 0) == 0; }));
    EXPECT_NE(std::find(log.begin(), log.end(), "del A\\B\\C\\D\\E\\F\\DEEP.DAT\n"), log.end());
    for (auto it = firstRd; it != log.end(); ++it) {
        for (auto later = it + 1; later != log.end(); ++later) {
            // A folder below one already removed would have kept it from going.
            EXPECT_NE(later->substr(3).rfind(it->substr(3) + "\\", 0), 0u) << *later << " came after " << *it;
        }
    }
    runCommand(*m.pc, "cd..");
    EXPECT_EQ(runCommand(*m.pc, "rd __kq__"), 0);
    EXPECT_FALSE(m.home.exists("__kq__"));
}

// A folder that is a host link (a program may make one) leads out of the
// scratch directory: nothing behind it is deleted, and the link stays.
TEST(RemoveOldFiles, AFolderThatIsALinkIsNotFollowed) {
    LaunchMachine m(kZipProfile, "", 'x');
    TempDir outside;
    outside.write("KEEP.DAT", "mine");
    outside.write("SUB/KEEP2.DAT", "mine too");
    ASSERT_EQ(m.pc->dos.makeDirectory("__kq__"), DosError::none);
    m.home.write("__kq__/REAL/X.DAT", "x");
    std::filesystem::create_directory_symlink(outside.path(), m.home.file("__kq__/LINK"));
    ASSERT_EQ(m.pc->dos.changeDirectory("__kq__"), DosError::none);
    removeOldFiles(m.s());
    EXPECT_EQ(outside.read("KEEP.DAT"), "mine");
    EXPECT_EQ(outside.read("SUB/KEEP2.DAT"), "mine too");
    EXPECT_EQ(m.home.list("__kq__"), std::vector<std::string>{"LINK"});
    for (const std::string& command : m.commands()) EXPECT_EQ(command.find("LINK\\"), std::string::npos) << command;
}

// What DOS cannot see (a dot file) keeps its folder; the rounds still end.
TEST(RemoveOldFiles, AFolderThatStillHoldsAHiddenFileStays) {
    LaunchMachine m(kZipProfile, "", 'x');
    ASSERT_EQ(m.pc->dos.makeDirectory("__kq__"), DosError::none);
    m.home.write("__kq__/SAVES/SLOT1.SAV", "x");
    m.home.write("__kq__/SAVES/.hidden", "x");
    m.home.write("__kq__/SAVES/OLD/A.DAT", "x");
    ASSERT_EQ(m.pc->dos.changeDirectory("__kq__"), DosError::none);
    removeOldFiles(m.s());
    EXPECT_EQ(test::treeOf(m.home.file("__kq__")), (std::vector<std::string>{"SAVES", "SAVES/.hidden"}));
    EXPECT_LT(m.commands().size(), 10u);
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
