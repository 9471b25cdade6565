// The real lhaqlb and zipqlb in a pseudo-terminal of 80x25, read back
// through a terminal emulator: what the user sees, what keys and clicks do,
// and that the terminal is given back as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/launch_steps.h"
#include "e2e/pty_terminal.h"
#include "platform/archivers/archivers.h"
#include "support/test_support.h"

namespace qlb::e2e {
namespace {

using test::TempDir;

std::string menuOf(int count) {
    std::string text = std::to_string(count) + "\r\nx\r\n";
    for (int i = 0; i < count; ++i) {
        text += "NAME" + std::to_string(i) + "\r\nname" + std::to_string(i) + ".exe\r\n";
    }
    return text;
}

struct Launcher {
    Launcher(const char* program, const TempDir& dir, std::vector<std::string> args = {"s"},
             std::vector<std::string> env = {})
        : terminal(PtyProgram{withProgram(program, std::move(args)), dir.path(),
                              withDefaults(std::move(env))}) {}

    static std::vector<std::string> withProgram(const char* program, std::vector<std::string> args) {
        args.insert(args.begin(), programPath(program));
        return args;
    }
    static std::vector<std::string> withDefaults(std::vector<std::string> env) {
        env.push_back("QLB_DOSBOX=none");
        return env;
    }
    PtyTerminal terminal;
};

// GAME.ZIP holding one host program, and a menu of that one entry with
// `drive` as its work drive.
void packGame(TempDir& dir, const std::string& script, char drive = 'x') {
    TempDir source;
    source.write("game.exe", script);
    auto quiet = [](std::string_view) {};
    ASSERT_EQ(zipAdd(dir.file("GAME.ZIP"), source.path(), {"game.exe"}, quiet), 0);
    dir.write("ZIPQLB.LUP", std::string("1\r\n") + drive + "\r\nGAME\r\ngame.exe\r\n");
}

TEST(LauncherE2E, FirstFrameGlyphsAndColours) {
    TempDir dir;
    dir.write("ZIPQLB.LUP", "2\r\nx\r\nGAME\r\ngame.exe\r\nWP\r\nwp.exe\r\n");
    Launcher l("zipqlb", dir);
    PtyTerminal& t = l.terminal;
    ASSERT_TRUE(t.waitUntil([&] {
        return t.rowText(23).find("Page 1") != std::string::npos && t.cursorRow() == 21 &&
               t.cursorColumn() == 57;
    })) << t.screenText();
    EXPECT_EQ(t.glyph(5, 1), U'\u2554');
    EXPECT_EQ(t.foreground(5, 1), 1);
    EXPECT_EQ(t.glyph(62, 10), U'\u2591');
    EXPECT_EQ(t.foreground(62, 10), 6);
    EXPECT_EQ(t.glyph(21, 4), U'\u2554');
    EXPECT_EQ(t.foreground(21, 4), 14);
    EXPECT_NE(t.rowText(5).find("Welcome to Zip Quilby Version 2.1"), std::string::npos);
    EXPECT_EQ(t.foreground(25, 5), 9);
    EXPECT_NE(t.rowText(8).find("A  GAME"), std::string::npos) << t.rowText(8);
    EXPECT_EQ(t.foreground(28, 8), 2);
    EXPECT_NE(t.rowText(3).find("Rezip is off!   Press Z To Toggle"), std::string::npos);
    EXPECT_EQ(t.foreground(25, 3), 4);
    EXPECT_NE(t.rowText(23).find("Page 1"), std::string::npos);
    EXPECT_EQ(t.cursorColumn(), 57);
    EXPECT_EQ(t.cursorRow(), 21);
    t.send("q");
    EXPECT_EQ(t.waitForExit(), 1);
}

TEST(LauncherE2E, LhaBuildShowsItsBanner) {
    TempDir dir;
    Launcher l("lhaqlb", dir);
    ASSERT_TRUE(l.terminal.waitForText("Welcome to Lha Quilby Version 1.0")) << l.terminal.screenText();
    l.terminal.send("\x1b");
    EXPECT_EQ(l.terminal.waitForExit(), 1);
}

TEST(LauncherE2E, PageTurnWithSeventeenEntries) {
    TempDir dir;
    dir.write("ZIPQLB.LUP", menuOf(17));
    Launcher l("zipqlb", dir);
    PtyTerminal& t = l.terminal;
    ASSERT_TRUE(t.waitForText("Page 1"));
    t.send("\x1b[6~");  // PgDn
    ASSERT_TRUE(t.waitForText("Page 2")) << t.screenText();
    EXPECT_NE(t.rowText(8).find("A  NAME16"), std::string::npos) << t.rowText(8);
    EXPECT_EQ(t.rowText(9).find("NAME"), std::string::npos);
    t.send("t");
    ASSERT_TRUE(t.waitForText("Page 1")) << t.screenText();
    EXPECT_NE(t.rowText(8).find("A  NAME0"), std::string::npos);
    t.send("q");
    EXPECT_EQ(t.waitForExit(), 1);
}

TEST(LauncherE2E, ClicksOnHotZones) {
    TempDir dir;
    dir.write("ZIPQLB.LUP", menuOf(2));
    Launcher l("zipqlb", dir);
    PtyTerminal& t = l.terminal;
    ASSERT_TRUE(t.waitForText("Page 1"));
    t.click(26, 12);  // the empty slot E
    ASSERT_TRUE(t.waitForText("Invalid choice!  Press any a key...")) << t.screenText();
    t.send(" ");
    ASSERT_TRUE(t.waitUntil([&] { return t.rowText(21).find("Invalid") == std::string::npos; }));
    t.click(46, 15);  // Quit
    EXPECT_EQ(t.waitForExit(), 1);
    EXPECT_EQ(t.modesNotRestored(), "");
}

TEST(LauncherE2E, QuitGivesStatusOneAndRestoresTheTerminal) {
    for (const char* key : {"q", "\x1b"}) {
        TempDir dir;
        Launcher l("zipqlb", dir);
        PtyTerminal& t = l.terminal;
        ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
        t.send(key);
        EXPECT_EQ(t.waitForExit(), 1);
        EXPECT_EQ(t.modesNotRestored(), "");
        EXPECT_TRUE(t.lineModesRestored());
    }
}

TEST(LauncherE2E, SigtermRestoresTheTerminal) {
    TempDir dir;
    Launcher l("lhaqlb", dir);
    PtyTerminal& t = l.terminal;
    ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
    t.signal(SIGTERM);
    EXPECT_TRUE(t.waitForExit().has_value());
    EXPECT_EQ(t.modesNotRestored(), "");
    EXPECT_TRUE(t.lineModesRestored());
}

TEST(LauncherE2E, HelpAndVersionPrintAndExitZero) {
    for (const char* option : {"--help", "--version"}) {
        TempDir dir;
        PtyTerminal t(PtyProgram{{programPath("zipqlb"), option}, dir.path(), {}});
        EXPECT_EQ(t.waitForExit(), 0) << option;
        EXPECT_NE(t.screenText().find("zipqlb"), std::string::npos) << option;
    }
}

// One version, the project's: what both programs print and what their
// manual pages carry.
TEST(LauncherE2E, BothProgramsAndTheirManualPagesGiveTheProjectsVersion) {
    const std::string version = QLB_PROJECT_VERSION;
    for (const char* program : {"lhaqlb", "zipqlb"}) {
        TempDir dir;
        PtyTerminal t(PtyProgram{{programPath(program), "--version"}, dir.path(), {}});
        EXPECT_EQ(t.waitForExit(), 0) << program;
        EXPECT_EQ(t.output(), std::string(program) + " " + version + "\r\n") << program;
        std::ifstream page(std::string(QLB_BINARY_DIR) + "/man/" + program + ".1");
        std::string line;
        while (std::getline(page, line) && !line.starts_with(".TH ")) {}
        EXPECT_NE(line.find("\"qlb " + version + "\""), std::string::npos) << program << ": " << line;
    }
}

// -h is --help: the keys, the options, the environment and the menu file,
// printed without taking the terminal over, and no menu file is made.
TEST(LauncherE2E, ShortHelpListsKeysOptionsEnvironmentAndTheMenuFile) {
    for (const char* program : {"zipqlb", "lhaqlb"}) {
        TempDir dir;
        PtyTerminal t(PtyProgram{{programPath(program), "-h"}, dir.path(), {}});
        EXPECT_EQ(t.waitForExit(), 0) << program;
        const std::string& out = t.output();
        const std::string menuFile = std::string(program) == "zipqlb" ? "ZIPQLB.LUP" : "LHAQLB.LUP";
        for (const std::string& expected : {std::string("Usage: ") + program, std::string("PgUp, PgDn"),
                                            std::string("Rezip on/off"), std::string("Q, Esc"),
                                            std::string("-h, --help"), std::string("QLB_DRIVE_<LETTER>"),
                                            std::string("QLB_DOSBOX"), std::string("QLB_SPEAKER_WAV"),
                                            std::string("DOSBOX.CONF"), menuFile}) {
            EXPECT_NE(out.find(expected), std::string::npos) << program << ": " << expected << "\n" << out;
        }
        EXPECT_EQ(out.find("\x1b"), std::string::npos) << program;
        EXPECT_FALSE(dir.exists(menuFile)) << program;
    }
}

// A terminal that cannot place the cursor gets a message and a non-zero
// exit before anything is drawn, and no key is acted on.
TEST(LauncherE2E, DumbTerminalIsRefusedBeforeAnythingIsDrawn) {
    for (const char* term : {"TERM=dumb", "TERM=no-such-terminal", "TERM"}) {
        TempDir dir;
        PtyTerminal t(PtyProgram{{programPath("zipqlb")}, dir.path(), {term, "QLB_DOSBOX=none"}});
        t.send("ry");
        const std::optional<int> status = t.waitForExit();
        ASSERT_TRUE(status.has_value()) << term;
        EXPECT_NE(*status, 0) << term;
        EXPECT_NE(t.output().find("zipqlb: "), std::string::npos) << term << ": " << t.output();
        EXPECT_NE(t.output().find("full-screen terminal"), std::string::npos) << term << ": " << t.output();
        EXPECT_EQ(t.output().find("\x1b"), std::string::npos) << term << ": " << t.output();
        EXPECT_FALSE(dir.exists("ZIPQLB.LUP")) << term;
        EXPECT_TRUE(t.lineModesRestored()) << term;
    }
}

// An entry whose program writes a file: Rezip off leaves the archive as it
// was, Rezip on packs the file in, and the scratch directory goes away.
struct LaunchCase {
    const char* program;
    const char* archive;
    bool lha;
};

void PrintTo(const LaunchCase& c, std::ostream* out) { *out << c.program << " " << c.archive; }

class LaunchE2E : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchE2E, RezipOffKeepsTheArchiveAndRezipOnPacksTheSavedFile) {
    const LaunchCase& c = GetParam();
    TempDir dir;
    TempDir source;
    source.write("game.exe", "#!/bin/sh\necho \"$(cat SAVE.DAT 2>/dev/null)x\" > SAVE.DAT\n");
    auto quiet = [](std::string_view) {};
    const std::string archive = dir.file(c.archive);
    ASSERT_EQ(c.lha ? lhaAdd(archive, source.path(), {"game.exe"}, quiet)
                    : zipAdd(archive, source.path(), {"game.exe"}, quiet),
              0);
    dir.write(c.lha ? "LHAQLB.LUP" : "ZIPQLB.LUP", "1\r\nx\r\nGAME\r\ngame.exe\r\n");
    const std::string before = dir.read(c.archive);
    {
        Launcher l(c.program, dir);
        PtyTerminal& t = l.terminal;
        ASSERT_NO_FATAL_FAILURE(launchFirstEntry(t, dir));
        EXPECT_EQ(dir.read(c.archive), before);
        t.send("z");
        ASSERT_TRUE(t.waitForText("Rezip is on!"));
        t.send("A");
        ASSERT_TRUE(t.waitUntil([&] { return dir.read(c.archive) != before && !dir.exists("__kq__"); }))
            << t.screenText();
        ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
        t.send("q");
        EXPECT_EQ(t.waitForExit(), 1);
    }
    TempDir out;
    ASSERT_EQ(c.lha ? lhaExtract(archive, out.path(), quiet) : zipExtract(archive, out.path(), quiet), 0);
    EXPECT_EQ(out.read("SAVE.DAT"), "x\n");
}

INSTANTIATE_TEST_SUITE_P(Builds, LaunchE2E,
                         ::testing::Values(LaunchCase{"zipqlb", "GAME.ZIP", false},
                                           LaunchCase{"lhaqlb", "GAME.LZH", true}),
                         [](const auto& info) { return std::string(info.param.program); });

TEST(LaunchE2E, BlockedScratchDirectoryLeavesTheHomeDirectoryAlone) {
    TempDir dir;
    dir.write("__kq__", "a file in the way");
    dir.write("KEEP.TXT", "mine");
    dir.write("ZIPQLB.LUP", "1\r\nx\r\nGAME\r\ngame.exe\r\n");
    Launcher l("zipqlb", dir, {"s", "r"});
    PtyTerminal& t = l.terminal;
    ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
    t.send("a");
    ASSERT_TRUE(t.waitForText("cannot be used")) << t.screenText();
    t.send(" ");
    ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
    t.send("q");
    EXPECT_EQ(t.waitForExit(), 1);
    EXPECT_EQ(dir.read("KEEP.TXT"), "mine");
    EXPECT_EQ(dir.read("__kq__"), "a file in the way");
    EXPECT_FALSE(dir.exists("GAME.ZIP"));
}

}  // namespace
}  // namespace qlb::e2e

