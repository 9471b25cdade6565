// The archiver command lines of the launch, run through the interpreter onto
// the real archiver stand-ins and the project's test archives.
#include "platform/interpreter/archiver_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "platform/doubles/test_devices.h"
#include "platform/dos/dos_names.h"
#include "support/test_support.h"

namespace qlb {
namespace {

const std::string kTestData = QLB_TESTDATA_DIR;

class ArchiverCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char buffer[PATH_MAX];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        startDirectory_ = buffer;
    }
    void TearDown() override { ASSERT_EQ(chdir(startDirectory_.c_str()), 0); }

    int run(std::string_view line) { return runCommand(pc, line); }

    void copyIn(const std::string& testDataFile, const std::string& name) {
        std::filesystem::copy_file(kTestData + "/" + testDataFile, home.file(name));
        // The test data is read-only, which an archiver would refuse to update.
        std::filesystem::permissions(home.file(name), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }

    // Host names upper-cased and sorted: the stand-ins choose the case.
    std::vector<std::string> namesIn(const std::string& subdir) const {
        std::vector<std::string> names;
        for (const std::string& name : home.list(subdir)) names.push_back(toUpperAscii(name));
        std::sort(names.begin(), names.end());
        return names;
    }

    bool screenShows(std::string_view text) const {
        for (int row = 1; row <= kScreenRows; ++row) {
            if (pc.console.screen.rowText(row).find(text) != std::string::npos) return true;
        }
        return false;
    }

    test::TempDir home;
    RecordingDisplay display;
    ScriptedInput input;
    CountingSpeaker speaker;
    Platform pc{display, input, speaker, DosLayer(home.path())};

private:
    std::string startDirectory_;
};

TEST_F(ArchiverCommandsTest, LhaExtractsIntoTheCurrentDirectoryFromARootPath) {
    copyIn("lzh/archives/lha213/lh5.lzh", "GAME.LZH");
    run("md __kq__");
    run("cd __kq__");
    // At a drive's root the launcher composes "C:\" + "\" + the name.
    EXPECT_EQ(run("lha e  C:\\\\GAME"), 0);
    EXPECT_EQ(namesIn("__kq__"), std::vector<std::string>{"GPL-2"});
    EXPECT_EQ(std::filesystem::file_size(home.file("__kq__/" + home.list("__kq__").front())), 18092u);
}

TEST_F(ArchiverCommandsTest, LhaAddPacksTheCurrentDirectoryBack) {
    copyIn("lzh/archives/lha213/lh5.lzh", "GAME.LZH");
    run("md __kq__");
    run("cd __kq__");
    run("lha e  C:\\\\GAME");
    home.write("__kq__/SAVE.DAT", "progress");
    home.write("__kq__/.hidden", "not for DOS");
    EXPECT_EQ(run("lha a C:\\\\GAME *.*"), 0);

    run("cd..");
    run("md CHECK");
    run("cd CHECK");
    EXPECT_EQ(run("lha e C:\\GAME.LZH"), 0);
    EXPECT_EQ(namesIn("CHECK"), (std::vector<std::string>{"GPL-2", "SAVE.DAT"}));
}

TEST_F(ArchiverCommandsTest, AnArchiveIsNeverAddedToItself) {
    home.write("a.txt", "alpha");
    home.write("b.txt", "beta");
    EXPECT_EQ(run("lha a NEW *.*"), 0);
    EXPECT_TRUE(home.exists("NEW.lzh"));  // a new archive takes the name as given
    EXPECT_EQ(run("lha a NEW *.*"), 0);   // NEW.LZH itself matches *.* now
    run("md OUT");
    run("cd OUT");
    EXPECT_EQ(run("lha e ..\\NEW"), 0);
    EXPECT_EQ(namesIn("OUT"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

TEST_F(ArchiverCommandsTest, PkunzipPutsTheFilesIntoTheTarget) {
    copyIn("zip/commons-compress/bla.zip", "GAME.ZIP");
    run("md __kq__");
    EXPECT_EQ(run("pkunzip GAME C:\\\\__kq__"), 0);
    EXPECT_EQ(namesIn("__kq__"), (std::vector<std::string>{"TEST1.XML", "TEST2.XML"}));
    EXPECT_EQ(namesIn(""), (std::vector<std::string>{"GAME.ZIP", "__KQ__"}));  // nothing landed at home
}

TEST_F(ArchiverCommandsTest, PkzipWithoutFilesTakesEveryPlainFile) {
    copyIn("zip/commons-compress/bla.zip", "GAME.ZIP");
    run("md __kq__");
    run("pkunzip GAME C:\\__kq__");
    run("cd __kq__");
    home.write("__kq__/SAVE.DAT", "progress");
    home.write("__kq__/sub/deep.txt", "not a plain file of this directory");
    EXPECT_EQ(run("pkzip C:\\\\GAME"), 0);

    run("cd..");
    run("md CHECK");
    EXPECT_EQ(run("pkunzip game.zip check"), 0);
    EXPECT_EQ(namesIn("CHECK"), (std::vector<std::string>{"SAVE.DAT", "TEST1.XML", "TEST2.XML"}));
}

TEST_F(ArchiverCommandsTest, FailuresAreReportedOnTheConsole) {
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"lha e C:\\MISSING", "Archive not found: C:\\MISSING.lzh"},
        {"pkunzip MISSING", "Archive not found: MISSING.zip"},
        {"lha", "Usage: lha"},
        {"lha q GAME", "Usage: lha"},
        {"pkzip", "Usage: pkzip"},
        {"lha a NEW C:\\*.*", "Only files of the current directory"},
        {"pkzip EMPTY", "No files to add"},
        {"lha a TOOLONGNAME *.*", "Cannot create archive"},
    };
    for (const Case& c : cases) {
        clearScreen(pc.console);
        moveCursor(pc.console, 1, 1);
        EXPECT_EQ(run(c.line), 1) << c.line;
        EXPECT_TRUE(screenShows(c.message)) << c.line << " -> " << pc.console.screen.rowText(1);
    }
    copyIn("zip/commons-compress/bla.zip", "GAME.ZIP");
    EXPECT_EQ(run("pkunzip GAME NOWHERE"), 1);
    EXPECT_TRUE(screenShows("Target directory not found: NOWHERE"));
    EXPECT_EQ(namesIn(""), std::vector<std::string>{"GAME.ZIP"});
}

TEST(ArchiverNamesTest, DefaultExtensions) {
    EXPECT_EQ(withDefaultExtension("C:\\GAMES\\GAME", "lzh"), "C:\\GAMES\\GAME.lzh");
    EXPECT_EQ(withDefaultExtension("GAME.ARC", "lzh"), "GAME.ARC");
    EXPECT_EQ(withDefaultExtension("C:\\DIR.X\\GAME", "zip"), "C:\\DIR.X\\GAME.zip");
}

}  // namespace
}  // namespace qlb
