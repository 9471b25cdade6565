// The end-to-end harness proven on programs whose behaviour is known (the
// shell and stty), so that a failing launcher test points at the launcher.
#include "e2e/pty_terminal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "support/test_support.h"

namespace qlb::e2e {
namespace {

PtyProgram shell(const std::string& script, std::vector<std::string> env = {}, std::string cwd = {}) {
    return PtyProgram{{"/bin/sh", "-c", script}, std::move(cwd), std::move(env)};
}

TEST(PtyTerminal, ReadsTextGlyphsColoursAndCursor) {
    PtyTerminal t(shell(
        "printf '\\033[2J\\033[3;5Hhello \\033[31mred \\033[1;34mbold \\033[0;94mbright\\033[m "
        "\\342\\226\\222\\033[10;20H'; read x"));
    ASSERT_TRUE(t.waitForText("bright"));
    EXPECT_EQ(t.rowText(3).substr(4, 25), "hello red bold bright \u2592");
    EXPECT_EQ(t.rowText(3).size(), 80u + 2);  // 80 cells, one of them three bytes long
    EXPECT_EQ(t.foreground(5, 3), 7);         // default colours: light grey on black
    EXPECT_EQ(t.background(5, 3), 0);
    EXPECT_EQ(t.foreground(11, 3), 4);   // ANSI red is PC colour 4
    EXPECT_EQ(t.foreground(15, 3), 9);   // bold ANSI blue is light blue
    EXPECT_EQ(t.foreground(20, 3), 9);   // ANSI 12 (bright blue) as well
    EXPECT_EQ(t.glyph(27, 3), U'\u2592');
    EXPECT_EQ(t.cursorRow(), 10);
    EXPECT_EQ(t.cursorColumn(), 20);
    t.send("\r");
    EXPECT_EQ(t.waitForExit(), 0);
}

TEST(PtyTerminal, BackgroundColoursMapBack) {
    PtyTerminal t(shell("printf '\\033[44;33mA\\033[46mB\\033[41mC\\033[m'; read x"));
    ASSERT_TRUE(t.waitForText("ABC"));
    EXPECT_EQ(t.background(1, 1), 1);  // ANSI 4 (blue) is PC 1
    EXPECT_EQ(t.foreground(1, 1), 6);  // ANSI 3 (yellow, dark) is PC 6, brown
    EXPECT_EQ(t.background(2, 1), 3);  // cyan keeps its number
    EXPECT_EQ(t.background(3, 1), 4);
    t.send("\r");
    EXPECT_EQ(t.waitForExit(), 0);
}

TEST(PtyTerminal, InputReachesTheProgramAndExitStatusComesBack) {
    PtyTerminal t(shell("read line; echo \"got:$line\"; exit 3"));
    t.send("abc\r");
    EXPECT_TRUE(t.waitForText("got:abc"));
    EXPECT_EQ(t.waitForExit(), 3);
}

TEST(PtyTerminal, MouseReportsArriveAsSgrBytes) {
    PtyTerminal t(shell("stty -icanon -echo min 1; echo ready; head -c 20 | od -An -tx1 | tr -d '\\n'"));
    ASSERT_TRUE(t.waitForText("ready"));
    t.click(26, 9);
    EXPECT_TRUE(t.waitForText(" 1b 5b 3c 30 3b 32 36 3b 39 4d 1b 5b 3c 30 3b 32 36 3b 39 6d")) << t.screenText();
    EXPECT_EQ(t.waitForExit(), 0);
}

TEST(PtyTerminal, EnvironmentWorkingDirectoryAndSize) {
    test::TempDir dir;
    PtyTerminal t(shell("echo \"[$(pwd -P)] [$TERM] [$LANG] [$FOO] [${LC_ALL-unset}]\"; stty size",
                        {"FOO=bar baz"}, dir.path()));
    const std::string where = std::filesystem::canonical(dir.path()).string();
    EXPECT_TRUE(t.waitForText("[" + where + "] [xterm-256color] [C.UTF-8] [bar baz] [unset]"))
        << t.screenText();
    EXPECT_TRUE(t.waitForText("25 80"));
    EXPECT_EQ(t.waitForExit(), 0);
}

TEST(PtyTerminal, TestSettingsOverrideTheDefaults) {
    PtyTerminal t(shell("echo \"[$TERM] [$LANG]\"", {"TERM=xterm", "LANG=C"}));
    EXPECT_TRUE(t.waitForText("[xterm] [C]"));
    EXPECT_EQ(t.waitForExit(), 0);
}

TEST(PtyTerminal, FollowsPrivateModesAcrossReads) {
    // The sequence for 1049 arrives in two pieces.
    PtyTerminal t(shell(
        "printf '\\033[?10'; sleep 0.2; printf '49h\\033[?1003;1006h\\033[?25lon'; read x; "
        "printf '\\033[?1006l\\033[?1003l\\033[?1049l\\033[?25hoff'; read y"));
    ASSERT_TRUE(t.waitForText("on"));
    EXPECT_TRUE(t.privateMode(1049));
    EXPECT_TRUE(t.privateMode(1003));
    EXPECT_TRUE(t.privateMode(1006));
    EXPECT_FALSE(t.privateMode(1000));
    EXPECT_EQ(t.modesNotRestored(), "?1049 still on; ?1003 still on; ?1006 still on; cursor hidden; ");
    t.send("\r");
    ASSERT_TRUE(t.waitForText("off"));
    EXPECT_EQ(t.modesNotRestored(), "");
    t.send("\r");
    EXPECT_EQ(t.waitForExit(), 0);
}

TEST(PtyTerminal, SeesLineModesLeftRaw) {
    {
        PtyTerminal t(shell("stty raw -echo"));
        EXPECT_EQ(t.waitForExit(), 0);
        EXPECT_FALSE(t.lineModesRestored());
    }
    {
        PtyTerminal t(shell("stty raw -echo; stty sane"));
        EXPECT_EQ(t.waitForExit(), 0);
        EXPECT_TRUE(t.lineModesRestored());
    }
}

TEST(PtyTerminal, ResizeReachesTheProgram) {
    PtyTerminal t(shell("trap 'stty size' WINCH; echo ready; while :; do sleep 0.05; done"));
    ASSERT_TRUE(t.waitForText("ready"));
    t.resize(30, 100);
    EXPECT_TRUE(t.waitForText("30 100"));
}

TEST(PtyTerminal, CountsBells) {
    PtyTerminal t(shell("printf 'a\\a\\ab'; read x"));
    ASSERT_TRUE(t.waitForText("ab"));
    EXPECT_EQ(t.bells(), 2);
}

TEST(PtyTerminal, WaitsEndWithoutSuccessWhenNothingHappens) {
    PtyTerminal t(shell("echo something; sleep 30"));
    EXPECT_FALSE(t.waitForText("never shown", 300ms));
    EXPECT_EQ(t.waitForExit(300ms), std::nullopt);
    // The destructor ends the program.
}

TEST(PtyTerminal, ReportsTheSignalThatEndedTheProgram) {
    PtyTerminal t(shell("echo up; sleep 30"));
    ASSERT_TRUE(t.waitForText("up"));
    t.signal(SIGTERM);
    EXPECT_EQ(t.waitForExit(), 128 + SIGTERM);
}

TEST(PtyTerminal, LastOutputBeforeExitIsRead) {
    PtyTerminal t(shell("printf 'last words'"));
    EXPECT_EQ(t.waitForExit(), 0);
    EXPECT_NE(t.screenText().find("last words"), std::string::npos);
}

TEST(PtyTerminal, RunsAFunctionAsTheProgram) {
    PtyTerminal t([] {
        const char* value = std::getenv("QLB_PROBE");
        std::printf("probe=%s\n", value ? value : "none");
        std::fflush(stdout);
        return 7;
    }, {"QLB_PROBE=42"});
    EXPECT_TRUE(t.waitForText("probe=42"));
    EXPECT_EQ(t.waitForExit(), 7);
}

}  // namespace
}  // namespace qlb::e2e