namespace qlb::e2e {
namespace {

// A DOS program inside the archive runs in DOSBox (headless here) and what
// it writes is packed back by the Rezip.
TEST(LaunchE2E, DosProgramRunsInDosboxAndItsFileIsPacked) {
    if (access("/usr/bin/dosbox", X_OK) != 0) GTEST_SKIP() << "DOSBox is not installed";
    std::ifstream program(std::string(QLB_BINARY_DIR) + "/VISITS.COM", std::ios::binary);
    ASSERT_TRUE(program) << "the build assembles VISITS.COM with nasm";
    std::string bytes((std::istreambuf_iterator<char>(program)), std::istreambuf_iterator<char>());
    TempDir dir;
    TempDir source;
    TempDir dosboxHome;
    source.write("VISITS.COM", bytes);
    auto quiet = [](std::string_view) {};
    ASSERT_EQ(zipAdd(dir.file("VISITS.ZIP"), source.path(), {"VISITS.COM"}, quiet), 0);
    dir.write("ZIPQLB.LUP", "1\r\nx\r\nVISITS\r\nvisits.com\r\n");
    {
        PtyTerminal t(PtyProgram{{programPath("zipqlb"), "s", "r"}, dir.path(),
                                 {"QLB_DOSBOX=/usr/bin/dosbox", "SDL_VIDEODRIVER=dummy",
                                  "SDL_AUDIODRIVER=dummy", "HOME=" + dosboxHome.path(), "XDG_STATE_HOME"}});
        ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
        const size_t sent = t.outputSize();
        t.send("a");
        ASSERT_TRUE(t.waitUntil(
            [&] {
                return t.outputSize() > sent + 2000 && !dir.exists("__kq__") &&
                       t.screenText().find("Page 1") != std::string::npos;
            },
            std::chrono::seconds(60)))
            << t.screenText();
        t.send("q");
        EXPECT_EQ(t.waitForExit(), 1);
    }
    TempDir out;
    ASSERT_EQ(zipExtract(dir.file("VISITS.ZIP"), out.path(), quiet), 0);
    EXPECT_EQ(out.read("VISITS.TXT"), "Visited once more\r\n");
    // DOSBox's banner went to its log, in the state directory of the home.
    EXPECT_NE(dosboxHome.read(".local/state/zipqlb/dosbox.log").find("DOSBox version"), std::string::npos);
}

}  // namespace
}  // namespace qlb::e2e

