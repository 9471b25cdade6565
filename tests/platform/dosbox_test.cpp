// DOSBox as the command interpreter starts it: the settings a program
// brought along, filtered of what reaches the host; DOSBox's messages kept in
// a log instead of on the screen, and shown when it fails; no start without
// a display; and the real DOSBox listening on no port whatever the archive's
// DOSBOX.CONF asks.
#include "platform/interpreter/dosbox_settings.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <thread>

#include "platform/doubles/test_devices.h"
#include "platform/dos/host_directory.h"
#include "platform/platform.h"
#include "support/test_support.h"

extern char** environ;

namespace qlb {
namespace {

using test::TempDir;

// One setting in its section, and whether it is to go.
struct SettingCase {
    const char* description;
    const char* section;
    const char* line;
    const char* dropped;  // what the notice names; nullptr: the line stays
};

void PrintTo(const SettingCase& c, std::ostream* out) { *out << "[" << c.section << "] " << c.line; }

class DosboxSettingFilter : public ::testing::TestWithParam<SettingCase> {};

TEST_P(DosboxSettingFilter, DropsWhatReachesTheHostAndKeepsTheRest) {
    const SettingCase& c = GetParam();
    const std::string before = "# a game's settings\r\n[cpu]\r\ncycles=3000\r\n";
    const std::string section = std::string("[") + c.section + "]\r\n";
    const std::string line = std::string(c.line) + "\r\n";
    const std::string after = "[dos]\r\nems=false\r\n";
    const FilteredDosboxSettings filtered = filterDosboxSettings(before + section + line + after);
    if (c.dropped == nullptr) {
        EXPECT_EQ(filtered.text, before + section + line + after);
        EXPECT_TRUE(filtered.dropped.empty());
    } else {
        EXPECT_EQ(filtered.text, before + section + after);
        EXPECT_EQ(filtered.dropped, std::vector<std::string>{c.dropped});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DosboxSettingFilter,
    ::testing::Values(
        SettingCase{"modem listening", "serial", "serial1=modem listenport:23471", "serial1"},
        SettingCase{"nullmodem server", "serial", "serial2=nullmodem port:23472", "serial2"},
        SettingCase{"nullmodem client", "serial", "serial3 = nullmodem server:example.org port:23", "serial3"},
        SettingCase{"host serial port", "serial", "serial4=directserial realport:ttyS0", "serial4"},
        SettingCase{"upper case mode", "SERIAL", "SERIAL1=MODEM", "serial1"},
        SettingCase{"phone book file", "serial", "phonebookfile=/etc/passwd", "phonebookfile"},
        SettingCase{"dummy port", "serial", "serial1=dummy", nullptr},
        SettingCase{"dummy port with irq", "serial", "serial1=dummy irq:4", nullptr},
        SettingCase{"port off", "serial", "serial2=disabled", nullptr},
        SettingCase{"midi device", "midi", "mididevice=oss", "mididevice"},
        SettingCase{"midi device file", "midi", "midiconfig=/home/user/.profile", "midiconfig"},
        SettingCase{"midi interface", "midi", "mpu401=intelligent", nullptr},
        SettingCase{"captures folder", "dosbox", "captures=/home/user", "captures"},
        SettingCase{"language file", "dosbox", "language=/etc/shadow", "language"},
        SettingCase{"memory", "dosbox", "memsize=32", nullptr},
        SettingCase{"mapper file", "sdl", "mapperfile=/home/user/.bashrc", "mapperfile"},
        SettingCase{"full screen", "sdl", "fullscreen=true", nullptr},
        SettingCase{"sound blaster", "sblaster", "sbtype=sbpro2", nullptr},
        SettingCase{"same name elsewhere", "render", "captures=capture", nullptr},
        SettingCase{"a comment", "serial", "# serial1=modem listenport:23", nullptr}),
    [](const auto& info) { return test::testName(info.param.description); });

// Sections that are network or host devices throughout go with all their
// lines, and are named once; [autoexec] goes without a word, as DOSBox is
// told not to run it anyway.
TEST(DosboxSettings, WholeSectionsGo) {
    const FilteredDosboxSettings filtered = filterDosboxSettings(
        "[ipx]\nipx=true\n[cpu]\ncycles=max\n[ IPX ]\nipx=true\n[ne2000]\nne2000=true\nrealnic=eth0\n"
        "[parallel]\nparallel1=reallpt realbase:378\n[printer]\nprinter=true\n[autoexec]\nmount e /\n[dos]\nxms=true\n");
    EXPECT_EQ(filtered.text, "[cpu]\ncycles=max\n[dos]\nxms=true\n");
    EXPECT_EQ(filtered.dropped, (std::vector<std::string>{"[ipx]", "[ne2000]", "[parallel]", "[printer]"}));
}

TEST(DosboxSettings, LinesKeepTheirEndsAndAFileWithoutALastLineEnd) {
    EXPECT_EQ(filterDosboxSettings("[cpu]\r\ncycles=3000").text, "[cpu]\r\ncycles=3000");
    EXPECT_EQ(filterDosboxSettings("cycles=3000\n[serial]\nserial1=modem").text, "cycles=3000\n[serial]\n");
    EXPECT_EQ(filterDosboxSettings("").text, "");
}

TEST(DosboxSettings, TheNoticeIsOneLineThatFits) {
    EXPECT_EQ(droppedSettingsLine({}, 79), "");
    EXPECT_EQ(droppedSettingsLine({"serial1", "[ipx]"}, 79),
              "Left out of DOSBOX.CONF (network, host devices and files): serial1, [ipx]");
    const std::string line =
        droppedSettingsLine({"serial1", "serial2", "serial3", "serial4", "[ipx]", "mididevice", "midiconfig"}, 79);
    EXPECT_EQ(line.size(), 79u);
    EXPECT_TRUE(line.ends_with("...")) << line;
}

// A scoped setting of one environment variable (nullptr: unset).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        if (old != nullptr) old_ = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DosboxLog, LiesUnderTheStateDirectory) {
    struct Case {
        const char* xdgStateHome;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/srv/state", "/home/ann", "/srv/state/zipqlb/dosbox.log"},
        {nullptr, "/home/ann", "/home/ann/.local/state/zipqlb/dosbox.log"},
        // XDG: a relative path is to be ignored.
        {"state", "/home/ann", "/home/ann/.local/state/zipqlb/dosbox.log"},
        {"", "/home/ann", "/home/ann/.local/state/zipqlb/dosbox.log"},
    };
    for (const Case& c : cases) {
        ScopedEnv xdg("XDG_STATE_HOME", c.xdgStateHome);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(dosboxLogPath("zipqlb"), c.expected) << (c.xdgStateHome ? c.xdgStateHome : "(unset)");
    }
}

TEST(DosboxLog, LastLinesSkipBlankOnesAndShowNoControlCharacters) {
    EXPECT_EQ(lastLines("one\ntwo\n\n  \nthree\r\nfour\n", 3), (std::vector<std::string>{"two", "three", "four"}));
    EXPECT_EQ(lastLines("only", 8), std::vector<std::string>{"only"});
    EXPECT_EQ(lastLines("a\x1b[2Jb\n", 8), std::vector<std::string>{"a?[2Jb"});
    EXPECT_TRUE(lastLines("", 8).empty());
    EXPECT_TRUE(lastLines("\n\n", 8).empty());
}

// The interpreter with a DOSBox stand-in, in the scratch directory of a
// temporary home.
class DosboxRun : public ::testing::Test {
protected:
    void SetUp() override {
        char buffer[PATH_MAX];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        startDirectory_ = buffer;
        pc.dosboxLog = state.file("zipqlb/dosbox.log");
        ASSERT_EQ(runCommand(pc, "md __kq__"), 0);
        ASSERT_EQ(runCommand(pc, "cd __kq__"), 0);
        home.write("__kq__/GAME.EXE", "MZ\x90");
    }
    void TearDown() override { ASSERT_EQ(chdir(startDirectory_.c_str()), 0); }

