// The host terminal session in a real pseudo-terminal: what it draws, what
// it makes of the keys and mouse reports it reads, and that it gives the
// terminal back however the program ends. Each test runs a small program
// on the session in a child process.
#include "platform/host/terminal_session.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "e2e/pty_terminal.h"
#include "platform/pc/end_signals.h"
#include "platform/pc/key_codes.h"

namespace qlb::e2e {
namespace {

void put(ScreenBuffer& screen, int column, int row, std::string_view text, uint8_t attribute) {
    for (char c : text) {
        if (column > kScreenColumns) break;
        screen.at(column++, row) = Cell{static_cast<uint8_t>(c), attribute};
    }
}

// What runs in the child: a session, the video memory and a mouse driver.
struct Program {
    TerminalSession& session;
    ScreenBuffer screen;
    MouseDriver mouse;
    KeyQueue keys;

    void show() { session.refresh(screen, mouse); }
    // Shows the screen and waits for the next key, as the console does.
    KeyWord nextKey() {
        while (keys.empty()) {
            show();
            session.pump(keys, mouse, -1);
        }
        const KeyWord key = keys.front();
        keys.pop_front();
        return key;
    }
};

// Exit statuses of the child beyond the script's own.
constexpr int kNoSession = 100;

int runProgram(const std::function<int(Program&)>& script) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // a test that dies by a signal leaves no core file
    std::unique_ptr<TerminalSession> session = openTerminalSession("session-test");
    if (!session) return kNoSession;
    Program program{*session, {}, {}, {}};
    return script(program);
}

PtyTerminal start(const std::function<int(Program&)>& script, const std::vector<std::string>& env = {}) {
    return PtyTerminal([script] { return runProgram(script); }, env);
}

// The characters among terminal output, escape sequences taken out.
std::string printedText(std::string_view output) {
    std::string text;
    for (size_t i = 0; i < output.size(); ++i) {
        if (output[i] != '\x1b') {
            text.push_back(output[i]);
            continue;
        }
        if (i + 1 < output.size() && output[i + 1] == '[') {
            i += 2;
            while (i < output.size() && !(output[i] >= 0x40 && output[i] <= 0x7E)) ++i;
        } else {
            i += 2;  // ESC ( B and other two-byte escapes
        }
    }
    return text;
}

void expectRestored(const PtyTerminal& t) {
    EXPECT_EQ(t.modesNotRestored(), "");
    EXPECT_TRUE(t.lineModesRestored());
}

TEST(TerminalSession, DrawsTheVideoMemoryWithGlyphsColoursAndCursor) {
    PtyTerminal t = start([](Program& p) {
        p.screen.at(1, 1) = Cell{0xC9, 0x0E};  // double top-left corner, yellow
        p.screen.at(2, 1) = Cell{0xCD, 0x0E};
        put(p.screen, 10, 5, "Hello", 0x1E);  // yellow on blue
        put(p.screen, 10, 6, "dim", 0x06);     // brown
        p.screen.at(80, 25) = Cell{'Z', 0x0C};
        p.screen.at(40, 12) = Cell{0xB1, 0x07};
        p.screen.cursorColumn = 30;
        p.screen.cursorRow = 7;
        return scanCodeOf(p.nextKey());
    });
    ASSERT_TRUE(t.waitForText("Hello"));
    // The cursor goes last in a frame.
    ASSERT_TRUE(t.waitUntil([&] { return t.glyph(80, 25) == U'Z' && t.cursorRow() == 7; }));
    EXPECT_EQ(t.glyph(1, 1), U'\u2554');
    EXPECT_EQ(t.glyph(2, 1), U'\u2550');
    EXPECT_EQ(t.glyph(40, 12), U'\u2592');
    EXPECT_EQ(t.foreground(1, 1), 14);
    EXPECT_EQ(t.background(1, 1), 0);
    EXPECT_EQ(t.rowText(5).substr(9, 5), "Hello");
    EXPECT_EQ(t.foreground(10, 5), 14);
    EXPECT_EQ(t.background(10, 5), 1);
    EXPECT_EQ(t.foreground(10, 6), 6);
    EXPECT_EQ(t.foreground(80, 25), 12);
    EXPECT_EQ(t.cursorColumn(), 30);
    EXPECT_EQ(t.cursorRow(), 7);
    // The session owns the terminal meanwhile.
    EXPECT_TRUE(t.privateMode(1049));
    EXPECT_TRUE(t.privateMode(1003));
    EXPECT_TRUE(t.privateMode(1006));
    EXPECT_FALSE(t.lineModesRestored());

    t.send("\x1b[5~");  // PgUp
    EXPECT_EQ(t.waitForExit(), kScanPgUp);
    expectRestored(t);
}

TEST(TerminalSession, SendsOnlyTheCellsThatChanged) {
    PtyTerminal t = start([](Program& p) {
        for (int row = 1; row <= kScreenRows; ++row) {
            for (int column = 1; column <= kScreenColumns; ++column) {
                p.screen.at(column, row) = Cell{static_cast<uint8_t>('A' + (column + row) % 26), 0x1F};
            }
        }
        p.nextKey();
        p.screen.at(40, 12) = Cell{'*', 0x1F};
        p.nextKey();
        return 0;
    });
    ASSERT_TRUE(t.waitUntil([&] { return t.glyph(80, 25) != U' '; }));
    t.settle(100ms);
    const size_t before = t.outputSize();
    EXPECT_GT(before, 2000u);  // the first frame is every cell
    t.send("x");
    ASSERT_TRUE(t.waitUntil([&] { return t.glyph(40, 12) == U'*'; }));
    t.settle(100ms);
    EXPECT_EQ(printedText(t.output().substr(before)), "*") << "more than the changed cell went out";
    t.send("x");
    EXPECT_EQ(t.waitForExit(), 0);
}

// Keys as the program receives them, written on its screen as key words.
PtyTerminal startKeyEcho() {
    return start([](Program& p) {
        put(p.screen, 1, 1, "ready", 0x07);
        std::string seen;
        for (;;) {
            const KeyWord key = p.nextKey();
            if (key == kKeyEnter) return 0;
            char word[8];
            std::snprintf(word, sizeof word, "%04X ", key);
            seen += word;
            put(p.screen, 1, 2, seen, 0x07);
        }
    });
}

struct KeyCase {
    const char* what;
    std::string bytes;
    std::string shown;
};

const KeyCase kKeyCases[] = {
    {"Ctrl-C, Ctrl-Z and Ctrl-\\ are keys, not signals", "\x03\x1a\x1c", "2E03 2C1A 2B1C "},
    {"letters and Backspace", "aQ\x7f", "1E61 1051 0E08 "},
    {"cursor keys and F10", "\x1b[A\x1bOB\x1b[21~", "4800 5000 4400 "},
    {"mouse reports are not keys", "\x1b[<0;5;5M\x1b[<0;5;5mk", "256B "},
    {"UTF-8 letters become CP437", "\xc3\xa9\xc3\x84", "0082 008E "},
};

TEST(TerminalSession, DecodesTheKeysItReads) {
    for (const KeyCase& c : kKeyCases) {
        PtyTerminal t = startKeyEcho();
        ASSERT_TRUE(t.waitForText("ready")) << c.what;
        t.send(c.bytes);
        EXPECT_TRUE(t.waitForText(c.shown)) << c.what << "\n" << t.rowText(2);
        t.send("\r");
        EXPECT_EQ(t.waitForExit(), 0) << c.what;
        expectRestored(t);
    }
}

TEST(TerminalSession, LoneEscIsEscAfterAShortWait) {
    PtyTerminal t = startKeyEcho();
    ASSERT_TRUE(t.waitForText("ready"));
    t.send("\x1b");
    EXPECT_TRUE(t.waitForText("011B "));
    // An escape sequence split across two writes is still one key.
    t.send("\x1b[");
    t.send("6~");
    EXPECT_TRUE(t.waitForText("011B 5100 ")) << t.rowText(2);
    t.send("\r");
    EXPECT_EQ(t.waitForExit(), 0);
}

TEST(TerminalSession, MouseMovesTheDriverAndDrawsItsCursor) {
    PtyTerminal t = start([](Program& p) {
        p.mouse.installed = p.session.offersMouse();
        mouseDriverReset(p.mouse);
        mouseDriverShow(p.mouse);
        for (int row = 1; row <= kScreenRows; ++row) put(p.screen, 1, row, std::string(80, '.'), 0x0E);
        put(p.screen, 1, 1, p.mouse.installed ? "mouse" : "no mouse", 0x0E);
        for (;;) {
            p.show();
            p.session.pump(p.keys, p.mouse, -1);
            const ButtonPresses right = mouseDriverButtonPresses(p.mouse, 1);
            if (right.count > 0) return 50 + right.y / 8 + 1;
            const ButtonPresses left = mouseDriverButtonPresses(p.mouse, 0);
            if (left.count > 0) {
                char text[40];
                std::snprintf(text, sizeof text, "left %d at %d,%d", left.count, left.x, left.y);
                put(p.screen, 1, 2, text, 0x0E);
            }
        }
    });
    ASSERT_TRUE(t.waitForText("mouse."));
    // A reset puts the pointer in the middle of the screen: column 41, row 13.
    ASSERT_TRUE(t.waitUntil([&] { return t.background(41, 13) == 7 && t.foreground(41, 13) == 1; }));

    t.moveMouse(26, 9);
    // The cursor's new place, and its old place plain again, in one frame.
    EXPECT_TRUE(t.waitUntil([&] {
        return t.background(26, 9) == 7 && t.foreground(26, 9) == 1 && t.background(41, 13) == 0 &&
               t.foreground(41, 13) == 14;
    }));

    t.click(40, 11);
    EXPECT_TRUE(t.waitForText("left 1 at 312,80")) << t.rowText(2);
    t.click(3, 7, 2);
    EXPECT_EQ(t.waitForExit(), 50 + 7);
    expectRestored(t);
}

TEST(TerminalSession, OffersTheMouseOnlyWhereTerminfoHasIt) {
    const struct {
        const char* term;
        bool mouse;
    } cases[] = {{"TERM=xterm-256color", true}, {"TERM=xterm", true}, {"TERM=vt100", false}};
    for (const auto& c : cases) {
        PtyTerminal t = start([](Program& p) { return p.session.offersMouse() ? 1 : 0; }, {c.term});
        EXPECT_EQ(t.waitForExit(), c.mouse ? 1 : 0) << c.term;
        EXPECT_EQ(t.privateMode(1003), false) << c.term;  // off again at the end
        EXPECT_EQ(t.output().find("\x1b[?1003h") != std::string::npos, c.mouse) << c.term;
        expectRestored(t);
    }
}

TEST(TerminalSession, AsciiLookAlikesOutsideUtf8) {
    PtyTerminal t = start([](Program& p) {
        p.screen.at(1, 1) = Cell{0xC9, 0x07};
        p.screen.at(2, 1) = Cell{0xCD, 0x07};
        p.screen.at(3, 1) = Cell{0xB1, 0x07};
        put(p.screen, 4, 1, "ok", 0x07);
        return characterOf(p.nextKey());
    }, {"LANG=C"});
    ASSERT_TRUE(t.waitForText("ok"));
    EXPECT_EQ(t.rowText(1).substr(0, 5), "+=#ok");
    t.send("q");
    EXPECT_EQ(t.waitForExit(), 'q');
}

TEST(TerminalSession, BrightColoursAsBoldOnEightColourTerminals) {
    PtyTerminal t = start([](Program& p) {
        put(p.screen, 1, 1, "yellow", 0x0E);
        put(p.screen, 1, 2, "brown", 0x06);
        put(p.screen, 1, 3, "grey", 0x07);
        return characterOf(p.nextKey());
    }, {"TERM=xterm"});
    ASSERT_TRUE(t.waitForText("grey"));
    EXPECT_EQ(t.foreground(1, 1), 14);
    EXPECT_EQ(t.foreground(1, 2), 6);
    EXPECT_EQ(t.foreground(1, 3), 7);
    t.send("q");
    EXPECT_EQ(t.waitForExit(), 'q');
    expectRestored(t);
}

// A key typed while the screen is too small to be seen is thrown away: it
// must not act once the screen is back.
TEST(TerminalSession, ASmallTerminalAsksToEnlargeItAndThrowsKeysAway) {
    PtyTerminal t = start([](Program& p) {
        put(p.screen, 1, 1, "full screen", 0x07);
        return characterOf(p.nextKey());
    });
    ASSERT_TRUE(t.waitForText("full screen"));
    t.resize(20, 60);
    ASSERT_TRUE(t.waitForText(kEnlargeRequest));
    t.send("k\r ");
    t.settle(200ms);
    t.resize(25, 80);
    EXPECT_TRUE(t.waitForText("full screen"));
    EXPECT_EQ(t.screenText().find(kEnlargeRequest), std::string::npos);
    t.settle(200ms);
    t.send("x");
    EXPECT_EQ(t.waitForExit(), 'x');
    expectRestored(t);
}

// q, Q, Esc and Ctrl-C typed there ask the program to quit, once, and are
// no keys of the program's.
TEST(TerminalSession, ASmallTerminalQuitsOnTheQuitKeys) {
    constexpr int kQuitAsked = 77;
    for (const char* key : {"q", "Q", "\x1b", "\x03"}) {
        PtyTerminal t = start([](Program& p) {
            put(p.screen, 1, 1, "full screen", 0x07);
            while (!quitRequested()) {
                p.show();
                p.session.pump(p.keys, p.mouse, -1);
                if (!p.keys.empty()) return characterOf(p.keys.front());
            }
            return kQuitAsked;
        });
        ASSERT_TRUE(t.waitForText("full screen"));
        t.resize(20, 60);
        ASSERT_TRUE(t.waitForText(kEnlargeRequest));
        t.send("a");
        t.send(key);
        EXPECT_EQ(t.waitForExit(), kQuitAsked) << static_cast<int>(key[0]);
        expectRestored(t);
    }
}

TEST(TerminalSession, HandsTheTerminalToAChildAndTakesItBack) {
    PtyTerminal t = start([](Program& p) {
        put(p.screen, 1, 1, "before", 0x07);
        p.nextKey();
        p.session.suspend();
        termios modes{};
        tcgetattr(STDIN_FILENO, &modes);
        std::printf("child runs, %s\n", (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO) ? "cooked" : "raw");
        std::fflush(stdout);
        char line[64] = {};
        if (std::fgets(line, sizeof line, stdin) == nullptr) return 2;
        p.session.resume();
        put(p.screen, 1, 1, "after ", 0x07);
        put(p.screen, 1, 3, std::string("child read ") + line, 0x07);
        return characterOf(p.nextKey());
    });
    ASSERT_TRUE(t.waitForText("before"));
    t.send(" ");
    ASSERT_TRUE(t.waitForText("child runs, cooked"));
    // The child starts on a cleared screen, the alternate one (the user's
    // own is given back when the program ends), with no mouse reports.
    EXPECT_TRUE(t.privateMode(1049));
    EXPECT_FALSE(t.privateMode(1000));
    EXPECT_FALSE(t.privateMode(1003));
    EXPECT_TRUE(t.privateMode(25));
    EXPECT_EQ(t.screenText().find("before"), std::string::npos);
    t.send("typed\r");
    ASSERT_TRUE(t.waitForText("after"));
    EXPECT_TRUE(t.waitForText("child read typed"));
    // Taken back: the whole screen was drawn again over what the child left.
    EXPECT_EQ(t.screenText().find("child runs"), std::string::npos);
    EXPECT_TRUE(t.privateMode(1049));
    EXPECT_TRUE(t.privateMode(1003));
    t.send("z");
    EXPECT_EQ(t.waitForExit(), 'z');
    expectRestored(t);
}

// A line of work written at the bottom of the screen, as the BIOS scrolls.
void writeWorkLine(ScreenBuffer& screen, const std::string& text) {
    for (int row = 1; row < kScreenRows; ++row) {
        for (int column = 1; column <= kScreenColumns; ++column) screen.at(column, row) = screen.at(column, row + 1);
    }
    for (int column = 1; column <= kScreenColumns; ++column) screen.at(column, kScreenRows) = Cell{' ', 0x07};
    put(screen, 1, kScreenRows, text, 0x07);
}

std::string workLine(int n) { return "line " + std::to_string(n); }

// What the screen shows after `last` lines of work: the newest 25.
void expectLastWorkLines(const PtyTerminal& t, int last) {
    for (int row = 1; row <= kScreenRows; ++row) {
        const std::string shown = t.rowText(row);
        EXPECT_EQ(shown.substr(0, shown.find_last_not_of(' ') + 1), workLine(last - kScreenRows + row))
            << "row " << row;
    }
}

// Lines of work come far faster than a terminal can show them: the frames
// between are left out, and what stands at the end of the work, and at the
// next wait for a key, is exactly the last frame.
TEST(TerminalSession, WorkFramesKeepUpWithTheWorkAndEndOnItsLastLine) {
    constexpr int kLines = 3000;
    PtyTerminal t = start([](Program& p) {
        int line = 0;
        for (; line < kLines; ++line) {
            writeWorkLine(p.screen, workLine(line + 1));
            p.session.refreshDuringWork(p.screen, p.mouse);
        }
        p.session.finishWork();
        // Waits without a refresh of its own: the end of the work showed it all.
        while (p.keys.empty()) p.session.pump(p.keys, p.mouse, -1);
        p.keys.clear();
        for (; line < 2 * kLines; ++line) {
            writeWorkLine(p.screen, workLine(line + 1));
            p.session.refreshDuringWork(p.screen, p.mouse);
        }
        return characterOf(p.nextKey());
    });
    ASSERT_TRUE(t.waitForText(workLine(kLines)));
    t.settle(100ms);
    expectLastWorkLines(t, kLines);
    const std::string printed = printedText(t.output());
    size_t linesSent = 0;
    for (size_t at = printed.find("line "); at != std::string::npos; at = printed.find("line ", at + 1)) ++linesSent;
    EXPECT_LT(linesSent, static_cast<size_t>(kLines / 2)) << "a frame went out for each line";

    t.send(" ");
    ASSERT_TRUE(t.waitForText(workLine(2 * kLines)));
    t.settle(100ms);
    expectLastWorkLines(t, 2 * kLines);
    t.send("q");
    EXPECT_EQ(t.waitForExit(), 'q');
    expectRestored(t);
}

// A stop from outside (Ctrl-Z is a key here) gives the terminal back while
// stopped; on going on, the session takes it again and draws it all anew.
TEST(TerminalSession, AStopGivesTheTerminalBackAndTheScreenIsDrawnAgainAfter) {
    PtyTerminal t = start([](Program& p) {
        put(p.screen, 1, 1, "running", 0x07);
        return characterOf(p.nextKey());
    });
    ASSERT_TRUE(t.waitForText("running"));
    t.settle(50ms);
    const size_t before = t.outputSize();
    t.signal(SIGTSTP);
    ASSERT_TRUE(t.waitUntil([&] { return t.output().find("\x1b[?1049l", before) != std::string::npos; }))
        << "the terminal was not given back";
    const size_t left = t.output().find("\x1b[?1049l", before);
    // A continue sent with the stop still pending would cancel it.
    t.signal(SIGCONT);
    ASSERT_TRUE(t.waitUntil([&] { return printedText(t.output().substr(left)).find("running") != std::string::npos; }))
        << "the screen was not drawn again";
    EXPECT_NE(t.output().find("\x1b[?1049h", left), std::string::npos) << "the terminal was not taken again";
    EXPECT_TRUE(t.privateMode(1049));
    EXPECT_TRUE(t.privateMode(1003));
    EXPECT_FALSE(t.lineModesRestored()) << "raw mode was not set again";
    t.send("k");
    EXPECT_EQ(t.waitForExit(), 'k');
    expectRestored(t);
}

TEST(TerminalSession, RingsTheBell) {
    PtyTerminal t = start([](Program& p) {
        p.session.ringBell();
        put(p.screen, 1, 1, "rang", 0x07);
        return characterOf(p.nextKey());
    });
    ASSERT_TRUE(t.waitForText("rang"));
    EXPECT_EQ(t.bells(), 1);
    t.send("q");
    EXPECT_EQ(t.waitForExit(), 'q');
}

TEST(TerminalSession, FatalSignalsRestoreTheTerminalAndStillEndTheProgram) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        PtyTerminal t = start([](Program& p) {
            put(p.screen, 1, 1, "running", 0x07);
            for (;;) p.nextKey();
            return 0;
        });
        ASSERT_TRUE(t.waitForText("running")) << sig;
        t.signal(sig);
        EXPECT_EQ(t.waitForExit(), 128 + sig) << sig;
        expectRestored(t);
    }
}