namespace qlb::e2e {
namespace {

// QLB_DRIVE_D names the work drive: the program runs in D:\__kq__ there,
// and the scratch directory is gone afterwards.
TEST(LaunchE2E, WorkDriveFromTheEnvironmentHoldsTheScratchDirectory) {
    TempDir dir;
    TempDir driveD;
    ASSERT_NO_FATAL_FAILURE(packGame(dir, "#!/bin/sh\npwd > WHERE.TXT\n", 'd'));
    {
        PtyTerminal t(PtyProgram{{programPath("zipqlb"), "s", "r"}, dir.path(),
                                 {"QLB_DOSBOX=none", "QLB_DRIVE_D=" + driveD.path()}});
        ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
        const size_t sent = t.outputSize();
        t.send("a");
        ASSERT_TRUE(t.waitUntil([&] {
            return t.outputSize() > sent + 2000 && t.screenText().find("Page 1") != std::string::npos;
        })) << t.screenText();
        t.send("q");
        EXPECT_EQ(t.waitForExit(), 1);
    }
    EXPECT_FALSE(driveD.exists("__kq__"));
    TempDir out;
    ASSERT_EQ(zipExtract(dir.file("GAME.ZIP"), out.path(), [](std::string_view) {}), 0);
    EXPECT_EQ(out.read("WHERE.TXT"), driveD.path() + "/__kq__\n");
}

}  // namespace
}  // namespace qlb::e2e

