#include "core/launch_sequence.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <ostream>

#include <gtest/gtest.h>

#include "core/leftover_scratch.h"
#include "core/menu_file.h"
#include "core/scratch_directory.h"
#include "platform/archivers/archivers.h"
#include "platform/archiver_test_support.h"
#include "platform/dos/directory_listings.h"
#include "platform/dos/directory_mark.h"
#include "platform/pc/end_signals.h"
#include "support/fault_injection.h"
#include "support/test_support.h"

namespace qlb {

struct DosLayerAccess {
    static uint64_t directoryReads(const DosLayer& dos) { return dos.listings_->reads(); }
};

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
        pc->commandObserver = commandLog.observer();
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
    std::vector<std::string> commands() const { return commandLog.lines; }
    // Packs host files into the entry's archive in the home directory (or `subdir`).
    void packArchive(const std::map<std::string, std::string>& files, const std::string& subdir = "",
                     const std::string& name = "GAME") {
        const bool lha = state->profile->launchStyle == LaunchStyle::extractInside;
        TempDir source;
        std::vector<std::string> names;
        for (const auto& [file, bytes] : files) {
            source.write(file, bytes);
            names.push_back(file);
        }
        const std::string archive = archivePath(subdir, name);
        auto quiet = [](std::string_view) {};
        ASSERT_EQ(lha ? lhaAdd(archive, source.path(), names, quiet) : zipAdd(archive, source.path(), names, quiet),
                  0);
    }
    std::string archivePath(const std::string& subdir = "", const std::string& name = "GAME") const {
        const bool lha = state->profile->launchStyle == LaunchStyle::extractInside;
        const std::string file = name + (lha ? ".LZH" : ".ZIP");
        return home.file(subdir.empty() ? file : subdir + "/" + file);
    }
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

// The archive holds the program alone, which exits with a status of its own
// (not an error): one delete follows it.
TEST_P(LaunchCommands, AreComposedExactly) {
    const CommandCase& c = GetParam();
    LaunchMachine m(*c.profile, c.subdir, c.workDrive, c.archive);
    const bool archive = *c.archive != '\0';
    if (archive) {
        m.packArchive({{"game.exe", "#!/bin/sh\nexit 3\n"}}, c.subdir);
    } else {
        m.input.type("y ");  // run it anyway; the program is not found
    }
    m.s().rezipOn = c.rezip;
    m.runUntilIdle([&] { launchEntry(m.s(), 0); });
    EXPECT_EQ(m.commands(), c.expected);
    EXPECT_TRUE(m.input.finished());
    if (archive) {
        EXPECT_EQ(m.input.blockingWaits, 0) << "a launch without errors does not pause";
    }
    EXPECT_FALSE(m.s().frameDrawn);
    EXPECT_EQ(m.pc->dos.currentDirectory(), std::string(m.s().homeDir.view()));
}

INSTANTIATE_TEST_SUITE_P(
    Builds, LaunchCommands,
    ::testing::Values(
        CommandCase{"LhaRoot", &kLhaProfile, "", 'x', "GAME", 1,
                    {"md __kq__", "cd __kq__", "lha e  C:\\\\GAME", "game.exe\n",
                     "lha a C:\\\\GAME *.*", "del GAME.EXE\n", "cd..", "rd __kq__"}},
        CommandCase{"LhaSubdirNoRezip", &kLhaProfile, "GAMES", 'x', "GAME", 0,
                    {"md __kq__", "cd __kq__", "lha e  C:\\GAMES\\GAME", "game.exe\n",
                     "del GAME.EXE\n", "cd..", "rd __kq__"}},
        CommandCase{"LhaWorkDrive", &kLhaProfile, "GAMES", 'd', "GAME", 1,
                    {"d:", "cd \\", "md __kq__", "cd __kq__", "lha e  C:\\GAMES\\GAME",
                     "game.exe\n", "lha a C:\\GAMES\\GAME *.*", "del GAME.EXE\n", "cd..", "rd __kq__",
                     "C:\n"}},
        CommandCase{"ZipRoot", &kZipProfile, "", 'x', "GAME", 1,
                    {"md __kq__", "pkunzip GAME C:\\\\__kq__", "cd __kq__", "game.exe\n",
                     "pkzip C:\\\\GAME", "del GAME.EXE\n", "cd..", "rd __kq__"}},
        CommandCase{"ZipSubdir", &kZipProfile, "GAMES", 'x', "GAME", 0,
                    {"md __kq__", "pkunzip GAME C:\\GAMES\\__kq__", "cd __kq__", "game.exe\n",
                     "del GAME.EXE\n", "cd..", "rd __kq__"}},
        CommandCase{"ZipWorkDrive", &kZipProfile, "GAMES", 'd', "GAME", 1,
                    {"d:", "cd \\", "md __kq__", "cd __kq__", "C:\n", "pkunzip GAME d:\\__kq__",
                     "d:", "game.exe\n", "pkzip C:\\GAMES\\GAME", "del GAME.EXE\n", "cd..", "rd __kq__",
                     "C:\n"}},
        CommandCase{"ZipEmptyName", &kZipProfile, "", 'x', "", 0,
                    {"md __kq__", "pkunzip  C:\\\\__kq__", "cd __kq__", "game.exe\n", "cd..",
                     "rd __kq__"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Launch, WorkDriveIsLeftAtItsRootAndTheHomeDirectoryIsCurrent) {
    LaunchMachine m(kLhaProfile, "GAMES", 'd');
    m.packArchive({{"game.exe", "#!/bin/sh\n"}}, "GAMES");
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
        ASSERT_TRUE(m.s().separateDrive);
        m.input.type(" ");
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        for (const std::string& command : m.commands()) {
            EXPECT_NE(command, "game.exe\n") << p->programName;
            EXPECT_NE(command.rfind("del ", 0), 0u) << p->programName;
        }
        EXPECT_EQ(m.pc->dos.currentDrive(), 2) << p->programName;
        EXPECT_EQ(m.pc->dos.currentDirectory(), "C:\\GAMES") << p->programName;
        EXPECT_TRUE(m.home.exists("GAMES/" + std::string(p->menuFileName))) << p->programName;
        EXPECT_TRUE(m.commands().empty()) << p->programName;
        EXPECT_FALSE(m.home.exists("__kq__")) << p->programName;
        EXPECT_FALSE(m.home.exists("GAMES/__kq__")) << p->programName;
        EXPECT_NE(m.screenText().find("The work drive Q: does not exist"), std::string::npos) << m.screenText();
        EXPECT_TRUE(m.input.finished()) << p->programName;
    }
}

// A work drive on which nothing can be made (a CD, say; /proc stands in for
// it): the scratch directory never becomes current, so in either style the
// launch is refused before anything runs in the directory it is left in.
TEST(Launch, ScratchDirectoryThatCannotBeMadeIsRefusedInEitherStyle) {
    const struct {
        const ArchiverProfile* profile;
        Commands expected;
    } cases[] = {
        {&kLhaProfile, {"d:", "cd \\", "md __kq__", "cd __kq__", "C:\n"}},
        // Nothing is extracted into a directory that is not there.
        {&kZipProfile, {"d:", "cd \\", "md __kq__", "cd __kq__", "C:\n", "C:\n"}},
    };
    for (const auto& c : cases) {
        LaunchMachine m(*c.profile, "", 'd');
        m.pc->dos = DosLayer(m.home.path(), {{'D', "/proc"}});
        loadMenu(m.s());
        m.packArchive({{"game.exe", "#!/bin/sh\n"}});
        m.input.type(" ");
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        EXPECT_EQ(m.commands(), c.expected) << c.profile->programName;
        EXPECT_NE(m.screenText().find("The scratch directory d:\\__kq__ cannot be used"), std::string::npos)
            << m.screenText();
        EXPECT_TRUE(m.input.finished()) << "the message waits for a key";
        EXPECT_FALSE(m.s().frameDrawn);
        EXPECT_EQ(m.pc->dos.currentDirectory(), "C:\\") << c.profile->programName;
    }
}

// A hand-written drive line naming the home drive itself: "cd \" moves the
// home drive to its root, and the launch must still end where it began.
TEST(Launch, WorkDriveThatIsTheHomeDriveEndsInTheHomeDirectory) {
    for (const ArchiverProfile* p : {&kLhaProfile, &kZipProfile}) {
        LaunchMachine m(*p, "GAMES", 'c');
        m.packArchive({{"game.exe", "#!/bin/sh\n"}}, "GAMES");
        // The ZIP build's extraction runs where "cd \" left the home drive
        // and finds no archive there: the program is not run.
        m.input.type("n");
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
        m.packArchive({{"game.exe", "#!/bin/sh\n"}}, "GAMES");
        m.s().entries[0].programName.assign("cd..\n");
        m.s().rezipOn = true;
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

    m.s().rezipOn = true;
    m.commandLog.lines.clear();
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
    // Shown on the display while the deletes run, not only in the video memory.
    EXPECT_EQ(m.display.lastShown.rowText(12, 23, 35), "Removing Old Files,  Please Wait...");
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
    m.s().rezipOn = true;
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
    m.s().rezipOn = true;

    test::withHeadlessDosbox([&] { m.runUntilIdle([&] { launchEntry(m.s(), 0); }); });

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

// The deletes run in the order a DOS search gives: the scratch directory's
// own files, then each folder's, a round of a hundred crossing from one
// place into the next; after a Rezip only the files an archive holds go,
// and the others, skipped in every round, stay.
TEST(RemoveOldFiles, DeletesFollowTheSearchOrderAcrossRoundsAndPlaces) {
    const struct {
        ScratchDeletes which;
        bool (*held)(int);  // which of folder A's files an archive holds
    } cases[] = {
        {ScratchDeletes::everything, [](int) { return true; }},
        {ScratchDeletes::held, [](int i) { return i % 3 != 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which == ScratchDeletes::held ? "held" : "everything");
        LaunchMachine m(kZipProfile, "", 'x');
        ASSERT_EQ(m.pc->dos.makeDirectory("__kq__"), DosError::none);
        std::vector<std::string> expected;
        std::vector<std::string> stays;
        for (const char* name : {"T2.DAT", "T0.DAT", "T1.DAT"}) m.home.write(std::string("__kq__/") + name, "x");
        for (const char* name : {"T0.DAT", "T1.DAT", "T2.DAT"}) expected.push_back(std::string("del ") + name + "\n");
        // 250 files: two rounds and a half, the first shared with the top.
        for (int i = 249; i >= 0; --i) {
            char name[32];
            std::snprintf(name, sizeof name, "F%03d.DAT", i);
            m.home.write(std::string("__kq__/A/") + name, "x");
        }
        for (int i = 0; i < 250; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "F%03d.DAT", i);
            if (c.held(i)) {
                expected.push_back(std::string("del A\\") + name + "\n");
            } else {
                stays.push_back(name);
            }
        }
        m.home.write("__kq__/B/LAST.DAT", "x");
        expected.push_back("del B\\LAST.DAT\n");
        for (const std::string& name : m.home.list("__kq__")) {
            if (name == "A" || name == "B") continue;
            ASSERT_TRUE(m.pc->heldFiles.holdAsItIs(m.home.file("__kq__/" + name)));
        }
        for (int i = 0; i < 250; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "__kq__/A/F%03d.DAT", i);
            if (c.held(i)) {
                ASSERT_TRUE(m.pc->heldFiles.holdAsItIs(m.home.file(name)));
            }
        }
        ASSERT_TRUE(m.pc->heldFiles.holdAsItIs(m.home.file("__kq__/B/LAST.DAT")));
        ASSERT_EQ(m.pc->dos.changeDirectory("__kq__"), DosError::none);

        removeOldFiles(m.s(), c.which);

        std::vector<std::string> deletes;
        for (const std::string& command : m.commands()) {
            if (command.rfind("del ", 0) == 0) deletes.push_back(command);
        }
        EXPECT_EQ(deletes, expected);
        EXPECT_EQ(m.home.list("__kq__/A"), stays);
        EXPECT_EQ(m.home.exists("__kq__/B"), false);
    }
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

// The clean-up of many folders reads each a few times in all, not once
// per round of a hundred: its cost grows with the number of folders, not
// with its square.
TEST(RemoveOldFiles, ManyFoldersAreReadAFewTimesEachNotOnceARound) {
    for (int count : {150, 700}) {
        LaunchMachine m(kZipProfile, "", 'x');
        ASSERT_EQ(m.pc->dos.makeDirectory("__kq__"), DosError::none);
        for (int i = 0; i < count; ++i) {
            const std::string folder = "__kq__/D" + std::to_string(i);
            if (i % 2 == 0) {
                m.home.write(folder + "/F.DAT", "x");
            } else {
                std::filesystem::create_directories(m.home.file(folder + "/INNER"));
            }
        }
        ASSERT_EQ(m.pc->dos.changeDirectory("__kq__"), DosError::none);
        const uint64_t before = DosLayerAccess::directoryReads(m.pc->dos);
        removeOldFiles(m.s());
        const uint64_t reads = DosLayerAccess::directoryReads(m.pc->dos) - before;
        EXPECT_TRUE(m.home.list("__kq__").empty()) << count;
        const int folders = count + count / 2;
        EXPECT_LE(reads, static_cast<uint64_t>(5 * folders)) << folders << " folders";
        const Commands log = m.commands();
        const auto rds = std::count_if(log.begin(), log.end(),
                                       [](const std::string& c) { return c.rfind("rd ", 0) == 0; });
        EXPECT_EQ(rds, folders) << count;
    }
}

// Names that differ only in case are aliases while both are there; once one
// goes, the other is its own name again. A folder whose name so changed (by
// a file or a folder that went before it) still goes.
TEST(RemoveOldFiles, AFolderWhoseTwinWentGoesByItsOwnNameAgain) {
    LaunchMachine m(kZipProfile, "", 'x');
    ASSERT_EQ(m.pc->dos.makeDirectory("__kq__"), DosError::none);
    m.home.write("__kq__/data", "x");
    std::filesystem::create_directories(m.home.file("__kq__/DATA"));
    std::filesystem::create_directories(m.home.file("__kq__/Save"));
    std::filesystem::create_directories(m.home.file("__kq__/SAVE"));
    ASSERT_EQ(m.pc->dos.changeDirectory("__kq__"), DosError::none);
    removeOldFiles(m.s());
    const Commands log = m.commands();
    EXPECT_TRUE(m.home.list("__kq__").empty())
        << ::testing::PrintToString(m.home.list("__kq__")) << ::testing::PrintToString(log);
    EXPECT_NE(std::find(log.begin(), log.end(), "rd DATA"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "rd SAVE"), log.end());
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

namespace qlb {
namespace {

using test::TempDir;

using test::fileBytes;
using test::writeBytes;
// Bytes that do not compress, so that both archivers store them as they are.
using test::noiseBytes;

constexpr const char* kSaver = "#!/bin/sh\necho saved > SAVE.DAT\n";
const std::string kMarkFile = "__kq__/.qlb-scratch";

std::string flipByteOf(const std::string& archive, const std::string& member) {
    std::string bytes = fileBytes(archive);
    const size_t at = bytes.find(member.substr(100, 64));
    if (at == std::string::npos) return {};
    bytes[at + 10] ^= 0x55;
    writeBytes(archive, bytes);
    return bytes;
}

bool containsSave(const LaunchMachine& m, const std::string& archive) {
    TempDir out;
    auto quiet = [](std::string_view) {};
    const bool lha = m.state->profile->launchStyle == LaunchStyle::extractInside;
    (lha ? lhaExtract(archive, out.path(), quiet) : zipExtract(archive, out.path(), quiet));
    return out.exists("SAVE.DAT") && out.read("SAVE.DAT") == "saved\n";
}

// Runs `body` in a child process (for limits and identities that must not
// touch the test process); returns its exit status.
int inChild(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class LaunchSaves : public ::testing::TestWithParam<const ArchiverProfile*> {};

// Another member of the archive is damaged: the extraction says so and the
// user runs the program anyway. The damaged member was not extracted, so the
// Rezip keeps it exactly as it was stored and the save goes in beside it.
TEST_P(LaunchSaves, ADamagedOtherMemberStillTakesTheSave) {
    LaunchMachine m(*GetParam(), "", 'x');
    const std::string other = noiseBytes(4096, 7);
    m.packArchive({{"game.exe", kSaver}, {"OTHER.DAT", other}});
    const std::string before = flipByteOf(m.archivePath(), other);
    ASSERT_FALSE(before.empty()) << "the member is stored as it is";
    const std::string damagedOther = before.substr(before.find(other.substr(0, 64)), other.size());
    m.s().rezipOn = true;
    m.input.type("y");
    m.runUntilIdle([&] { launchEntry(m.s(), 0); });
    EXPECT_TRUE(m.input.finished()) << "the Y answered the question after the extraction's error";
    EXPECT_EQ(m.screenText().find("Rezip failed!"), std::string::npos) << m.screenText();
    EXPECT_TRUE(containsSave(m, m.archivePath()));
    EXPECT_NE(fileBytes(m.archivePath()).find(damagedOther), std::string::npos) << "kept as it was stored";
    EXPECT_FALSE(m.home.exists("__kq__"));
    EXPECT_EQ(m.pc->dos.currentDirectory(), "C:\\");
}

// An LZH member of a method nothing here decodes, first in the archive: the
// extraction names it and asks, the user runs the program anyway, and the
// Rezip keeps the member as it was stored beside the save.
TEST(Launch, AnLzhMemberOfAMethodNotReadHereIsNamedAndKept) {
    const std::string odd = test::level0Member("ODD.DAT", "packed by nothing we know", "-qq1-");
    const std::string archive = odd + test::level0Member("game.exe", kSaver) + test::kLzhEnd;
    {
        // Stopped at the question: the screen names the member.
        LaunchMachine asked(kLhaProfile, "", 'x');
        writeBytes(asked.archivePath(), archive);
        asked.runUntilIdle([&] { launchEntry(asked.s(), 0); });
        EXPECT_NE(asked.screenText().find("ODD.DAT: unknown method -qq1-, not extracted"), std::string::npos)
            << asked.screenText();
    }
    LaunchMachine m(kLhaProfile, "", 'x');
    writeBytes(m.archivePath(), archive);
    m.s().rezipOn = true;
    m.input.type("y");
    m.runUntilIdle([&] { launchEntry(m.s(), 0); });
    EXPECT_TRUE(m.input.finished()) << "the Y answered the question after the extraction's error";
    EXPECT_EQ(m.screenText().find("Rezip failed!"), std::string::npos) << m.screenText();
    EXPECT_TRUE(containsSave(m, m.archivePath()));
    EXPECT_EQ(fileBytes(m.archivePath()).rfind(odd, 0), 0u) << "kept first, as it was stored";
    EXPECT_FALSE(m.home.exists("__kq__"));
}

// The disk fills while the new archive is written (the file-size limit
// stands in for it; even root cannot pass it).
TEST_P(LaunchSaves, FullDiskDuringTheRezipKeepsTheSaves) {
    LaunchMachine m(*GetParam(), "", 'x');
    m.packArchive({{"game.exe", "#!/bin/sh\ncp BIG.DAT SAVE.DAT\n"}, {"BIG.DAT", noiseBytes(40000, 3)}});
    const std::string before = fileBytes(m.archivePath());
    m.s().rezipOn = true;
    m.input.type(" ");
    const int status = inChild([&] {
        struct rlimit limit {60000, 60000};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        return m.input.finished() && m.screenText().find("Rezip failed!") != std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fileBytes(m.archivePath()), before);
    EXPECT_EQ(m.home.read("__kq__/SAVE.DAT"), m.home.read("__kq__/BIG.DAT"));
    EXPECT_TRUE(m.home.exists(kMarkFile));
    for (const std::string& name : m.home.list()) EXPECT_EQ(name.find("tmp"), std::string::npos) << name;
}

// The user may not write where the archive is. Root writes anywhere, so the
// launch runs as an ordinary user in a child; the scratch directory is on a
// work drive of its own.
TEST_P(LaunchSaves, ArchiveTheUserMayNotReplaceKeepsTheSaves) {
    LaunchMachine m(*GetParam(), "", 'd');
    m.packArchive({{"game.exe", kSaver}});
    const std::string before = fileBytes(m.archivePath());
    m.s().rezipOn = true;
    m.input.type(" ");
    const int status = inChild([&] {
        chmod(m.home.path().c_str(), 0555);
        if (geteuid() == 0) {
            if (chown(m.driveD.path().c_str(), 65534, 65534) != 0) return 2;
            if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
        }
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        return m.input.finished() && m.screenText().find("Rezip failed!") != std::string::npos ? 0 : 1;
    });
    chmod(m.home.path().c_str(), 0755);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fileBytes(m.archivePath()), before);
    EXPECT_EQ(m.driveD.read("__kq__/SAVE.DAT"), "saved\n");
    EXPECT_TRUE(m.driveD.exists(kMarkFile));
}

// The extraction failed: N runs nothing and cleans up without a Rezip.
TEST_P(LaunchSaves, ExtractionErrorAnsweredNoRunsNothing) {
    LaunchMachine m(*GetParam(), "", 'x');
    const std::string other = noiseBytes(4096, 9);
    m.packArchive({{"game.exe", kSaver}, {"OTHER.DAT", other}});
    const std::string before = flipByteOf(m.archivePath(), other);
    m.s().rezipOn = true;
    m.input.type("n");
    m.runUntilIdle([&] { launchEntry(m.s(), 0); });
    EXPECT_TRUE(m.input.finished());
    for (const std::string& c : m.commands()) {
        EXPECT_NE(c, "game.exe\n");
        EXPECT_NE(c.rfind(GetParam()->addCommand, 0), 0u) << c;
    }
    EXPECT_FALSE(m.home.exists("__kq__"));
    EXPECT_EQ(fileBytes(m.archivePath()), before);
}

// A program that cannot be started leaves its message until a key; its own
// exit status (3 here) is no error and brings no pause.
struct StartCase {
    const char* name;
    const char* program;  // the entry's program
    const char* message;
};

TEST_P(LaunchSaves, ProgramThatCannotStartWaitsForAKey) {
    for (const StartCase& c : {StartCase{"NotFound", "nothere.exe\n", "Bad command or file name"},
                               StartCase{"NoDosbox", "game.com\n", "there is no DOSBox to run it"}}) {
        LaunchMachine m(*GetParam(), "", 'x');
        m.packArchive({{"GAME.COM", std::string("\xB4\x4C\xCD\x21", 4)}});
        m.s().entries[0].programName.assign(c.program);
        // The wait for the key is the end of the script: the message is up.
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        EXPECT_NE(m.screenText().find(c.message), std::string::npos) << c.name << "\n" << m.screenText();
        EXPECT_NE(m.screenText().find("Press a key..."), std::string::npos) << c.name;
        EXPECT_EQ(m.input.blockingWaits, 0) << c.name;
        LaunchMachine k(*GetParam(), "", 'x');
        k.packArchive({{"GAME.COM", std::string("\xB4\x4C\xCD\x21", 4)}});
        k.s().entries[0].programName.assign(c.program);
        k.input.type(" ");
        k.runUntilIdle([&] { launchEntry(k.s(), 0); });
        EXPECT_TRUE(k.input.finished()) << c.name;
        EXPECT_FALSE(k.home.exists("__kq__")) << c.name;
    }
}

// SIGTERM, SIGHUP and a SIGINT sent with kill while the program runs: the
// launch finishes, packs and cleans up, then ends by the signal. A hang-up
// is passed on to the program, which a hang-up ends.
TEST_P(LaunchSaves, HangUpOrTerminationWhileTheProgramRunsFinishesTheLaunch) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        LaunchMachine m(*GetParam(), "", 'x');
        m.packArchive({{"game.exe", "#!/bin/sh\necho saved > SAVE.DAT\nkill -" + std::to_string(signal) +
                                        " $PPID\nsleep 1\necho late > LATE.DAT\n"}});
        m.s().rezipOn = true;
        const int status = m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        clearPendingEndSignal();
        EXPECT_EQ(status, 128 + signal);
        EXPECT_TRUE(containsSave(m, m.archivePath())) << signal;
        EXPECT_FALSE(m.home.exists("__kq__")) << signal;
        EXPECT_EQ(m.display.resumes, 0) << "the terminal is not taken back";
        TempDir out;
        auto quiet = [](std::string_view) {};
        const bool lha = GetParam()->launchStyle == LaunchStyle::extractInside;
        (lha ? lhaExtract(m.archivePath(), out.path(), quiet) : zipExtract(m.archivePath(), out.path(), quiet));
        EXPECT_EQ(out.exists("LATE.DAT"), signal != SIGHUP) << signal;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, LaunchSaves, ::testing::Values(&kLhaProfile, &kZipProfile),
                         [](const auto& info) { return std::string(info.param->programName); });

// A leftover of the menu's own archive, offered back on rows 21-23.
struct LeftoverCase {
    const char* name;
    const char* answers;
    bool packed;
    bool kept;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) {
    *out << c.name << ": answers " << ::testing::PrintToString(std::string(c.answers))
         << (c.packed ? ", packed back" : c.kept ? ", kept" : ", thrown away");
}

class Leftover : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(Leftover, IsPackedBackThrownAwayOrKept) {
    const LeftoverCase& c = GetParam();
    for (const ArchiverProfile* p : {&kLhaProfile, &kZipProfile}) {
        LaunchMachine m(*p, "", 'x');
        m.packArchive({{"game.exe", "#!/bin/sh\n"}});
        const std::string before = fileBytes(m.archivePath());
        ASSERT_EQ(m.pc->dos.makeDirectory("__kq__"), DosError::none);
        m.home.write("__kq__/SAVE.DAT", "saved\n");
        ASSERT_EQ(writeDirectoryMark(m.pc->dos, "C:\\__kq__", scratchMarkFor(m.s(), "GAME")), DosError::none);
        // The question, and the end of an empty script.
        m.runUntilIdle([&] { settleLeftoverScratch(m.s(), false); });
        EXPECT_EQ(m.row(21, 12, 36), "Unpacked files of GAME were left in:");
        EXPECT_EQ(m.foreground(12, 21), kRed);
        EXPECT_EQ(m.row(22, 12, 9), "C:\\__kq__");
        EXPECT_EQ(m.row(23, 12, 34), "Pack them into GAME now? ( Y/N ) Y");
        m.input.type(c.answers);
        bool free = false;
        m.runUntilIdle([&] { free = settleLeftoverScratch(m.s(), false); });
        EXPECT_TRUE(m.input.finished()) << p->programName;
        EXPECT_EQ(free, !c.kept) << p->programName;
        EXPECT_EQ(m.home.exists("__kq__/SAVE.DAT"), c.kept) << p->programName;
        EXPECT_EQ(containsSave(m, m.archivePath()), c.packed) << p->programName;
        if (!c.packed) {
            EXPECT_EQ(fileBytes(m.archivePath()), before);
        }
        EXPECT_EQ(m.pc->dos.currentDirectory(), "C:\\");
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, Leftover,
                         ::testing::Values(LeftoverCase{"Pack", "y", true, false},
                                           LeftoverCase{"PackWithEnter", "\r", true, false},
                                           LeftoverCase{"ThrowAway", "nn", false, false},
                                           LeftoverCase{"Keep", "ny", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A leftover whose mark does not name an archive of this menu is never
// packed or deleted; the launch is refused and says where it is.
TEST(Leftover, OfUnknownOriginRefusesTheLaunchAndChangesNothing) {
    struct Case {
        const char* name;
        std::string mark;  // empty: no mark at all
    };
    LaunchMachine probe(kZipProfile, "", 'x');
    const std::string own = scratchMarkFor(probe.s(), "GAME");
    std::string otherHome = own;
    otherHome.replace(otherHome.find(probe.home.path()), probe.home.path().size(), "/elsewhere");
    for (const Case& c : {Case{"NoMark", ""}, Case{"OtherHome", otherHome},
                          Case{"NotOnTheMenu", scratchMarkFor(probe.s(), "OTHER")}}) {
        LaunchMachine m(kZipProfile, "", 'x');
        m.packArchive({{"game.exe", kSaver}});
        m.packArchive({{"x.txt", "x"}}, "", "OTHER");
        ASSERT_EQ(m.pc->dos.makeDirectory("__kq__"), DosError::none);
        m.home.write("__kq__/SAVE.DAT", "theirs");
        if (!c.mark.empty()) {
            ASSERT_EQ(writeDirectoryMark(m.pc->dos, "C:\\__kq__", c.mark), DosError::none);
        }
        EXPECT_FALSE(settleLeftoverScratch(m.s(), false)) << c.name;
        m.s().rezipOn = true;
        m.input.type(" ");
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        EXPECT_TRUE(m.input.finished()) << c.name;
        EXPECT_TRUE(m.commands().empty()) << c.name;
        EXPECT_NE(m.screenText().find("unknown origin"), std::string::npos) << c.name << m.screenText();
        EXPECT_NE(m.screenText().find("C:\\__kq__"), std::string::npos) << c.name;
        EXPECT_NE(m.screenText().find("Move it away to free the launch."), std::string::npos) << c.name;
        EXPECT_EQ(m.home.read("__kq__/SAVE.DAT"), "theirs") << c.name;
        EXPECT_EQ(m.home.list("__kq__").size(), c.mark.empty() ? 1u : 2u) << c.name;
    }
}

// Not enough room on the work drive (a small RAM disk): nothing is
// extracted, and the message says how much is missing.
TEST(Launch, ArchiveThatDoesNotFitExtractsNothing) {
    for (const ArchiverProfile* p : {&kLhaProfile, &kZipProfile}) {
        LaunchMachine m(*p, "", 'd');
        if (mount("tmpfs", m.driveD.path().c_str(), "tmpfs", 0, "size=128k") != 0) {
            GTEST_SKIP() << "no tmpfs can be mounted here";
        }
        // Detached, not unmounted: the launch may still hold the drive's
        // folders open, and a plain unmount of a busy file system fails and
        // leaves it mounted.
        struct Unmount {
            std::string path;
            ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
        } unmount{m.driveD.path()};
        m.packArchive({{"game.exe", kSaver}, {"BIG.DAT", noiseBytes(300000, 5)}});
        // The question after the message is the end of the script.
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        const std::string screen = m.screenText();
        const std::vector<std::string> left = m.driveD.list("__kq__");
        EXPECT_EQ(left, std::vector<std::string>{".qlb-scratch"}) << "nothing extracted";
        EXPECT_NE(screen.find("Insufficient disk space: "), std::string::npos) << screen;
        EXPECT_NE(screen.find("more bytes are needed"), std::string::npos) << screen;
        for (const std::string& c : m.commands()) EXPECT_NE(c, "game.exe\n");
    }
}

}  // namespace
}  // namespace qlb

namespace qlb {
namespace {

// Launching another entry while GAME's files are left over: they go back to
// GAME, never into the archive being launched, and the launch then runs.
TEST(Leftover, IsPackedIntoItsOwnArchiveBeforeAnotherLaunch) {
    for (const ArchiverProfile* p : {&kLhaProfile, &kZipProfile}) {
        LaunchMachine m(*p, "", 'x');
        m.packArchive({{"game.exe", "#!/bin/sh\n"}});
        m.packArchive({{"other.exe", "#!/bin/sh\n"}}, "", "OTHER");
        m.s().entries[1].archiveName.assign("OTHER\n");
        m.s().entries[1].programName.assign("other.exe\n");
        m.s().entryCount = 2;
        m.s().rezipOn = true;
        ASSERT_EQ(m.pc->dos.makeDirectory("__kq__"), DosError::none);
        m.home.write("__kq__/SAVE.DAT", "saved\n");
        ASSERT_EQ(writeDirectoryMark(m.pc->dos, "C:\\__kq__", scratchMarkFor(m.s(), "GAME")), DosError::none);
        m.input.type("y");
        m.runUntilIdle([&] { launchEntry(m.s(), 1); });
        EXPECT_TRUE(m.input.finished()) << p->programName;
        EXPECT_TRUE(containsSave(m, m.archivePath())) << p->programName;
        EXPECT_FALSE(containsSave(m, m.archivePath("", "OTHER"))) << p->programName;
        const Commands& log = m.commands();
        EXPECT_NE(std::find(log.begin(), log.end(), "other.exe\n"), log.end()) << p->programName;
        EXPECT_FALSE(m.home.exists("__kq__")) << p->programName;
    }
}


// The screen's rows run together, as a long line that wraps reads.
std::string unwrapped(std::string screen) {
    std::erase(screen, '\n');
    return screen;
}

// The scratch directory of a live run is locked: a second launcher on the
// same home folder neither packs, deletes nor runs in it. Before a launch
// it says so and waits; at start-up it leaves the directory alone. Once the
// holder is gone the directory is an ordinary leftover.
TEST(ScratchLock, AnotherLaunchersRunIsLeftAlone) {
    for (const ArchiverProfile* p : {&kLhaProfile, &kZipProfile}) {
        LaunchMachine m(*p, "", 'x');
        m.packArchive({{"game.exe", kSaver}});
        ASSERT_EQ(m.pc->dos.makeDirectory("__kq__"), DosError::none);
        m.home.write("__kq__/HALF.DAT", "half a run");
        ASSERT_EQ(writeDirectoryMark(m.pc->dos, "C:\\__kq__", scratchMarkFor(m.s(), "GAME")), DosError::none);
        DirectoryLock running;
        ASSERT_EQ(lockDirectoryMark(m.pc->dos, "C:\\__kq__", false, running).outcome, LockOutcome::taken);

        EXPECT_FALSE(settleLeftoverScratch(m.s(), false)) << p->programName;
        EXPECT_EQ(m.row(21), std::string(kScreenColumns, ' ')) << "start-up asks nothing\n" << m.screenText();

        m.s().rezipOn = true;
        m.input.type(" ");
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        const std::string screen = m.screenText();
        EXPECT_TRUE(m.input.finished()) << p->programName;
        EXPECT_TRUE(m.commands().empty()) << p->programName;
        EXPECT_NE(screen.find("is in use by another launcher (process " + std::to_string(getpid()) + ")"),
                  std::string::npos)
            << screen;
        EXPECT_NE(unwrapped(screen).find(m.home.file("__kq__")), std::string::npos) << "the host path\n" << screen;
        EXPECT_EQ(m.home.list("__kq__"), (std::vector<std::string>{".qlb-scratch", "HALF.DAT"}));
        EXPECT_EQ(m.home.read("__kq__/.qlb-scratch"), scratchMarkFor(m.s(), "GAME")) << "the mark untouched";

        running.release();
        m.runUntilIdle([&] { settleLeftoverScratch(m.s(), false); });
        EXPECT_EQ(m.row(21, 12, 36), "Unpacked files of GAME were left in:") << p->programName;
    }
}

// A launch whose scratch directory another launcher took between the
// leftover check and the extraction (its lock on a freshly made mark) runs
// nothing and leaves that launcher's mark as it was.
TEST(ScratchLock, IsTakenBeforeTheMarkIsWritten) {
    for (const ArchiverProfile* p : {&kLhaProfile, &kZipProfile}) {
        LaunchMachine m(*p, "", 'x');
        m.packArchive({{"game.exe", kSaver}});
        m.s().rezipOn = true;
        DirectoryLock other;
        m.pc->commandObserver = [&](std::string_view line) {
            m.commandLog.lines.emplace_back(line);
            // The other launcher marks the directory as soon as it exists.
            if (line.rfind("md ", 0) == 0 && !other.held()) {
                ASSERT_EQ(mkdir(m.home.file("__kq__").c_str(), 0755), 0);
                m.home.write("__kq__/.qlb-scratch", "theirs\n");
                ASSERT_EQ(lockDirectoryMark(m.pc->dos, "C:\\__kq__", false, other).outcome, LockOutcome::taken);
            }
        };
        m.input.type(" ");
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        EXPECT_NE(m.screenText().find("is in use by another launcher"), std::string::npos) << m.screenText();
        const Commands& log = m.commands();
        EXPECT_EQ(std::find(log.begin(), log.end(), "game.exe\n"), log.end()) << p->programName;
        EXPECT_EQ(m.home.read("__kq__/.qlb-scratch"), "theirs\n") << p->programName;
        EXPECT_EQ(m.home.list("__kq__"), std::vector<std::string>{".qlb-scratch"}) << "nothing extracted";
        EXPECT_EQ(m.pc->dos.currentDirectory(), "C:\\");
    }
}

// What a program leaves that the archive cannot take (a hidden file, a
// folder DOS cannot reach) stays, is named with the host path, and keeps
// the directory marked; the next start offers it back, packs what it can,
// and then offers the rest for deleting, so the question ends.
TEST(KeptFiles, AreNamedOfferedBackAndThenOfferedForDeleting) {
    for (const ArchiverProfile* p : {&kLhaProfile, &kZipProfile}) {
        LaunchMachine m(*p, "", 'x');
        m.packArchive({{"game.exe", "#!/bin/sh\necho saved > SAVE.DAT\necho hidden > .hidden\n"}});
        m.s().rezipOn = true;
        m.input.type(" ");
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        const std::string screen = m.screenText();
        EXPECT_TRUE(m.input.finished()) << "the list waits for a key\n" << screen;
        EXPECT_NE(screen.find("1 file was not packed into GAME"), std::string::npos) << screen;
        EXPECT_NE(screen.find("  .hidden"), std::string::npos) << screen;
        EXPECT_NE(unwrapped(screen).find(m.home.file("__kq__")), std::string::npos) << screen;
        EXPECT_EQ(screen.find("Rezip failed!"), std::string::npos) << screen;
        EXPECT_TRUE(containsSave(m, m.archivePath()));
        EXPECT_EQ(m.home.list("__kq__"), (std::vector<std::string>{".hidden", ".qlb-scratch"}));

        // The next start: not of unknown origin, but GAME's own.
        m.runUntilIdle([&] { settleLeftoverScratch(m.s(), false); });
        EXPECT_EQ(m.row(21, 12, 36), "Unpacked files of GAME were left in:") << m.screenText();
        // Packed; the rest is named and offered for deleting (the script
        // ends at that question, which leaves it as it is).
        m.input.type("y");
        m.runUntilIdle([&] { settleLeftoverScratch(m.s(), false); });
        EXPECT_NE(m.screenText().find("These cannot be packed into GAME"), std::string::npos) << m.screenText();
        EXPECT_NE(m.screenText().find("  .hidden"), std::string::npos) << m.screenText();
        EXPECT_TRUE(m.home.exists("__kq__/.hidden"));
        EXPECT_TRUE(m.home.exists(kMarkFile)) << "still GAME's";
        m.input.type("yy");
        bool free = false;
        m.runUntilIdle([&] { free = settleLeftoverScratch(m.s(), false); });
        EXPECT_TRUE(m.input.finished());
        EXPECT_TRUE(free);
        EXPECT_FALSE(m.home.exists("__kq__"));
        EXPECT_TRUE(containsSave(m, m.archivePath()));
    }
}

// With Rezip off the user throws the run away: everything goes, hidden
// files and folders DOS cannot see included, and nothing is asked.
TEST(KeptFiles, RezipOffThrowsAwayEverything) {
    for (const ArchiverProfile* p : {&kLhaProfile, &kZipProfile}) {
        LaunchMachine m(*p, "", 'x');
        m.packArchive({{"game.exe", "#!/bin/sh\necho saved > SAVE.DAT\necho h > .hidden\n"
                                    "mkdir -p .cache/deep && echo c > .cache/deep/x\n"}});
        const std::string before = fileBytes(m.archivePath());
        m.s().rezipOn = false;
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        EXPECT_EQ(m.input.blockingWaits, 0) << m.screenText();
        EXPECT_FALSE(m.home.exists("__kq__")) << p->programName;
        EXPECT_EQ(fileBytes(m.archivePath()), before);
    }
}

// A run that leaves nothing to pack (the archive was missing, the program
// wrote nothing) is no failed Rezip: nothing is created, nothing false is
// said, and the scratch directory goes.
TEST(KeptFiles, NothingToPackIsNoFailure) {
    for (const ArchiverProfile* p : {&kLhaProfile, &kZipProfile}) {
        LaunchMachine m(*p, "", 'x');
        m.home.write("quiet.exe", "#!/bin/sh\nexit 0\n");
        chmod(m.home.file("quiet.exe").c_str(), 0755);
        m.s().entries[0].programName.assign("c:\\quiet.exe\n");
        m.s().rezipOn = true;
        m.input.type("y");
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        const std::string screen = m.screenText();
        EXPECT_TRUE(m.input.finished()) << screen;
        EXPECT_EQ(screen.find("Rezip failed!"), std::string::npos) << screen;
        EXPECT_FALSE(m.home.exists("__kq__")) << screen;
        EXPECT_FALSE(m.home.exists(p->launchStyle == LaunchStyle::extractInside ? "GAME.LZH" : "GAME.ZIP"));
        const Commands& log = m.commands();
        EXPECT_NE(std::find(log.begin(), log.end(), "c:\\quiet.exe\n"), log.end()) << p->programName;
    }
}

// A failed Rezip names the host directory as well as the DOS one.
TEST(KeptFiles, AFailedRezipSaysWhereOnTheHost) {
    LaunchMachine m(kZipProfile, "", 'x');
    m.packArchive({{"game.exe", kSaver}});
    m.s().rezipOn = true;
    m.input.type(" ");
    m.pc->commandObserver = [&](std::string_view line) {
        m.commandLog.lines.emplace_back(line);
        if (line.rfind("pkzip", 0) == 0) {
            // The add cannot make its temporary file beside the archive.
            chmod(m.home.path().c_str(), 0555);
        }
    };
    const int child = inChild([&] {
        if (geteuid() == 0) {
            if (chown(m.home.path().c_str(), 65534, 65534) != 0) return 2;
            if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
        }
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        const std::string screen = m.screenText();
        const bool said = screen.find("Rezip failed!") != std::string::npos &&
                          unwrapped(screen).find(m.home.file("__kq__")) != std::string::npos;
        if (!said) std::cerr << screen;
        return said ? 0 : 1;
    });
    chmod(m.home.path().c_str(), 0755);
    EXPECT_EQ(child, 0);
    EXPECT_EQ(m.home.read("__kq__/SAVE.DAT"), "saved\n");
}


// The members of an archive by stored path, through the archive's own reader.
std::map<std::string, std::string> membersOf(const LaunchMachine& m) {
    TempDir out;
    auto quiet = [](std::string_view) {};
    const bool lha = m.state->profile->launchStyle == LaunchStyle::extractInside;
    (lha ? lhaExtract(m.archivePath(), out.path(), quiet) : zipExtract(m.archivePath(), out.path(), quiet));
    std::map<std::string, std::string> members;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out.path())) {
        if (!entry.is_regular_file()) continue;
        members[std::filesystem::relative(entry.path(), out.path()).string()] = fileBytes(entry.path().string());
    }
    return members;
}

// What programs do to their saves, each of which lost a save or stuck the
// user before: with Rezip on every byte the program left ends up in the
// archive under the name it gave, or stays in the marked scratch directory
// and is named.
struct SaveCase {
    const char* name;
    const char* script;    // the program, run in the scratch directory
    const char* packed;    // a path the archive then holds with "s\n", or ""
    const char* kept;      // a path left in the scratch directory, or ""
};

void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

class SavesOfALaunch : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SavesOfALaunch, AreInTheArchiveOrKeptAndNamed) {
    const SaveCase& c = GetParam();
    for (const ArchiverProfile* p : {&kLhaProfile, &kZipProfile}) {
        LaunchMachine m(*p, "", 'x');
        m.packArchive({{"game.exe", std::string("#!/bin/sh\n") + c.script}, {"DATA.DAT", "data"}});
        m.s().rezipOn = true;
        m.input.type(" ");
        m.runUntilIdle([&] { launchEntry(m.s(), 0); });
        const std::string screen = m.screenText();
        EXPECT_EQ(screen.find("Rezip failed!"), std::string::npos) << p->programName << "\n" << screen;
        const std::map<std::string, std::string> members = membersOf(m);
        EXPECT_EQ(members.at("DATA.DAT"), "data") << p->programName;
        if (*c.packed) {
            ASSERT_TRUE(members.count(c.packed)) << p->programName << " lacks " << c.packed;
            EXPECT_EQ(members.at(c.packed), "s\n") << p->programName;
        }
        if (*c.kept) {
            EXPECT_EQ(m.home.read(std::string("__kq__/") + c.kept), "s\n") << p->programName;
            EXPECT_TRUE(m.home.exists(kMarkFile)) << p->programName;
            EXPECT_NE(unwrapped(screen).find(c.kept), std::string::npos) << p->programName << " names it\n" << screen;
            EXPECT_TRUE(m.input.finished()) << "the list waited for a key";
        } else {
            EXPECT_FALSE(m.home.exists("__kq__")) << p->programName << "\n" << screen;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SavesOfALaunch,
    ::testing::Values(
        SaveCase{"NewFolderInAFlatArchive", "mkdir SAVES && echo s > SAVES/SLOT1.SAV\n", "SAVES/SLOT1.SAV", ""},
        SaveCase{"LongNameInAFolder", "mkdir 4XU && echo s > '4XU/slot 1.sav'\n", "4XU/slot 1.sav", ""},
        SaveCase{"LongFolderName", "mkdir 'Saved Games' && echo s > 'Saved Games/A.SAV'\n", "Saved Games/A.SAV", ""},
        SaveCase{"HiddenFile", "echo s > .hidden\n", "", ".hidden"},
        SaveCase{"HiddenFolder", "mkdir .cfg && echo s > .cfg/x\n", "", ".cfg/x"},
        SaveCase{"CaseTwins", "echo s > EQY.CFG\necho s > eqy.cfg\necho s > OTHER.SAV\n", "OTHER.SAV", "eqy.cfg"},
        SaveCase{"FortyFoldersDeep",
                 "d=.; for i in $(seq 40); do d=$d/F$i; done; mkdir -p $d && echo s > $d/S.SAV\necho s > TOP.SAV\n",
                 "TOP.SAV",
                 "F1/F2/F3/F4/F5/F6/F7/F8/F9/F10/F11/F12/F13/F14/F15/F16/F17/F18/F19/F20/F21/F22/F23/F24/F25/F26/"
                 "F27/F28/F29/F30/F31/F32/F33/F34/F35/F36/F37/F38/F39/F40/S.SAV"},
        SaveCase{"NothingWritten", "exit 0\n", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed sync of the archive's folder after the rename is a failed Rezip:
// the saves stay where they are until the new archive is known to be safe.
TEST(SavesOfALaunch, AFailedSyncOfTheArchivesFolderKeepsTheScratchDirectory) {
    for (const ArchiverProfile* p : {&kLhaProfile, &kZipProfile}) {
        LaunchMachine m(*p, "", 'x');
        m.packArchive({{"game.exe", kSaver}});
        m.s().rezipOn = true;
        m.input.type(" ");
        test::faults::Fault fault;
        fault.calls = test::faults::fsync;
        fault.pathContains = std::filesystem::canonical(m.home.path()).string();
        fault.wholePath = true;
        fault.times = -1;
        {
            test::faults::Armed armed(fault);
            m.runUntilIdle([&] { launchEntry(m.s(), 0); });
            EXPECT_GE(test::faults::fired(), 1) << p->programName;
        }
        EXPECT_NE(m.screenText().find("Rezip failed!"), std::string::npos) << m.screenText();
        EXPECT_EQ(m.home.read("__kq__/SAVE.DAT"), "saved\n") << p->programName;
        EXPECT_TRUE(m.home.exists(kMarkFile));
    }
}

}  // namespace
}  // namespace qlb