// The fault signals chain to whatever handled them before: the default
// action, or a sanitizer's report; either way the program ends.
TEST(TerminalSession, FaultSignalsRestoreTheTerminal) {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE}) {
        PtyTerminal t = start([](Program& p) {
            put(p.screen, 1, 1, "running", 0x07);
            for (;;) p.nextKey();
            return 0;
        });
        ASSERT_TRUE(t.waitForText("running")) << sig;
        t.signal(sig);
        const std::optional<int> status = t.waitForExit();
        ASSERT_TRUE(status.has_value()) << sig;
        EXPECT_NE(*status, 0) << sig;
        expectRestored(t);
    }
}

TEST(TerminalSession, AbortRestoresTheTerminal) {
    PtyTerminal t = start([](Program& p) {
        put(p.screen, 1, 1, "running", 0x07);
        p.nextKey();
        std::abort();
        return 0;
    });
    ASSERT_TRUE(t.waitForText("running"));
    t.send("a");
    EXPECT_EQ(t.waitForExit(), 128 + SIGABRT);
    expectRestored(t);
}

TEST(TerminalSession, RefusesWhenStandardInputIsNoTerminal) {
    PtyTerminal t([] {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        return openTerminalSession("session-test") ? 0 : kNoSession;
    });
    EXPECT_TRUE(t.waitForText("session-test: standard input and output must be a terminal"));
    EXPECT_EQ(t.waitForExit(), kNoSession);
}