namespace qlb::e2e {
namespace {

// An archive whose members sit in folders, launched by the real programs:
// the program finds its data folder, what it writes in a new folder is
// packed back, and the whole tree is gone afterwards.
TEST_P(LaunchE2E, AnArchiveWithFoldersKeepsThemThroughTheLaunch) {
    const LaunchCase& c = GetParam();
    TempDir dir;
    TempDir source;
    source.write("game.exe", "#!/bin/sh\nmkdir -p SAVES/SLOT1\ncat DATA/LEVEL.DAT > SAVES/SLOT1/GAME.SAV\n"
                             "echo more >> DATA/LEVEL.DAT\n");
    source.write("DATA/LEVEL.DAT", "level one\n");
    const std::vector<std::string> files{"game.exe", "DATA/LEVEL.DAT"};
    auto quiet = [](std::string_view) {};
    const std::string archive = dir.file(c.archive);
    ASSERT_EQ(c.lha ? lhaAdd(archive, source.path(), files, quiet) : zipAdd(archive, source.path(), files, quiet), 0);
    dir.write(c.lha ? "LHAQLB.LUP" : "ZIPQLB.LUP", "1\r\nx\r\nGAME\r\ngame.exe\r\n");
    const std::string before = dir.read(c.archive);
    {
        Launcher l(c.program, dir, {"s", "r"});
        PtyTerminal& t = l.terminal;
        ASSERT_NO_FATAL_FAILURE(launchFirstEntry(t, dir));
        t.send("q");
        EXPECT_EQ(t.waitForExit(), 1);
    }
    EXPECT_NE(dir.read(c.archive), before);
    TempDir out;
    ASSERT_EQ(c.lha ? lhaExtract(archive, out.path(), quiet) : zipExtract(archive, out.path(), quiet), 0);
    EXPECT_EQ(out.read("DATA/LEVEL.DAT"), "level one\nmore\n");
    EXPECT_EQ(out.read("SAVES/SLOT1/GAME.SAV"), "level one\n");
}

}  // namespace
}  // namespace qlb::e2e

namespace qlb::e2e {
namespace {
bool zipHoldsSave(const std::string& archive, const std::string& expected) {
    TempDir out;
    auto quiet = [](std::string_view) {};
    if (zipExtract(archive, out.path(), quiet) != 0) return false;
    return out.exists("SAVE.DAT") && out.read("SAVE.DAT") == expected;
}

// A game that saves at once and then runs until it is stopped.
constexpr const char* kGameThatSavesAndRuns = "#!/bin/sh\necho saved > SAVE.DAT\nwhile :; do sleep 0.1; done\n";

// Runs entry A and waits until its game has saved in the scratch directory.
void startUntilSaved(PtyTerminal& t, const TempDir& dir) {
    ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
    t.send("a");
    ASSERT_TRUE(t.waitUntil([&] { return dir.exists("__kq__/SAVE.DAT"); })) << t.screenText();
}

// The terminal is closed while the program runs: the program gets the
// hang-up, and the launcher packs what it saved, cleans up and ends.
TEST(LaunchE2E, HangUpWhileTheProgramRunsPacksTheSave) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(packGame(dir, kGameThatSavesAndRuns));
    Launcher l("zipqlb", dir, {"s", "r"});
    PtyTerminal& t = l.terminal;
    ASSERT_NO_FATAL_FAILURE(startUntilSaved(t, dir));
    t.hangUp();
    EXPECT_EQ(t.waitForExit(), 128 + SIGHUP);
    EXPECT_TRUE(zipHoldsSave(dir.file("GAME.ZIP"), "saved\n"));
    EXPECT_FALSE(dir.exists("__kq__"));
}

// What a run that did not finish left is offered back at the next start.
TEST(LaunchE2E, LeftoverIsOfferedBackAtStartUp) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(packGame(dir, "#!/bin/sh\n"));
    dir.write("__kq__/SAVE.DAT", "saved\n");
    dir.write("__kq__/.qlb-scratch", "scratch directory of\nzipqlb\nC:\\\n" + dir.path() + "\nGAME\n");
    Launcher l("zipqlb", dir);
    PtyTerminal& t = l.terminal;
    ASSERT_TRUE(t.waitForText("Pack them into GAME now? ( Y/N ) Y")) << t.screenText();
    EXPECT_NE(t.rowText(21).find("Unpacked files of GAME were left in:"), std::string::npos);
    t.send("y");
    ASSERT_TRUE(t.waitUntil([&] { return !dir.exists("__kq__"); })) << t.screenText();
    ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
    t.send("q");
    EXPECT_EQ(t.waitForExit(), 1);
    EXPECT_TRUE(zipHoldsSave(dir.file("GAME.ZIP"), "saved\n"));
}

