// The archiver command lines of the launch, run through the interpreter onto
// the real archiver stand-ins and the project's test archives.
#include "platform/interpreter/archiver_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/command_test_support.h"
#include "platform/dos/dos_names.h"
#include "support/test_support.h"

namespace qlb {
namespace {

const std::string kTestData = QLB_TESTDATA_DIR;

class ArchiverCommandsTest : public test::CommandFixture {
protected:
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

// The launch's add without a file list packs every plain file of the
// current directory back, and the files of a folder the program made (the
// archive has none) with their paths; not a file hidden from DOS.
TEST_F(ArchiverCommandsTest, AnAddPacksThePlainFilesOfTheCurrentDirectoryBack) {
    const struct {
        std::string testArchive;
        std::string archive;
        std::vector<std::string> extract;  // into __kq__, and go there
        std::string add;
        std::vector<std::string> check;  // from the root: extract it again into CHECK
        std::vector<std::string> names;
    } cases[] = {
        {"lzh/archives/lha213/lh5.lzh", "GAME.LZH", {"md __kq__", "cd __kq__", "lha e  C:\\\\GAME"},
         "lha a C:\\\\GAME *.*", {"md CHECK", "cd CHECK", "lha e C:\\GAME.LZH"}, {"GPL-2", "SAVE.DAT", "SUB"}},
        {"zip/commons-compress/bla.zip", "GAME.ZIP", {"md __kq__", "pkunzip GAME C:\\__kq__", "cd __kq__"},
         "pkzip C:\\\\GAME", {"md CHECK", "pkunzip game.zip check"}, {"SAVE.DAT", "SUB", "TEST1.XML", "TEST2.XML"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        copyIn(c.testArchive, c.archive);
        for (const std::string& line : c.extract) ASSERT_EQ(run(line), 0) << line;
        home.write("__kq__/SAVE.DAT", "progress");
        home.write("__kq__/.hidden", "not for DOS");
        home.write("__kq__/sub/deep.txt", "in a folder the program made");
        EXPECT_EQ(run(c.add), 0);

        ASSERT_EQ(run("cd\\"), 0);
        for (const std::string& line : c.check) EXPECT_EQ(run(line), 0) << line;
        EXPECT_EQ(namesIn("CHECK"), c.names);
        EXPECT_EQ(home.read("CHECK/sub/deep.txt"), "in a folder the program made");
        ASSERT_EQ(run("cd\\"), 0);
        std::filesystem::remove_all(home.file("__kq__"));
        std::filesystem::remove_all(home.file("CHECK"));
    }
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

// A run that left nothing to pack: the add says so, makes no archive and
// does not fail.
TEST_F(ArchiverCommandsTest, NothingToAddIsNoFailure) {
    run("md __kq__");
    run("cd __kq__");
    home.write("__kq__/.hidden", "not for DOS");
    for (const char* line : {"lha a C:\\NEW *.*", "pkzip C:\\NEW", "pkzip C:\\NEW *.SAV"}) {
        clearScreen(pc.console);
        moveCursor(pc.console, 1, 1);
        EXPECT_EQ(run(line), 0) << line;
        EXPECT_TRUE(screenShows("No files to add")) << line << " -> " << pc.console.screen.rowText(1);
        EXPECT_EQ(namesIn(""), std::vector<std::string>{"__KQ__"}) << line;
    }
    EXPECT_TRUE(pc.heldFiles.empty());
}

// The commands tell the platform what the archive holds: each file the
// extraction wrote and each file the add packed, by its host path.
TEST_F(ArchiverCommandsTest, TheCommandsRecordWhatTheArchiveHolds) {
    for (const bool lha : {true, false}) {
        SCOPED_TRACE(lha ? "lha" : "pkzip");
        pc.heldFiles.clear();
        home.write("made/GAME.EXE", "the program");
        ASSERT_EQ(run("cd\\made"), 0);
        ASSERT_EQ(run(lha ? "lha a C:\\GAME *.*" : "pkzip C:\\GAME"), 0);
        ASSERT_EQ(run("cd\\"), 0);
        EXPECT_TRUE(pc.heldFiles.holds(home.file("made/GAME.EXE")));
        pc.heldFiles.clear();
        const std::vector<std::string> extract =
            lha ? std::vector<std::string>{"md __kq__", "cd __kq__", "lha e  C:\\GAME"}
                : std::vector<std::string>{"md __kq__", "pkunzip GAME C:\\__kq__", "cd __kq__"};
        for (const std::string& line : extract) ASSERT_EQ(run(line), 0) << line;
        EXPECT_TRUE(pc.heldFiles.holds(home.file("__kq__/GAME.EXE")));
        home.write("__kq__/SAVES/SLOT1.SAV", "saved");
        ASSERT_EQ(run(lha ? "lha a C:\\GAME *.*" : "pkzip C:\\GAME"), 0);
        EXPECT_TRUE(pc.heldFiles.holds(home.file("__kq__/SAVES/SLOT1.SAV")));
        ASSERT_EQ(run("cd\\"), 0);
        std::filesystem::remove_all(home.file("__kq__"));
        std::filesystem::remove_all(home.file("made"));
    }
}

TEST(ArchiverNamesTest, DefaultExtensions) {
    EXPECT_EQ(withDefaultExtension("C:\\GAMES\\GAME", "lzh"), "C:\\GAMES\\GAME.lzh");
    EXPECT_EQ(withDefaultExtension("GAME.ARC", "lzh"), "GAME.ARC");
    EXPECT_EQ(withDefaultExtension("C:\\DIR.X\\GAME", "zip"), "C:\\DIR.X\\GAME.zip");
}

}  // namespace
}  // namespace qlb