    // A stand-in DOSBox made of `body`, a shell script.
    void standIn(const std::string& body) {
        tools.write("dosbox", "#!/bin/sh\n" + body);
        ASSERT_EQ(chmod(tools.file("dosbox").c_str(), 0755), 0);
        pc.dosbox = tools.file("dosbox");
    }

    std::string screenText() const {
        std::string text;
        for (int row = 1; row <= kScreenRows; ++row) text += pc.console.screen.rowText(row) + "\n";
        return text;
    }

    TempDir home;
    TempDir tools;
    TempDir state;
    ScopedEnv videoDriver{"SDL_VIDEODRIVER", "dummy"};
    RecordingDisplay display;
    ScriptedInput input;
    CountingSpeaker speaker;
    Platform pc{display, input, speaker, DosLayer(home.path())};

private:
    std::string startDirectory_;
};

TEST_F(DosboxRun, ItsMessagesGoToTheLogAndTheLastOnesAreShownWhenItFails) {
    ASSERT_NO_FATAL_FAILURE(standIn("echo 'banner on stdout'\n"
                                    "i=1; while [ $i -le 12 ]; do echo \"complaint $i\" >&2; i=$((i+1)); done\n"
                                    "exit 3\n"));
    // A log from an earlier run is replaced.
    state.write("zipqlb/dosbox.log", "an earlier run\n" + std::string(40000, 'x') + "\n");
    input.type(" ");
    EXPECT_EQ(runCommand(pc, "game\n"), 3);
    EXPECT_TRUE(input.finished()) << "the failure waits for a key";
    const std::string log = state.read("zipqlb/dosbox.log");
    EXPECT_NE(log.find("banner on stdout\n"), std::string::npos) << log;
    EXPECT_NE(log.find("complaint 12\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("an earlier run"), std::string::npos) << log;

    const std::string screen = screenText();
    EXPECT_NE(screen.find("DOSBox ended with exit code 3. Its last messages:"), std::string::npos) << screen;
    EXPECT_NE(screen.find("All of them are in"), std::string::npos) << screen;
    const std::string path = state.file("zipqlb/dosbox.log");
    EXPECT_NE(screen.find(path + " "), std::string::npos) << screen;
    for (int shown = 5; shown <= 12; ++shown) {
        EXPECT_NE(screen.find("  complaint " + std::to_string(shown) + " "), std::string::npos) << screen;
    }
    EXPECT_EQ(screen.find("complaint 4 "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("banner"), std::string::npos) << screen;
}

TEST_F(DosboxRun, ASuccessfulRunShowsNothingOfItAndDoesNotWait) {
    ASSERT_NO_FATAL_FAILURE(standIn("echo 'ALSA lib cannot find card 0' >&2\nexit 0\n"));
    EXPECT_EQ(runCommand(pc, "game\n"), 0);
    EXPECT_EQ(screenText().find("ALSA"), std::string::npos) << screenText();
    EXPECT_NE(state.read("zipqlb/dosbox.log").find("ALSA lib"), std::string::npos);
}

TEST_F(DosboxRun, WithoutALogItsMessagesAreThrownAway) {
    ASSERT_NO_FATAL_FAILURE(standIn("echo 'ALSA lib cannot find card 0' >&2\nexit 0\n"));
    state.write("file", "");
    pc.dosboxLog = state.file("file/dosbox.log");  // a folder that cannot be made
    EXPECT_EQ(runCommand(pc, "game\n"), 0);
    EXPECT_EQ(screenText().find("ALSA"), std::string::npos) << screenText();
    EXPECT_NE(screenText().find("DOSBox's messages are not kept: cannot open " + pc.dosboxLog), std::string::npos)
        << screenText();
}

// Without X, Wayland or the Linux console, SDL would draw text art into the
// terminal: DOSBox is not started, unless a video driver is chosen.
TEST_F(DosboxRun, IsNotStartedWithoutADisplay) {
    ASSERT_NO_FATAL_FAILURE(standIn("touch " + tools.file("started") + "\n"));
    {
        ScopedEnv noDriver("SDL_VIDEODRIVER", nullptr);
        ScopedEnv noX("DISPLAY", nullptr);
        ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
        if (isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input may be the Linux console";
        EXPECT_EQ(runCommand(pc, "game\n"), kCommandNotRun);
        EXPECT_FALSE(tools.exists("started"));
        EXPECT_NE(screenText().find("DOSBox needs a graphical display"), std::string::npos) << screenText();
        EXPECT_EQ(display.suspends, 0);
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
            ScopedEnv some(variable, ":0");
            EXPECT_EQ(runCommand(pc, "game\n"), 0) << variable;
            EXPECT_TRUE(tools.exists("started")) << variable;
            std::remove(tools.file("started").c_str());
        }
    }
}

// The archive's DOSBOX.CONF reaches DOSBox as a filtered copy beside the
// scratch directory, gone afterwards; the archive's own file is untouched,
// and the screen says what was left out.
TEST_F(DosboxRun, GetsAFilteredCopyOfTheProgramsSettingsBesideTheScratchDirectory) {
    ASSERT_NO_FATAL_FAILURE(standIn("prev=\n"
                                    "for a in \"$@\"; do\n"
                                    "  [ \"$prev\" = -conf ] && { printf '%s' \"$a\" > " + tools.file("where") +
                                    "; cat \"$a\" > " + tools.file("conf") + "; }\n"
                                    "  prev=$a\n"
                                    "done\n"));
    const std::string settings = "[cpu]\r\ncycles=3000\r\n[serial]\r\nserial1=modem listenport:23471\r\n"
                                 "serial2=dummy\r\n[ipx]\r\nipx=true\r\n";
    home.write("__kq__/DOSBOX.CONF", settings);
    EXPECT_EQ(runCommand(pc, "game\n"), 0);
    EXPECT_EQ(tools.read("where"), home.file(".__kq__.dosbox.conf"));
    EXPECT_EQ(tools.read("conf"), "[cpu]\r\ncycles=3000\r\n[serial]\r\nserial2=dummy\r\n");
    EXPECT_FALSE(home.exists(".__kq__.dosbox.conf"));
    EXPECT_EQ(home.list("__kq__"), (std::vector<std::string>{"DOSBOX.CONF", "GAME.EXE"}));
    EXPECT_EQ(home.read("__kq__/DOSBOX.CONF"), settings);
    EXPECT_NE(screenText().find("Left out of DOSBOX.CONF (network, host devices and files): serial1, [ipx]"),
              std::string::npos)
        << screenText();
}

// The disc and floppy images among the program's files, as the command
// line a DOSBox stand-in was handed shows them, and the line that says what
// was mounted where (or what was not, and why).
struct ImageMountCase {
    const char* description;
    std::vector<std::pair<std::string, std::string>> files;  // in the scratch directory
    const char* linkOut = nullptr;   // a link to an image outside it, of this name
    bool programElsewhere = false;   // on PATH, so that its folder is D:
    std::vector<std::string> mounts = {};  // IMGMOUNT lines, "@" for the scratch directory
    const char* said = nullptr;
};

void PrintTo(const ImageMountCase& c, std::ostream* out) { *out << c.description; }

// A floppy image among a case's files: this name stands for its 1.44 MB,
// made when the file is written, not once per run of the suite for the cases.
const std::string kFloppyImage = "(a 1.44 MB floppy image)";
std::string contentOf(const std::string& bytes) {
    return bytes == kFloppyImage ? std::string(1474560, '\xf6') : bytes;
}

class DosboxImageMounts : public DosboxRun, public ::testing::WithParamInterface<ImageMountCase> {};

std::vector<std::string> lineList(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST_P(DosboxImageMounts, AreMountedBeforeTheProgramStarts) {
    const ImageMountCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(standIn("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + tools.file("args") + "\n"));
    for (const auto& [name, bytes] : c.files) home.write("__kq__/" + name, contentOf(bytes));
    if (c.linkOut != nullptr) {
        tools.write("SECRET.ISO", "a disc that is not the program's");
        ASSERT_EQ(symlink(tools.file("SECRET.ISO").c_str(), home.file(std::string("__kq__/") + c.linkOut).c_str()), 0);
    }
    std::optional<ScopedEnv> path;
    std::string command = "game";
    if (c.programElsewhere) {
        tools.write("bin/other.com", "\xc3");
        path.emplace("PATH", tools.file("bin").c_str());
        command = "other";
    }
    EXPECT_EQ(runCommand(pc, command + "\n"), 0);

    char real[PATH_MAX];
    ASSERT_NE(realpath(home.file("__kq__").c_str(), real), nullptr);
    std::vector<std::string> expected = {"-noautoexec", "-c", "mount c \"" + home.file("__kq__") + "\"", "-c", "c:"};
    if (c.programElsewhere) expected.insert(expected.end(), {"-c", "mount d \"" + tools.file("bin") + "\""});
    for (std::string mount : c.mounts) {
        for (size_t at; (at = mount.find('@')) != std::string::npos;) mount.replace(at, 1, real);
        expected.insert(expected.end(), {"-c", mount});
    }
    expected.insert(expected.end(), {"-c", c.programElsewhere ? "d:\\OTHER.COM" : "game", "-c", "exit"});
    EXPECT_EQ(lineList(tools.read("args")), expected);
    if (c.said != nullptr) {
        EXPECT_NE(screenText().find(c.said), std::string::npos) << screenText();
    }
    if (c.mounts.empty()) {
        EXPECT_EQ(screenText().find("Mounted in DOSBox"), std::string::npos) << screenText();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, DosboxImageMounts,
    ::testing::Values(
        ImageMountCase{"one disc", {{"GAME.ISO", "iso"}}, nullptr, false,
                       {"imgmount d \"@/GAME.ISO\" -t iso"}, "Mounted in DOSBox: D: GAME.ISO"},
        ImageMountCase{"a cue sheet with its bin",
                       {{"CD/GAME.CUE", "FILE \"GAME.BIN\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"}, {"CD/GAME.BIN", "bin"}},
                       nullptr, false, {"imgmount d \"@/CD/GAME.CUE\" -t iso"}, "Mounted in DOSBox: D: CD\\GAME.CUE"},
        ImageMountCase{"two discs", {{"disc2.iso", "two"}, {"DISC1.ISO", "one"}}, nullptr, false,
                       {"imgmount d \"@/DISC1.ISO\" \"@/disc2.iso\" -t iso"},
                       "Mounted in DOSBox: D: DISC1.ISO, disc2.iso (Ctrl-F4 swaps)"},
        ImageMountCase{"a floppy", {{"DISK1.IMG", kFloppyImage}}, nullptr, false,
                       {"imgmount a \"@/DISK1.IMG\" -t floppy"}, "Mounted in DOSBox: A: DISK1.IMG"},
        ImageMountCase{"a disc and a floppy, program elsewhere",
                       {{"GAME.ISO", "iso"}, {"DISK1.IMA", kFloppyImage}}, nullptr, true,
                       {"imgmount e \"@/GAME.ISO\" -t iso", "imgmount a \"@/DISK1.IMA\" -t floppy"},
                       "Mounted in DOSBox: E: GAME.ISO; A: DISK1.IMA"},
        ImageMountCase{"a double quote in the name", {{"SAY \"HI\".ISO", "iso"}}, nullptr, false, {},
                       "Not mounted: SAY \"HI\".ISO (a double quote in its name)"},
        ImageMountCase{"a link out of the scratch directory", {}, "LINK.ISO", false, {},
                       "Not mounted: LINK.ISO (a link out of the scratch directory)"},
        ImageMountCase{"nothing to mount", {{"README.TXT", "text"}, {"HARDDISK.IMG", std::string(4096, 'h')}}}),
    [](const auto& info) { return test::testName(info.param.description); });

// The TCP ports the host listens on, as `ss -ltn` lists them.
std::string listeningPorts() {
    std::string out;
    FILE* ss = popen("ss -ltnH 2>/dev/null", "r");
    if (ss == nullptr) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, ss)) > 0) out.append(buffer, n);
    pclose(ss);
    return out;
}

bool listensOn(int port) { return listeningPorts().find(":" + std::to_string(port) + " ") != std::string::npos; }

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// A settings file that opens two ports. First DOSBox is given it as it
// stands, which shows that this DOSBox listens on them; then the launcher
// runs a program with it, and while the program runs nothing listens.
TEST_F(DosboxRun, TheRealDosboxOpensNoPortTheArchiveAsksFor) {
    if (access("/usr/bin/dosbox", X_OK) != 0) GTEST_SKIP() << "DOSBox is not installed";
    if (listeningPorts().empty() && system("ss -ltn >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ss here";
    constexpr int kModemPort = 23471;
    constexpr int kNullModemPort = 23472;
    if (listensOn(kModemPort) || listensOn(kNullModemPort)) GTEST_SKIP() << "the test's ports are in use";
    const std::string settings = "[serial]\r\nserial1=modem listenport:" + std::to_string(kModemPort) +
                                 "\r\nserial2=nullmodem port:" + std::to_string(kNullModemPort) + "\r\n[ipx]\r\nipx=true\r\n";
    TempDir dosboxHome;
    ScopedEnv homeForDosbox("HOME", dosboxHome.path().c_str());
    ScopedEnv noSound("SDL_AUDIODRIVER", "dummy");
    // A program that says it has started and then runs until it is stopped.
    home.write("__kq__/GO.BAT", "@echo off\r\necho x > STARTED.TXT\r\n:again\r\ngoto again\r\n");

    {
        tools.write("raw.conf", settings);
        const std::vector<std::string> args = {"/usr/bin/dosbox", "-conf", tools.file("raw.conf"), "-noautoexec"};
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        const bool listened = waitFor([] { return listensOn(kModemPort) && listensOn(kNullModemPort); },
                                      std::chrono::seconds(30));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ASSERT_TRUE(listened) << "DOSBox given the settings as they stand does not listen:\n" << listeningPorts();
    }

    home.write("__kq__/DOSBOX.CONF", settings);
    // The stand-in tells its process, which becomes DOSBox.
    ASSERT_NO_FATAL_FAILURE(standIn("echo $$ > " + tools.file("pid") + "\nexec /usr/bin/dosbox \"$@\"\n"));
    input.type(" ");  // for the wait after DOSBox is stopped
    int code = -1;
    std::thread launch([&] { code = runCommand(pc, "go\n"); });
    const bool started = waitFor([&] { return home.exists("__kq__/STARTED.TXT") && tools.exists("pid"); },
                                 std::chrono::seconds(60));
    // DOSBox opens its ports before it runs the program.
    const bool listened = started && (listensOn(kModemPort) || listensOn(kNullModemPort));
    const std::string ports = listeningPorts();
    pid_t dosbox = 0;
    if (tools.exists("pid")) dosbox = static_cast<pid_t>(std::stol(tools.read("pid")));
    // DOSBox running a batch loop lets a SIGTERM wait; this one is ours.
    if (dosbox > 0) kill(dosbox, SIGKILL);
    launch.join();
    ASSERT_TRUE(started) << "the program did not start in DOSBox:\n" << state.read("zipqlb/dosbox.log");
    EXPECT_FALSE(listened) << ports;
    EXPECT_EQ(code, 128 + SIGKILL);
}

}  // namespace
}  // namespace qlb