// A program that cannot be started: its message stays until a key.
TEST(LaunchE2E, ProgramThatCannotStartWaitsForAKey) {
    TempDir dir;
    TempDir source;
    source.write("readme.txt", "x");
    auto quiet = [](std::string_view) {};
    ASSERT_EQ(zipAdd(dir.file("GAME.ZIP"), source.path(), {"readme.txt"}, quiet), 0);
    dir.write("ZIPQLB.LUP", "1\r\nx\r\nGAME\r\ngame.exe\r\n");
    Launcher l("zipqlb", dir);
    PtyTerminal& t = l.terminal;
    ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
    t.send("a");
    ASSERT_TRUE(t.waitForText("Bad command or file name")) << t.screenText();
    t.settle(300ms);
    EXPECT_NE(t.screenText().find("Press a key..."), std::string::npos) << t.screenText();
    EXPECT_NE(t.screenText().find("Bad command or file name"), std::string::npos);
    t.send(" ");
    ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
    t.send("q");
    EXPECT_EQ(t.waitForExit(), 1);
    EXPECT_FALSE(dir.exists("__kq__"));
}

// The launcher is signalled at random moments of the Rezip that follows a
// program's save. After SIGTERM it finishes: the archive holds the save,
// nothing is left beside it, and the terminal is given back. After SIGKILL
// the archive is the old one or the complete new one, and a save it lacks
// is whole in the scratch directory.
TEST(LaunchE2E, SignalledDuringTheRezipLosesNoSave) {
    TempDir source;
    std::string big(4 << 20, '\0');
    uint32_t seed = 11;
    for (char& b : big) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<char>(seed >> 24);
    }
    source.write("BIG.DAT", big);
    source.write("game.exe", "#!/bin/sh\ncp BIG.DAT SAVE.TMP\nmv SAVE.TMP SAVE.DAT\n");
    auto quiet = [](std::string_view) {};
    uint32_t pick = 5;
    for (int round = 0; round < 10; ++round) {
        TempDir dir;
        ASSERT_EQ(zipAdd(dir.file("GAME.ZIP"), source.path(), {"game.exe", "BIG.DAT"}, quiet), 0);
        const std::string before = dir.read("GAME.ZIP");
        dir.write("ZIPQLB.LUP", "1\r\nx\r\nGAME\r\ngame.exe\r\n");
        const int signal = round % 2 == 0 ? SIGTERM : SIGKILL;
        pick = pick * 1103515245u + 12345u;
        const auto delay = std::chrono::milliseconds((pick >> 16) % 250);
        std::optional<int> status;
        std::string modes;
        {
            Launcher l("zipqlb", dir, {"s", "r"});
            PtyTerminal& t = l.terminal;
            ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
            t.send("a");
            ASSERT_TRUE(t.waitUntil([&] { return dir.exists("__kq__/SAVE.DAT"); }, std::chrono::seconds(30)));
            t.settle(delay);
            t.signal(signal);
            status = t.waitForExit(std::chrono::seconds(60));
            modes = t.modesNotRestored();
        }
        ASSERT_TRUE(status.has_value()) << "round " << round;
        const bool packed = zipHoldsSave(dir.file("GAME.ZIP"), big);
        EXPECT_TRUE(dir.read("GAME.ZIP") == before || packed) << "round " << round << ": the archive is torn";
        if (signal == SIGTERM) {
            EXPECT_EQ(*status, 128 + SIGTERM) << "round " << round;
            EXPECT_TRUE(packed) << "round " << round;
            EXPECT_EQ(dir.list(), (std::vector<std::string>{".qlb-previous", "GAME.ZIP", "ZIPQLB.LUP"}))
                << "round " << round;
            EXPECT_TRUE(dir.read(".qlb-previous/GAME.ZIP") == before) << "round " << round;
            EXPECT_EQ(modes, "") << "round " << round;
        } else if (!packed) {
            ASSERT_TRUE(dir.exists("__kq__/SAVE.DAT")) << "round " << round << ": the save is lost";
            EXPECT_TRUE(dir.read("__kq__/SAVE.DAT") == big) << "round " << round;
            EXPECT_TRUE(dir.exists("__kq__/.qlb-scratch")) << "round " << round;
        }
    }
}

