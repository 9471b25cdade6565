// The Revise menu of the real programs in a pseudo-terminal: from a folder
// holding one archive, the first entry is made from the keyboard alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/pty_terminal.h"
#include "platform/archivers/archivers.h"
#include "support/test_support.h"

namespace qlb::e2e {
namespace {

using test::TempDir;

struct BuildCase {
    const char* program;
    const char* archive;
    const char* menuFile;
    bool lha;
};

class ReviseE2E : public ::testing::TestWithParam<BuildCase> {};

TEST_P(ReviseE2E, AutofindBuildsTheFirstEntryFromFourAnswers) {
    const BuildCase& c = GetParam();
    TempDir dir;
    TempDir source;
    source.write("GAME.EXE", "MZ a program as the archive holds it");
    auto quiet = [](std::string_view) {};
    const std::string archive = dir.file(c.archive);
    ASSERT_EQ(c.lha ? lhaAdd(archive, source.path(), {"GAME.EXE"}, quiet)
                    : zipAdd(archive, source.path(), {"GAME.EXE"}, quiet),
              0);

    PtyTerminal t(PtyProgram{{std::string(QLB_BINARY_DIR) + "/" + c.program, "s"}, dir.path(), {"QLB_DOSBOX=none"}});
    ASSERT_TRUE(t.waitForText("Please Enter Your Selection:")) << t.screenText();
    t.send("R");
    ASSERT_TRUE(t.waitForText("Add A File!  Are you sure? ( Y/N ) Y")) << t.screenText();
    t.send("Y");
    ASSERT_TRUE(t.waitForText("file name? ( Y/N ) Y")) << t.screenText();
    t.send("Y");
    ASSERT_TRUE(t.waitForText(std::string(c.archive) + " found!")) << t.screenText();
    ASSERT_TRUE(t.waitForText("Install this file on the menu? ( Y/N ) Y")) << t.screenText();
    t.send("Y");
    ASSERT_TRUE(t.waitForText("GAME.EXE found! Use this file? ( Y/N ) Y")) << t.screenText();
    t.send("Y");
    ASSERT_TRUE(t.waitForText("PRESS - [A]dd [B]ack [C]hange [D]elete")) << t.screenText();
    EXPECT_EQ(dir.read(c.menuFile), "1\r\nx\r\nGAME\r\ngame.exe\r\n");
    EXPECT_NE(t.rowText(8).find("A  GAME"), std::string::npos) << t.rowText(8);

    t.send("B");
    ASSERT_TRUE(t.waitForText("Please Enter Your Selection:")) << t.screenText();
    EXPECT_NE(t.rowText(8).find("A  GAME"), std::string::npos) << t.rowText(8);
    t.send("q");
    EXPECT_EQ(t.waitForExit(), 1);
    EXPECT_EQ(t.modesNotRestored(), "");
}

INSTANTIATE_TEST_SUITE_P(Builds, ReviseE2E,
                         ::testing::Values(BuildCase{"zipqlb", "GAME.ZIP", "ZIPQLB.LUP", false},
                                           BuildCase{"lhaqlb", "GAME.LZH", "LHAQLB.LUP", true}),
                         [](const auto& info) { return std::string(info.param.program); });

}  // namespace
}  // namespace qlb::e2e
