/*
 * Drives runCommand with the lines a user or launcher would type and checks what it leaves behind:
 * the exit code, the text on the emulated screen, the files on the host and the process's working
 * directory. The fixture maps C: and D: to two temporary directories, so DOS state and host state
 * can be compared side by side. Built-in commands, host programs and scripts, and DOS programs
 * handed to DOSBox go through the same run helper. In most DOSBox cases a shell script takes the
 * emulator's place and records its arguments; the remaining ones start the installed DOSBox or are
 * skipped. Child processes are also checked for the signal state they inherit and for what they
 * can do to the launcher.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "platform/doubles/command_recorder.h"
#include "platform/doubles/test_devices.h"
#include "platform/dos/host_directory.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace qlb {
namespace {

// Resolves symbolic links, because getcwd reports the resolved path while a temporary directory
// may be reached through a link. A path that cannot be resolved is returned as given, so a
// comparison then fails with a readable name.
std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Gives an empty string when getcwd fails, for instance when the directory has been removed.
std::string workingDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// A .COM program that creates MADE.TXT in its current directory.
const std::string kMakeCom = {'\xb4', '\x3c', '\x31', '\xc9', '\xba', '\x14', '\x01', '\xcd', '\x21', '\x89',
                              '\xc3', '\xb4', '\x3e', '\xcd', '\x21', '\xb8', '\x00', '\x4c', '\xcd', '\x21',
                              'M',     'A',     'D',     'E',     '.',     'T',     'X',     'T',     '\x00'};

// Each test gets fresh directories, a fresh Platform and a fresh command log, but the working
// directory, the environment and the signal handlers belong to the whole process. Whatever a test
// changes there has to be put back before the next one starts.
class CommandInterpreterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be read before the first command runs, since TearDown returns to this directory.
        startDirectory_ = workingDirectory();
        pc.commandObserver = commandLog.observer();
        // The stand-ins for DOSBox need no display, but DOSBox is not
        // started without one unless a video driver is chosen.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    }
    // runCommand moves the test's own working directory along with DOS's.
    void TearDown() override {
        unsetenv("SDL_VIDEODRIVER");
        ASSERT_EQ(chdir(startDirectory_.c_str()), 0);
    }

    int run(std::string_view line) { return runCommand(pc, line); }

    // Runs `line` in the real DOSBox, headless.
    int runInRealDosbox(std::string_view line) {
        // Stays -1 unless the callback runs, so a DOSBox session that never starts cannot pass for
        // exit code 0.
        int code = -1;
        test::withHeadlessDosbox([&] { code = run(line); });
        return code;
    }

    // The screen's rows as text, trailing blanks cut, empty rows left out.
    std::vector<std::string> screenLines() const {
        std::vector<std::string> lines;
        for (int row = 1; row <= kScreenRows; ++row) {
            std::string text = pc.console.screen.rowText(row);
            // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
            // row is erased and then left out.
            text.erase(text.find_last_not_of(' ') + 1);
            if (!text.empty()) lines.push_back(text);
        }
        return lines;
    }

    // The default mode has no execute bit, so scripts written here also rely on runCommand
    // starting such files. A failed ASSERT_EQ leaves only this helper, not the calling test.
    void writeScript(const std::string& name, const std::string& body, mode_t mode = 0644) {
        home.write(name, "#!/bin/sh\n" + body);
        ASSERT_EQ(chmod(home.file(name).c_str(), mode), 0);
    }

    // Members are initialized in the order of declaration, and pc is built from the two
    // directories and the three devices, so they must stay above it.
    test::TempDir home;
    test::TempDir second;
    RecordingDisplay display;
    ScriptedInput input;
    CountingSpeaker speaker;
    // home is drive C: (number 2) and second is drive D: (number 3).
    Platform pc{display, input, speaker, DosLayer(home.path(), {{'D', second.path()}})};
    CommandRecorder commandLog;

private:
    std::string startDirectory_;
};

// The observer gets the raw line, with its line ending, and also lines that are empty or name no
// program.
TEST_F(CommandInterpreterTest, EveryLineIsLoggedAsGiven) {
    run("md __kq__");
    run("game.exe\n");
    run("");
    run("c:\r\n");
    EXPECT_EQ(commandLog.lines, (std::vector<std::string>{"md __kq__", "game.exe\n", "", "c:\r\n"}));
}

// The directory is left before it is removed, as a launch does. DOS reports the name in upper case
// while the host keeps the spelling given to md, and successful commands print nothing.
TEST_F(CommandInterpreterTest, TheLaunchsDirectoryCommands) {
    EXPECT_EQ(run("md __kq__"), 0);
    EXPECT_EQ(home.list(), std::vector<std::string>{"__kq__"});
    EXPECT_EQ(run("cd __kq__"), 0);
    EXPECT_EQ(pc.dos.currentDirectory(), "C:\\__KQ__");
    // The launcher's own relative opens see the DOS current directory.
    EXPECT_EQ(workingDirectory(), realPath(home.file("__kq__")));
    EXPECT_EQ(run("cd.."), 0);
    EXPECT_EQ(pc.dos.currentDirectory(), "C:\\");
    EXPECT_EQ(workingDirectory(), realPath(home.path()));
    EXPECT_EQ(run("rd __kq__"), 0);
    EXPECT_TRUE(home.list().empty());
    EXPECT_TRUE(screenLines().empty());
}

TEST_F(CommandInterpreterTest, CdBackslashGoesToTheRoot) {
    run("md A");
    run("cd A");
    run("md B");
    run("cd b");
    EXPECT_EQ(pc.dos.currentDirectory(), "C:\\A\\B");
    // No blank separates the command from its argument here; the form with a blank follows below
    // and must behave the same.
    EXPECT_EQ(run("cd\\"), 0);
    EXPECT_EQ(pc.dos.currentDirectory(), "C:\\");
    EXPECT_EQ(run("chdir A\\B"), 0);
    EXPECT_EQ(run("cd \\"), 0);
    EXPECT_EQ(pc.dos.currentDirectory(), "C:\\");
}

TEST_F(CommandInterpreterTest, CdAloneShowsTheCurrentDirectory) {
    run("md GAMES");
    run("cd games");
    run("d:");
    EXPECT_EQ(run("cd"), 0);
    // A drive without a path is a question, not a change: D: stays current and the directory
    // remembered for C: is printed.
    EXPECT_EQ(run("cd c:"), 0);
    EXPECT_EQ(screenLines(), (std::vector<std::string>{"D:\\", "C:\\GAMES"}));
}

TEST_F(CommandInterpreterTest, FailingBuiltinsSayWhy) {
    struct Case {
        const char* line;
        std::vector<std::string> message;
    } cases[] = {
        {"cd nowhere", {"Invalid directory"}},
        {"md", {"Required parameter missing"}},
        {"md a+b", {"Unable to create directory"}},
        {"rd missing", {"Invalid path, not directory,", "or directory not empty"}},
        {"md one two", {"Too many parameters"}},
        {"del nothing.txt", {"File not found"}},
        {"del nodir\\*.*", {"Path not found"}},
        {"e:", {"Invalid drive"}},
        {"cd e:\\", {"Invalid drive"}},
    };
    for (const Case& c : cases) {
        // Each case starts on an empty screen, so the rows compared below come from its own
        // command alone.
        clearScreen(pc.console);
        moveCursor(pc.console, 1, 1);
        EXPECT_EQ(run(c.line), 1) << c.line;
        EXPECT_EQ(screenLines(), c.message) << c.line;
    }
    // Neither "e:" nor "cd e:\" may move the current drive away from C:, which is number 2.
    EXPECT_EQ(pc.dos.currentDrive(), 2);
}

TEST_F(CommandInterpreterTest, DelTakesPlainFilesOfOneDirectoryOnly) {
    for (const char* name : {"a.txt", "b.txt", "c.dat", ".keep", "sub/x.txt"}) home.write(name, "x");
    EXPECT_EQ(run("del a.txt\n"), 0);
    EXPECT_EQ(home.list(), (std::vector<std::string>{".keep", "b.txt", "c.dat", "sub"}));
    // The pattern takes b.txt and c.dat, but neither the dot file nor the directory sub, whose
    // contents stay as well.
    EXPECT_EQ(run("erase *.*"), 0);
    EXPECT_EQ(home.list(), (std::vector<std::string>{".keep", "sub"}));
    EXPECT_EQ(home.list("sub"), std::vector<std::string>{"x.txt"});
    EXPECT_EQ(run("del sub\\*.txt"), 0);
    EXPECT_TRUE(home.list("sub").empty());
}

// Each drive remembers its own directory, and switching drives moves the process's working
// directory to the remembered one. C: and D: both hold a __kq__, so the host paths are compared
// too, to tell them apart.
TEST_F(CommandInterpreterTest, DriveChangesKeepEachDrivesDirectory) {
    run("md __kq__");
    run("cd __kq__");
    EXPECT_EQ(run("d:"), 0);
    EXPECT_EQ(pc.dos.currentDrive(), 3);
    EXPECT_EQ(workingDirectory(), realPath(second.path()));
    run("cd \\");
    run("md __kq__");
    run("cd __kq__");
    EXPECT_EQ(run("C:\n"), 0);
    EXPECT_EQ(pc.dos.currentDirectory(), "C:\\__KQ__");
    EXPECT_EQ(workingDirectory(), realPath(home.file("__kq__")));
    EXPECT_EQ(run("d:"), 0);
    EXPECT_EQ(pc.dos.currentDirectory(), "D:\\__KQ__");
    EXPECT_EQ(workingDirectory(), realPath(second.file("__kq__")));
}

TEST_F(CommandInterpreterTest, AScriptWithoutExecuteBitRunsInTheCurrentDirectory) {
    run("md __kq__");
    run("cd __kq__");
    home.write("__kq__/run.sh", "#!/bin/sh\necho \"$@\" > out.txt\nexit 7\n");
    ASSERT_EQ(chmod(home.file("__kq__/run.sh").c_str(), 0644), 0);
    // Set by hand so that the false expected at the end can only come from running the child.
    pc.console.inTextMode = true;

    EXPECT_EQ(run("run.sh one  two\n"), 7);
    // The arguments are split at blanks before the script sees them, so the two blanks between the
    // words become one in echo's output.
    EXPECT_EQ(home.read("__kq__/out.txt"), "one two\n");
    // The child owned the terminal and the screen must be taken over again.
    EXPECT_EQ(display.suspends, 1);
    EXPECT_EQ(display.resumes, 1);
    EXPECT_FALSE(pc.console.inTextMode);
}

TEST_F(CommandInterpreterTest, AnElfWithoutExecuteBitRuns) {
    // A binary has no "#!" line, so this covers starting a file by its ELF content when the
    // execute bit is missing.
    std::filesystem::copy_file("/usr/bin/touch", home.file("mytouch"));
    ASSERT_EQ(chmod(home.file("mytouch").c_str(), 0644), 0);
    EXPECT_EQ(run("mytouch made.txt"), 0);
    EXPECT_TRUE(home.exists("made.txt"));
}

// Neither name exists on C:, so the lookup falls through to PATH, and the child's own status
// becomes the result.
TEST_F(CommandInterpreterTest, HostProgramsComeFromPathWithTheirExitCode) {
    EXPECT_EQ(run("true"), 0);
    EXPECT_EQ(run("false"), 1);
}

// The file readme exists but is neither a script nor a program, and a wildcard is not expanded
// into a command name. The display is never suspended, because nothing is started.
TEST_F(CommandInterpreterTest, NothingFoundIsABadCommand) {
    home.write("readme", "just text");
    for (const char* line : {"nosuchprogram", "readme", "readme.txt", "*.exe"}) {
        clearScreen(pc.console);
        moveCursor(pc.console, 1, 1);
        EXPECT_EQ(run(line), -1) << line;
        EXPECT_EQ(screenLines(), std::vector<std::string>{"Bad command or file name"}) << line;
    }
    EXPECT_EQ(display.suspends, 0);
}

TEST_F(CommandInterpreterTest, NamesCannotInjectCommands) {
    writeScript("probe", "touch injected\n");
    // The whole word "true;probe" is looked up as one program name. Had a shell read the line,
    // probe would have run and left the file injected.
    EXPECT_EQ(run("true;probe"), -1);
    EXPECT_EQ(run("false && probe"), 1);  // "&&" and "probe" are arguments of false
    EXPECT_FALSE(home.exists("injected"));
}

TEST_F(CommandInterpreterTest, ALineLongerThanCommandComTakesIsRefused) {
    writeScript("probe", "touch ran\n");
    // "probe " is 6 characters, so 118 more make 124, which is refused, while 117 make 123, which
    // still runs. The line ending of the second command does not count towards the limit.
    EXPECT_EQ(run("probe " + std::string(118, 'x')), -1);
    EXPECT_FALSE(home.exists("ran"));
    EXPECT_EQ(run("probe " + std::string(117, 'x') + "\r\n"), 0);
    EXPECT_TRUE(home.exists("ran"));
}

TEST_F(CommandInterpreterTest, ADosProgramWithoutDosboxIsExplained) {
    home.write("GAME.EXE", "MZ\x90");
    pc.dosbox = "none";
    EXPECT_EQ(run("game.exe\n"), -1);
    std::vector<std::string> lines = screenLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("DOSBox"), std::string::npos) << lines.front();
    EXPECT_EQ(display.suspends, 0);
}

TEST_F(CommandInterpreterTest, ADosProgramRunsInDosboxInTheCurrentDirectory) {
    test::TempDir tools;
    std::string log = tools.file("args.txt");
    tools.write("dosbox", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + log + "\n");
    ASSERT_EQ(chmod(tools.file("dosbox").c_str(), 0755), 0);
    pc.dosbox = tools.file("dosbox");
    run("md __kq__");
    run("cd __kq__");
    home.write("__kq__/GO.BAT", "@echo off\r\n");

    home.write("__kq__/GAME.EXE", "MZ\x90");

    EXPECT_EQ(run("game.exe /fast\n"), 0);
    std::string mount = "mount c \"" + pc.dos.currentHostDirectory() + "\"";
    // Each -c carries one DOSBox command: mount the current host directory as C:, change to it,
    // run the line as typed, then exit so that DOSBox closes by itself.
    EXPECT_EQ(tools.read("args.txt"), "-noautoexec\n-c\n" + mount + "\n-c\nc:\n-c\ngame.exe /fast\n-c\nexit\n");
    EXPECT_EQ(display.suspends, 1);
    EXPECT_FALSE(pc.console.inTextMode);

    // A batch file needs CALL to come back to DOSBox's "exit".
    EXPECT_EQ(run("go"), 0);
    EXPECT_EQ(tools.read("args.txt"), "-noautoexec\n-c\n" + mount + "\n-c\nc:\n-c\ncall go\n-c\nexit\n");
}

// Only a plain file is DOSBox settings; a folder of that name is not.
TEST_F(CommandInterpreterTest, DosboxSettingsOfTheCurrentDirectoryComeAfterTheUsersOwn) {
    test::TempDir tools;
    tools.write("dosbox", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + tools.file("args.txt") + "\n");
    ASSERT_EQ(chmod(tools.file("dosbox").c_str(), 0755), 0);
    pc.dosbox = tools.file("dosbox");
    home.write("GAME.EXE", "MZ\x90");
    ASSERT_EQ(mkdir(home.file("dosbox.conf").c_str(), 0755), 0);
    EXPECT_EQ(run("game"), 0);
    // rfind with position 0 can match only at the start, so this tests for a prefix: no settings
    // options come before -noautoexec.
    EXPECT_EQ(tools.read("args.txt").rfind("-noautoexec\n", 0), 0u) << tools.read("args.txt");

    home.write("DOSBOX.CONF", "[cpu]\n");
    EXPECT_EQ(run("game"), 0);
    // A copy beside the directory, never in it.
    const std::string copy = directoryOf(home.path()) + "/." + baseName(home.path()) + ".dosbox.conf";
    EXPECT_EQ(tools.read("args.txt").rfind("-userconf\n-conf\n" + copy + "\n-noautoexec\n", 0), 0u)
        << tools.read("args.txt");
}

// The real DOSBox, headless: a .COM program that creates MADE.TXT in its
// current directory, and DOSBox closing by itself when it has ended.
TEST_F(CommandInterpreterTest, ARealDosboxRunsTheProgramAndCloses) {
    pc.dosbox = findDosbox();
    if (pc.dosbox == "none") GTEST_SKIP() << "no DOSBox installed";
    run("md __kq__");
    run("cd __kq__");
    home.write("__kq__/MAKE.COM", kMakeCom);
    home.write("__kq__/GO.BAT", "@echo off\r\nmake\r\n");
    int code = runInRealDosbox("go\n");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(home.exists("__kq__/MADE.TXT"));
}

// The real DOSBox with a DOSBOX.CONF that came with the program: its
// settings are read, but its [autoexec], which could mount and write any host
// directory, is not run.
TEST_F(CommandInterpreterTest, ARealDosboxRunsNoAutoexecOfTheProgramsSettings) {
    pc.dosbox = findDosbox();
    if (pc.dosbox == "none") GTEST_SKIP() << "no DOSBox installed";
    test::TempDir dosboxHome;
    test::TempDir outside;
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // setenv.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", dosboxHome.path().c_str(), 1);
    run("md __kq__");
    run("cd __kq__");
    home.write("__kq__/MAKE.COM", kMakeCom);
    // If the [autoexec] section ran, AUTOEXEC.TXT would appear in the directory outside, which is
    // why that directory must still be empty at the end.
    home.write("__kq__/dosbox.conf", "[cpu]\r\ncycles=3000\r\n[autoexec]\r\nmount e \"" + outside.path() +
                                         "\"\r\necho written > e:\\AUTOEXEC.TXT\r\nexit\r\n");
    int code = runInRealDosbox("make\n");
    setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(home.exists("__kq__/MADE.TXT"));
    EXPECT_EQ(outside.list(), std::vector<std::string>{});
}

// DOSBox reads its -c commands as lines of a batch file, where '%' starts a
// variable. A '%' is a DOS name character, and a DOS program runs at the
// prompt without any expansion; here both the mounted directory and the
// program carry one.
TEST_F(CommandInterpreterTest, APercentSignInANameReachesDosboxUnchanged) {
    pc.dosbox = findDosbox();
    if (pc.dosbox == "none") GTEST_SKIP() << "no DOSBox installed";
    // With expansion, %PATH% would turn into the variable's value and %1 into a batch argument, so
    // neither the directory nor the program would be found.
    run("md P%PATH%Q");
    run("cd P%PATH%Q");
    home.write("P%PATH%Q/MA%1KE.COM", kMakeCom);
    int code = runInRealDosbox("ma%1ke\n");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(home.exists("P%PATH%Q/MADE.TXT"));
}

// A line break in a directory name would make a DOSBox command of its own;
// such a directory cannot be mounted, and nothing is started.
TEST_F(CommandInterpreterTest, ADirectoryNameWithALineBreakIsNotHandedToDosbox) {
    test::TempDir tools;
    tools.write("dosbox", "#!/bin/sh\ntouch " + tools.file("started") + "\n");
    ASSERT_EQ(chmod(tools.file("dosbox").c_str(), 0755), 0);
    pc.dosbox = tools.file("dosbox");
    // Made directly on the host, and entered by the DOS name a_b~30g. The assertion after cd makes
    // sure that this name led to the intended directory, so the refusal below is about the line
    // break.
    ASSERT_EQ(mkdir(home.file("a\nb").c_str(), 0755), 0);
    home.write("a\nb/GAME.EXE", "MZ\x90");
    ASSERT_EQ(run("cd a_b~30g"), 0);
    ASSERT_EQ(pc.dos.currentHostDirectory(), home.file("a\nb"));

    EXPECT_EQ(run("game.exe\n"), -1);
    EXPECT_FALSE(tools.exists("started"));
    EXPECT_EQ(display.suspends, 0);
    std::vector<std::string> lines = screenLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("DOSBox cannot mount"), std::string::npos) << lines.back();
}

TEST_F(CommandInterpreterTest, TheLauncherOutlivesCtrlCMeantForTheChild) {
    struct sigaction before {};
    sigaction(SIGINT, nullptr, &before);
    // $PPID is the process that started the script. The signals go there first and the file is
    // written afterwards, so run returning 0 shows that both sides lived on.
    writeScript("intr", "kill -INT $PPID\nkill -QUIT $PPID\necho survived > out.txt\n");
    EXPECT_EQ(run("intr"), 0);
    EXPECT_EQ(home.read("out.txt"), "survived\n");
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    // Ignoring the signal must last only as long as the wait; afterwards the earlier handler is
    // back.
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(CommandInterpreterTest, TheChildStartsWithDefaultSignals) {
    if (access("/proc/self/status", R_OK) != 0) GTEST_SKIP() << "no /proc on this host";
    // The launcher ignores SIGXFSZ (and SIGINT, SIGQUIT while it waits);
    // a child that inherited that could not be stopped by them.
    struct sigaction ignore {}, beforeXfsz {}, beforePipe {};
    // An ignored signal stays ignored across exec, unlike a handler, so the child inherits this
    // unless it is reset before the program starts.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &beforeXfsz);
    sigaction(SIGPIPE, &ignore, &beforePipe);
    writeScript("signals", "grep '^SigIgn' /proc/$$/status > out.txt\n");
    int code = run("signals");
    // Restored before any check, since a failing ASSERT returns at once and would leave both
    // signals ignored for later tests.
    sigaction(SIGXFSZ, &beforeXfsz, nullptr);
    sigaction(SIGPIPE, &beforePipe, nullptr);
    EXPECT_EQ(code, 0);
    std::string line = home.read("out.txt");
    ASSERT_TRUE(line.starts_with("SigIgn:\t")) << line;
    // The prefix "SigIgn:" and its tab take 8 characters; the rest is a hexadecimal mask.
    uint64_t ignored = std::stoull(line.substr(8), nullptr, 16);
    for (int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ}) {
        // Signal n is bit n - 1 of the mask: SIGINT, number 2, is 0x2 and SIGQUIT, number 3, is
        // 0x4.
        EXPECT_EQ(ignored & (uint64_t{1} << (signal - 1)), 0u) << "signal " << signal << " ignored";
    }
}

}  // namespace
}  // namespace qlb