// The DOSBox settings that come with a game, in any letter case, reach
// DOSBox after the user's own: what a stand-in for DOSBox was given, and
// the file it was pointed at while the program ran.
struct DosboxConfCase {
    const char* name;
    const char* program;
    const char* confName;  // the member's name; nullptr: the archive has none
    const char* settings = "[cpu]\r\ncycles=3000\r\n";
    const char* handedOver = "[cpu]\r\ncycles=3000\r\n";  // what DOSBox reads
    const char* leftOut = nullptr;                           // the notice's list; nullptr: none
};

void PrintTo(const DosboxConfCase& c, std::ostream* out) { *out << c.program << " " << (c.confName ? c.confName : "-"); }

class DosboxConfE2E : public ::testing::TestWithParam<DosboxConfCase> {};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST_P(DosboxConfE2E, IsHandedToDosboxAfterTheUsersOwn) {
    const DosboxConfCase& c = GetParam();
    const bool lha = std::string(c.program) == "lhaqlb";
    TempDir dir;
    TempDir source;
    TempDir tools;
    const std::string settings = c.settings;
    const char program[] = "MZ\x90\x00 a DOS program";
    source.write("GAME.EXE", std::string(program, sizeof program - 1));
    std::vector<std::string> members = {"GAME.EXE"};
    if (c.confName != nullptr) {
        source.write(c.confName, settings);
        members.push_back(c.confName);
    }
    auto quiet = [](std::string_view) {};
    ASSERT_EQ(lha ? lhaAdd(dir.file("GAME.LZH"), source.path(), members, quiet)
                  : zipAdd(dir.file("GAME.ZIP"), source.path(), members, quiet),
              0);
    dir.write(lha ? "LHAQLB.LUP" : "ZIPQLB.LUP", "1\r\nx\r\nGAME\r\ngame.exe\r\n");
    tools.write("dosbox",
                "#!/bin/sh\n"
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + tools.file("args.txt") + "\n"
                "prev=\n"
                "for a in \"$@\"; do [ \"$prev\" = -conf ] && cat \"$a\" > " + tools.file("conf.txt") + "; prev=$a; done\n"
                "exit 0\n");
    ASSERT_EQ(chmod(tools.file("dosbox").c_str(), 0755), 0);
    TempDir state;
    {
        PtyTerminal t(PtyProgram{{programPath(c.program), "s"}, dir.path(),
                                 {"QLB_DOSBOX=" + tools.file("dosbox"), "SDL_VIDEODRIVER=dummy",
                                  "XDG_STATE_HOME=" + state.path()}});
        ASSERT_NO_FATAL_FAILURE(launchFirstEntry(t, dir));
        const std::string notice = std::string("Left out of DOSBOX.CONF (network, host devices and files): ") +
                                   (c.leftOut ? c.leftOut : "");
        // Said on the launch screen, and on the terminal while DOSBox runs.
        EXPECT_EQ(t.output().find(notice) != std::string::npos, c.leftOut != nullptr) << t.output();
        t.send("q");
        EXPECT_EQ(t.waitForExit(), 1);
    }
    EXPECT_EQ(dir.list(), (std::vector<std::string>{lha ? "GAME.LZH" : "GAME.ZIP", lha ? "LHAQLB.LUP" : "ZIPQLB.LUP"}));
    ASSERT_TRUE(tools.exists("args.txt")) << "DOSBox was not started";
    const std::vector<std::string> args = linesOf(tools.read("args.txt"));
    ASSERT_GE(args.size(), 3u);
    if (c.confName == nullptr) {
        EXPECT_EQ(args.front(), "-noautoexec");
        EXPECT_EQ(std::count(args.begin(), args.end(), "-conf"), 0);
        EXPECT_FALSE(tools.exists("conf.txt"));
        return;
    }
    EXPECT_EQ(args[0], "-userconf");
    EXPECT_EQ(args[1], "-conf");
    // Beside the scratch directory, so that no Rezip packs it.
    EXPECT_EQ(args[2], dir.file(".__kq__.dosbox.conf"));
    EXPECT_EQ(args[3], "-noautoexec");
    ASSERT_TRUE(tools.exists("conf.txt"));
    EXPECT_EQ(tools.read("conf.txt"), c.handedOver);
}