// A terminal that cannot show the menu is refused with the reason before
// anything is drawn.
struct RefusedTerminal {
    const char* name;
    const char* term;  // as given to the environment
    const char* message;
};

void PrintTo(const RefusedTerminal& c, std::ostream* out) { *out << c.term; }

class RefusedTerminals : public ::testing::TestWithParam<RefusedTerminal> {};

TEST_P(RefusedTerminals, SayWhyAndDrawNothing) {
    const RefusedTerminal& c = GetParam();
    PtyTerminal t = start([](Program&) { return 0; }, {c.term});
    EXPECT_TRUE(t.waitForText(std::string("session-test: ") + c.message)) << t.screenText();
    EXPECT_EQ(t.waitForExit(), kNoSession);
    // Neither the alternate screen nor anything else: the message alone.
    EXPECT_EQ(t.output().find('\x1b'), std::string::npos) << t.output();
    expectRestored(t);
}

INSTANTIATE_TEST_SUITE_P(
    Terminfo, RefusedTerminals,
    ::testing::Values(
        RefusedTerminal{"Unknown", "TERM=no-such-terminal",
                        "the terminal type TERM=no-such-terminal is not known to terminfo"},
        RefusedTerminal{"Dumb", "TERM=dumb", "the terminal (TERM=dumb) cannot place the cursor"},
        RefusedTerminal{"Empty", "TERM=", "TERM is not set"}, RefusedTerminal{"Unset", "TERM", "TERM is not set"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qlb::e2e
