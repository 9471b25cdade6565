// The Revise menu on the real programs: a menu built from the keyboard in a
// folder that holds one archive.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "e2e/launch_steps.h"
#include "e2e/pty_terminal.h"
#include "platform/archivers/archivers.h"
#include "support/test_support.h"

namespace qlb::e2e {
namespace {

using test::TempDir;

struct ReviseCase {
    const char* program;
    const char* archive;
    const char* menuFile;
    bool lha;
};

void PrintTo(const ReviseCase& c, std::ostream* out) { *out << c.program << " " << c.archive; }

class ReviseE2E : public ::testing::TestWithParam<ReviseCase> {};

TEST_P(ReviseE2E, FirstEntryAddedByAutofindWithFourYes) {
    const ReviseCase& c = GetParam();
    TempDir dir;
    TempDir source;
    source.write("GAME.EXE", "MZ not really a program");
    auto quiet = [](std::string_view) {};
    ASSERT_EQ(c.lha ? lhaAdd(dir.file(c.archive), source.path(), {"GAME.EXE"}, quiet)
                    : zipAdd(dir.file(c.archive), source.path(), {"GAME.EXE"}, quiet),
              0);
    PtyTerminal t(PtyProgram{{std::string(QLB_BINARY_DIR) + "/" + c.program, "s"}, dir.path(),
                             {"QLB_DOSBOX=none"}});
    ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
    t.send("R");
    ASSERT_NO_FATAL_FAILURE(addThroughAutofind(t, "GAME.EXE"));
    ASSERT_TRUE(t.waitUntil([&] { return dir.exists(c.menuFile); })) << t.screenText();
    ASSERT_TRUE(t.waitUntil([&] { return t.rowText(8).find("A  GAME") != std::string::npos; }))
        << t.screenText();
    EXPECT_EQ(dir.read(c.menuFile), "1\r\nx\r\nGAME\r\ngame.exe\r\n");
    t.send("\x1b");
    t.send("\x1b");
    EXPECT_EQ(t.waitForExit(), 1) << t.screenText();
}

// AUTOFIND of an archive without a DOS program: a "#!" script, and an ELF
// file, each offered and stored as the entry's program.
TEST_P(ReviseE2E, AutofindOffersAHostProgram) {
    const ReviseCase& c = GetParam();
    const std::string elf = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(9, '\0');
    const struct {
        const char* member;
        std::string data;
        const char* offered;
    } cases[] = {{"race.sh", "#!/bin/sh\necho go\n", "RACE.SH"}, {"racer", elf, "RACER"}};
    for (const auto& program : cases) {
        TempDir dir;
        TempDir source;
        source.write("README.TXT", "read me");
        source.write(program.member, program.data);
        auto quiet = [](std::string_view) {};
        const std::vector<std::string> members = {"README.TXT", program.member};
        ASSERT_EQ(c.lha ? lhaAdd(dir.file(c.archive), source.path(), members, quiet)
                        : zipAdd(dir.file(c.archive), source.path(), members, quiet),
                  0);
        PtyTerminal t(PtyProgram{{std::string(QLB_BINARY_DIR) + "/" + c.program, "s"}, dir.path(),
                                 {"QLB_DOSBOX=none"}});
        ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
        t.send("R");
        ASSERT_NO_FATAL_FAILURE(addThroughAutofind(t, program.offered));
        ASSERT_TRUE(t.waitUntil([&] { return dir.exists(c.menuFile); })) << t.screenText();
        EXPECT_EQ(dir.read(c.menuFile), std::string("1\r\nx\r\nGAME\r\n") + program.member + "\r\n");
        t.send("\x1b");
        t.send("\x1b");
        EXPECT_EQ(t.waitForExit(), 1) << t.screenText();
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ReviseE2E,
                         ::testing::Values(ReviseCase{"zipqlb", "GAME.ZIP", "ZIPQLB.LUP", false},
                                           ReviseCase{"lhaqlb", "GAME.LZH", "LHAQLB.LUP", true}),
                         [](const auto& info) { return std::string(info.param.program); });

}  // namespace
}  // namespace qlb::e2e