INSTANTIATE_TEST_SUITE_P(Spellings, DosboxConfE2E,
                         ::testing::Values(DosboxConfCase{"ZipUpperCase", "zipqlb", "DOSBOX.CONF"},
                                           DosboxConfCase{"ZipLowerCase", "zipqlb", "dosbox.conf"},
                                           DosboxConfCase{"LhaMixedCase", "lhaqlb", "DosBox.Conf"},
                                           DosboxConfCase{"ZipWithout", "zipqlb", nullptr},
                                           DosboxConfCase{"ZipOpensPorts", "zipqlb", "DOSBOX.CONF",
                                                          "[cpu]\r\ncycles=3000\r\n[serial]\r\nserial1=modem "
                                                          "listenport:23471\r\nserial2=dummy\r\n[ipx]\r\nipx=true\r\n",
                                                          "[cpu]\r\ncycles=3000\r\n[serial]\r\nserial2=dummy\r\n",
                                                          "serial1, [ipx]"},
                                           DosboxConfCase{"LhaOpensPorts", "lhaqlb", "dosbox.conf",
                                                          "[serial]\nserial3=nullmodem port:23472\n[midi]\n"
                                                          "mididevice=oss\nmpu401=intelligent\n",
                                                          "[serial]\n[midi]\nmpu401=intelligent\n",
                                                          "serial3, mididevice"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qlb::e2e

namespace qlb::e2e {
namespace {

// Ctrl-C typed into a program that has the terminal is that program's: it
// ends the program, and the launcher goes back to its menu.
TEST(LaunchE2E, CtrlCInTheProgramEndsOnlyTheProgram) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(packGame(dir, kGameThatSavesAndRuns));
    Launcher l("zipqlb", dir, {"s", "r"});
    PtyTerminal& t = l.terminal;
    ASSERT_NO_FATAL_FAILURE(startUntilSaved(t, dir));
    t.send("\x03");
    ASSERT_TRUE(t.waitUntil([&] {
        return !dir.exists("__kq__") && t.screenText().find("Please Enter Your Selection:") != std::string::npos;
    })) << t.screenText();
    EXPECT_TRUE(zipHoldsSave(dir.file("GAME.ZIP"), "saved\n"));
    t.send("q");
    EXPECT_EQ(t.waitForExit(), 1);
}

}  // namespace
}  // namespace qlb::e2e

namespace qlb::e2e {
namespace {

// A damaged member: the extraction's error waits for Y/N; the archive is
// read-only, so the Rezip fails and waits for a key with the saves kept, and
// a termination during that wait ends the launcher at once, the terminal
// given back and the saves kept.
TEST(LaunchE2E, ErrorsWaitAndATerminationDuringTheWaitKeepsTheSaves) {
    TempDir dir;
    TempDir source;
    std::string other(4096, '\0');
    uint32_t seed = 3;
    for (char& b : other) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<char>(seed >> 24);
    }
    source.write("game.exe", "#!/bin/sh\necho saved > SAVE.DAT\n");
    source.write("OTHER.DAT", other);
    auto quiet = [](std::string_view) {};
    ASSERT_EQ(zipAdd(dir.file("GAME.ZIP"), source.path(), {"game.exe", "OTHER.DAT"}, quiet), 0);
    std::string bytes = dir.read("GAME.ZIP");
    const size_t at = bytes.find(other.substr(100, 64));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 10] ^= 0x55;
    dir.write("GAME.ZIP", bytes);
    ASSERT_EQ(::chmod(dir.file("GAME.ZIP").c_str(), 0444), 0);
    dir.write("ZIPQLB.LUP", "1\r\nx\r\nGAME\r\ngame.exe\r\n");
    Launcher l("zipqlb", dir, {"s", "r"});
    PtyTerminal& t = l.terminal;
    ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
    t.send("a");
    ASSERT_TRUE(t.waitForText("Run the program anyway? ( Y/N ) N")) << t.screenText();
    t.settle(200ms);
    EXPECT_FALSE(dir.exists("__kq__/SAVE.DAT")) << "the question waits";
    t.send("y");
    ASSERT_TRUE(t.waitForText("Rezip failed!")) << t.screenText();
    EXPECT_NE(t.screenText().find("read-only"), std::string::npos) << t.screenText();
    t.settle(200ms);
    EXPECT_NE(t.screenText().find("Press a key..."), std::string::npos) << t.screenText();
    t.signal(SIGTERM);
    EXPECT_EQ(t.waitForExit(std::chrono::seconds(5)), 128 + SIGTERM);
    EXPECT_EQ(t.modesNotRestored(), "");
    EXPECT_EQ(dir.read("__kq__/SAVE.DAT"), "saved\n");
    EXPECT_TRUE(dir.exists("__kq__/.qlb-scratch"));
    EXPECT_EQ(dir.read("GAME.ZIP"), bytes);
}

}  // namespace
}  // namespace qlb::e2e

namespace qlb::e2e {
namespace {

struct BuildCase {
    const char* program;
    const char* archive;
    const char* menuFile;
    bool lha;
};

void PrintTo(const BuildCase& c, std::ostream* out) { *out << c.program; }

class BuildsE2E : public ::testing::TestWithParam<BuildCase> {};

INSTANTIATE_TEST_SUITE_P(Builds, BuildsE2E,
                         ::testing::Values(BuildCase{"zipqlb", "GAME.ZIP", "ZIPQLB.LUP", false},
                                           BuildCase{"lhaqlb", "GAME.LZH", "LHAQLB.LUP", true}),
                         [](const auto& info) { return std::string(info.param.program); });

// GAME holding `members` (host name, data), and a menu with it as entry A.
void packArchive(const BuildCase& c, const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& members,
                 const std::string& program) {
    packEntryArchive(c.lha, dir, c.archive, c.menuFile, members, program);
}

// While the terminal is too small, the main screen's quit keys and Ctrl-C
// end the launcher as Q does there.
TEST_P(BuildsE2E, ASmallTerminalQuitsOnQEscAndCtrlC) {
    for (const char* key : {"q", "Q", "\x1b", "\x03"}) {
        TempDir dir;
        Launcher l(GetParam().program, dir);
        PtyTerminal& t = l.terminal;
        ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
        t.resize(20, 60);
        ASSERT_TRUE(t.waitForText("Please enlarge the terminal to 80x25")) << t.screenText();
        t.send(key);
        EXPECT_EQ(t.waitForExit(), 1) << static_cast<int>(key[0]);
        EXPECT_EQ(t.modesNotRestored(), "");
        EXPECT_TRUE(t.lineModesRestored());
    }
}

// A letter typed while the terminal is too small launches nothing, not
// even once the terminal has grown again.
TEST_P(BuildsE2E, AKeyTypedInASmallTerminalIsThrownAway) {
    const BuildCase& c = GetParam();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(packArchive(c, dir, {{"game.sh", "#!/bin/sh\necho ran > " + dir.file("RAN") + "\n"}},
                                        "game.sh"));
    Launcher l(c.program, dir);
    PtyTerminal& t = l.terminal;
    ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
    t.resize(20, 60);
    ASSERT_TRUE(t.waitForText("Please enlarge the terminal to 80x25")) << t.screenText();
    t.send("a");
    t.settle(300ms);
    t.resize(25, 80);
    ASSERT_TRUE(t.waitForText("Please Enter Your Selection:")) << t.screenText();
    t.settle(500ms);
    EXPECT_FALSE(dir.exists("RAN"));
    EXPECT_FALSE(dir.exists("__kq__"));
    EXPECT_NE(t.rowText(8).find("A  GAME"), std::string::npos) << t.screenText();
    // The entry still runs when asked at full size.
    ASSERT_NO_FATAL_FAILURE(launchFirstEntry(t, dir));
    EXPECT_TRUE(dir.exists("RAN"));
    t.send("q");
    EXPECT_EQ(t.waitForExit(), 1);
}

// A quit typed in a small terminal while a launch waits for a key ends
// that wait; the launch cleans up first, and the launcher ends as Q ends it.
TEST_P(BuildsE2E, AQuitInASmallTerminalDuringALaunchLetsItFinish) {
    const BuildCase& c = GetParam();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(packArchive(c, dir, {{"README.TXT", "no program here"}}, "game.exe"));
    Launcher l(c.program, dir);
    PtyTerminal& t = l.terminal;
    ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
    t.send("a");
    ASSERT_TRUE(t.waitForText("Press a key...")) << t.screenText();
    t.resize(20, 60);
    ASSERT_TRUE(t.waitForText("Please enlarge the terminal to 80x25")) << t.screenText();
    t.send("q");
    EXPECT_EQ(t.waitForExit(), 1);
    EXPECT_EQ(t.modesNotRestored(), "");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{c.archive, c.menuFile}));
}

// DOSBox's own messages never reach the screen: they go to its log in the
// state directory. When DOSBox fails, its last lines are shown, with the
// log's place, until a key is pressed.
TEST_P(BuildsE2E, DosboxMessagesGoToItsLogAndTheLastAreShownWhenItFails) {
    const BuildCase& c = GetParam();
    TempDir dir;
    TempDir tools;
    TempDir state;
    ASSERT_NO_FATAL_FAILURE(packArchive(c, dir, {{"GAME.EXE", "MZ\x90 a DOS program"}}, "game.exe"));
    tools.write("dosbox", "#!/bin/sh\n"
                          "echo 'DOSBox stand-in, on stdout'\n"
                          "for n in 1 2 3 4 5 6 7 8 9 10; do echo \"ALSA lib complaint $n\" >&2; done\n"
                          "exit 3\n");
    ASSERT_EQ(chmod(tools.file("dosbox").c_str(), 0755), 0);
    PtyTerminal t(PtyProgram{{programPath(c.program), "s"}, dir.path(),
                             {"QLB_DOSBOX=" + tools.file("dosbox"), "SDL_VIDEODRIVER=dummy",
                              "XDG_STATE_HOME=" + state.path()}});
    ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
    t.send("a");
    ASSERT_TRUE(t.waitForText("DOSBox ended with exit code 3. Its last messages:")) << t.screenText();
    ASSERT_TRUE(t.waitForText("Press a key...")) << t.screenText();
    const std::string logPath = state.file(std::string(c.program) + "/dosbox.log");
    EXPECT_NE(t.screenText().find(logPath), std::string::npos) << t.screenText();
    EXPECT_NE(t.screenText().find("  ALSA lib complaint 10"), std::string::npos) << t.screenText();
    // Before the report, nothing of DOSBox's reached the terminal.
    const std::string& out = t.output();
    const size_t report = out.find("DOSBox ended with exit code 3");
    EXPECT_EQ(out.substr(0, report).find("ALSA lib"), std::string::npos);
    EXPECT_EQ(out.find("DOSBox stand-in"), std::string::npos);
    EXPECT_NE(state.read(std::string(c.program) + "/dosbox.log").find("DOSBox stand-in, on stdout"), std::string::npos);
    t.send(" ");
    ASSERT_TRUE(t.waitUntil([&] {
        return !dir.exists("__kq__") && t.screenText().find("Please Enter Your Selection:") != std::string::npos;
    })) << t.screenText();
    t.send("q");
    EXPECT_EQ(t.waitForExit(), 1);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{c.archive, c.menuFile}));
}

}  // namespace
}  // namespace qlb::e2e
