#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos/dos_layer.h"
#include "support/failing_fsync.h"
#include "support/test_support.h"

namespace qlb {
namespace {

struct ReadCase {
    const char* name;
    std::string content;
    int limit;
    std::vector<std::string> lines;
};

std::vector<std::string> readAll(TextFileReader& reader, int limit) {
    std::vector<std::string> lines;
    std::string line;
    // Bounded: a reader that never ends fails the test instead of hanging it.
    for (int i = 0; i < 100 && reader.readLine(line, limit); ++i) lines.push_back(line);
    return lines;
}

TEST(TextFileReaderTest, DosLineConventions) {
    const ReadCase cases[] = {
        {"CR LF becomes LF", "a\r\nb\r\n", 80, {"a\n", "b\n"}},
        {"last line without an end", "a\r\nb", 80, {"a\n", "b"}},
        {"every CR is dropped", "a\rb\r\n", 80, {"ab\n"}},
        {"Ctrl-Z ends the file", std::string("abc\x1a" "def\r\n"), 80, {"abc"}},
        {"Ctrl-Z first", std::string("\x1a" "xyz"), 80, {}},
        {"empty lines", "\r\n\r\n", 80, {"\n", "\n"}},
        {"empty file", "", 80, {}},
        {"only CRs", "\r\r\r", 80, {}},
        // limit n takes at most n - 1 characters; the rest comes next time.
        {"a line longer than the limit", "abcdef\r\n", 4, {"abc", "def", "\n"}},
        {"exactly the limit", "abc\r\n", 5, {"abc\n"}},
        {"a CR at the cut is not counted", "ab\r\ncd\r\n", 3, {"ab", "\n", "cd", "\n"}},
    };
    for (const ReadCase& c : cases) {
        TextFileReader reader(c.content);
        EXPECT_EQ(readAll(reader, c.limit), c.lines) << c.name;
    }
}

TEST(TextFileReaderTest, AtTheEndNothingIsStored) {
    TextFileReader reader("one\r\n");
    std::string line;
    ASSERT_TRUE(reader.readLine(line, 80));
    line = "kept";
    EXPECT_FALSE(reader.readLine(line, 80));
    EXPECT_FALSE(reader.readLine(line, 80));
    EXPECT_EQ(line, "kept");
}

TEST(TextFileReaderTest, ALimitWithoutRoomForACharacterReadsNothing) {
    TextFileReader reader("abc");
    std::string line = "kept";
    EXPECT_FALSE(reader.readLine(line, 1));
    EXPECT_FALSE(reader.readLine(line, 0));
    EXPECT_EQ(line, "kept");
    EXPECT_TRUE(reader.readLine(line, 80));  // nothing was consumed
    EXPECT_EQ(line, "abc");
}

class DosFilesTest : public ::testing::Test {
protected:
    test::TempDir home;
    DosLayer dos{home.path()};
};

TEST_F(DosFilesTest, OpenTextFileByItsDosName) {
    home.write("zipqlb.lup", "2\r\nx\r\n\x1a");
    auto file = openTextFile(dos, "ZIPQLB.LUP");
    ASSERT_TRUE(file.ok());
    TextFileReader reader = std::move(file.value);
    EXPECT_EQ(readAll(reader, 80), (std::vector<std::string>{"2\n", "x\n"}));
}

TEST_F(DosFilesTest, OpenTextFileRefusesWhatIsNoFile) {
    EXPECT_EQ(openTextFile(dos, "MISSING.LUP").error, DosError::fileNotFound);
    ASSERT_EQ(mkdir(home.file("dir").c_str(), 0755), 0);
    EXPECT_EQ(openTextFile(dos, "DIR").error, DosError::accessDenied);
    // A FIFO would block an ordinary open until a writer came.
    ASSERT_EQ(mkfifo(home.file("fifo").c_str(), 0644), 0);
    EXPECT_EQ(openTextFile(dos, "FIFO").error, DosError::accessDenied);
}

TEST_F(DosFilesTest, ReplaceWritesCrLfAndLeavesNoTemporaryFile) {
    ASSERT_EQ(replaceTextFile(dos, "New.Lup", "3\nx\n").outcome, ReplacedFile::durable);
    EXPECT_EQ(home.list(), std::vector<std::string>{"New.Lup"});
    EXPECT_EQ(home.read("New.Lup"), "3\r\nx\r\n");

    // The same DOS name replaces the entry, keeping its host name and mode.
    ASSERT_EQ(chmod(home.file("New.Lup").c_str(), 0640), 0);
    ASSERT_EQ(replaceTextFile(dos, "NEW.LUP", "4\n").outcome, ReplacedFile::durable);
    EXPECT_EQ(home.list(), std::vector<std::string>{"New.Lup"});
    EXPECT_EQ(home.read("New.Lup"), "4\r\n");
    struct stat st {};
    ASSERT_EQ(stat(home.file("New.Lup").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A menu file kept elsewhere and linked in stays linked: the new file goes
// beside the link's target, and takes over its mode and owner.
TEST_F(DosFilesTest, ReplacingALinkedMenuFileWritesTheFileTheLinkNames) {
    ASSERT_EQ(mkdir(home.file("store").c_str(), 0755), 0);
    home.write("store/ZIPQLB.LUP", "OLD\r\n");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(home.file("store/ZIPQLB.LUP").c_str(), 1234, 5678), 0);
    }
    ASSERT_EQ(chmod(home.file("store/ZIPQLB.LUP").c_str(), 0640), 0);
    ASSERT_EQ(symlink("store/ZIPQLB.LUP", home.file("ZIPQLB.LUP").c_str()), 0);

    ASSERT_EQ(replaceTextFile(dos, "ZIPQLB.LUP", "NEW\n").outcome, ReplacedFile::durable);
    struct stat link {};
    ASSERT_EQ(lstat(home.file("ZIPQLB.LUP").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(home.read("store/ZIPQLB.LUP"), "NEW\r\n");
    struct stat st {};
    ASSERT_EQ(stat(home.file("store/ZIPQLB.LUP").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    EXPECT_EQ(home.list(), (std::vector<std::string>{"ZIPQLB.LUP", "store"}));
    EXPECT_EQ(home.list("store"), std::vector<std::string>{"ZIPQLB.LUP"});
}

TEST_F(DosFilesTest, ReplaceRefusesDirectoriesAndMissingPaths) {
    ASSERT_EQ(mkdir(home.file("dir").c_str(), 0755), 0);
    EXPECT_EQ(replaceTextFile(dos, "DIR", "x\n").error, DosError::accessDenied);
    EXPECT_EQ(replaceTextFile(dos, "NOWHERE\\X.LUP", "x\n").error, DosError::pathNotFound);
    EXPECT_EQ(home.list(), std::vector<std::string>{"dir"});
}

// A write that fails halfway: the file-size limit stops it, which even root
// cannot pass (permissions would not stop root). Run in a child, because the
// limit and the ignored SIGXFSZ are process-wide.
TEST_F(DosFilesTest, AFailedReplaceLeavesTheOldFileWhole) {
    const std::string old = "OLD CONTENT\r\n";
    home.write("menu.lup", old);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);  // as the launcher does
        struct rlimit limit {100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        TextFileReplacement r = replaceTextFile(dos, "MENU.LUP", std::string(1000, 'x') + "\n");
        _exit(r.outcome == ReplacedFile::oldKept ? static_cast<int>(r.error) : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of a signal";
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(DosError::diskFull));
    EXPECT_EQ(home.read("menu.lup"), old);
    EXPECT_EQ(home.list(), std::vector<std::string>{"menu.lup"});
}

TEST_F(DosFilesTest, ADirectoryRefusingNewFilesLeavesTheOldFileWhole) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only directory anyway";
    home.write("menu.lup", "OLD\r\n");
    ASSERT_EQ(chmod(home.path().c_str(), 0555), 0);
    EXPECT_EQ(replaceTextFile(dos, "MENU.LUP", "NEW\n").error, DosError::accessDenied);
    chmod(home.path().c_str(), 0755);
    EXPECT_EQ(home.read("menu.lup"), "OLD\r\n");
    EXPECT_EQ(home.list(), std::vector<std::string>{"menu.lup"});
}

// A sync that fails before the rename keeps the old file; one that fails
// after it cannot, and says the new file may not survive a crash.
TEST_F(DosFilesTest, AFailedSyncIsNeverASilentSuccess) {
    struct Case {
        const char* what;
        std::string failing;
        bool prefix;
        ReplacedFile outcome;
        std::string content;
    };
    const Case cases[] = {
        {"the new file's sync", home.file(".menu.lup.qlb-"), true, ReplacedFile::oldKept, "OLD\r\n"},
        {"the folder's sync", home.path(), false, ReplacedFile::notDurable, "NEW\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        home.write("menu.lup", "OLD\r\n");
        test::FailingFsync failing(c.failing, c.prefix);
        const TextFileReplacement r = replaceTextFile(dos, "MENU.LUP", "NEW\n");
        EXPECT_EQ(failing.failures(), 1);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.error, DosError::writeFault);
        EXPECT_EQ(home.read("menu.lup"), c.content);
        EXPECT_EQ(home.list(), std::vector<std::string>{"menu.lup"});
    }
}

TEST_F(DosFilesTest, CopiesKeptBesideAFileAreNumberedAndNeverOverwritten) {
    home.write("Menu.Lup", "FIRST\r\n");
    EXPECT_EQ(freeCopyPath(dos, "MENU.LUP", ".bad").value, home.file("Menu.Lup.bad"));
    auto first = keepCopyBeside(dos, "MENU.LUP", ".bad");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value, home.file("Menu.Lup.bad"));
    home.write("Menu.Lup", "SECOND\r\n");  // rewritten in place: the copy stays as it was
    EXPECT_EQ(freeCopyPath(dos, "MENU.LUP", ".bad").value, home.file("Menu.Lup.bad1"));
    auto second = keepCopyBeside(dos, "MENU.LUP", ".bad");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value, home.file("Menu.Lup.bad1"));
    EXPECT_EQ(home.read("Menu.Lup.bad"), "FIRST\r\n");
    EXPECT_EQ(home.read("Menu.Lup.bad1"), "SECOND\r\n");
    // A name taken by something else (here a dangling link) is passed over too.
    ASSERT_EQ(symlink("nowhere", home.file("Menu.Lup.bad2").c_str()), 0);
    auto third = keepCopyBeside(dos, "MENU.LUP", ".bad");
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(third.value, home.file("Menu.Lup.bad3"));
    EXPECT_EQ(home.read("Menu.Lup.bad3"), "SECOND\r\n");
    EXPECT_EQ(keepCopyBeside(dos, "NONE.LUP", ".bad").error, DosError::fileNotFound);
}

// The copy of a linked file holds the file's bytes, not the link, so that
// replacing the file the link names cannot take the copy with it.
TEST_F(DosFilesTest, TheCopyOfALinkedFileHoldsItsBytes) {
    ASSERT_EQ(mkdir(home.file("store").c_str(), 0755), 0);
    home.write("store/menu.lup", "OLD\r\n");
    ASSERT_EQ(symlink("store/menu.lup", home.file("ZIPQLB.LUP").c_str()), 0);
    auto kept = keepCopyBeside(dos, "ZIPQLB.LUP", ".bad");
    ASSERT_TRUE(kept.ok());
    ASSERT_EQ(replaceTextFile(dos, "ZIPQLB.LUP", "NEW\n").outcome, ReplacedFile::durable);
    struct stat st {};
    ASSERT_EQ(lstat(kept.value.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(home.read("ZIPQLB.LUP.bad"), "OLD\r\n");
    EXPECT_EQ(home.read("store/menu.lup"), "NEW\r\n");
}

// A copy whose name may not survive a crash is no copy, and says so.
TEST_F(DosFilesTest, AKeptCopyThatCannotBeSyncedFails) {
    home.write("menu.lup", "OLD\r\n");
    test::FailingFsync failing(home.path());
    EXPECT_EQ(keepCopyBeside(dos, "MENU.LUP", ".bad").error, DosError::accessDenied);
    EXPECT_EQ(failing.failures(), 1);
}

TEST_F(DosFilesTest, ByteFileReadsSeeksAndMoves) {
    home.write("game.lzh", "0123456789");
    auto opened = ByteFile::open(dos, "GAME.LZH");
    ASSERT_TRUE(opened.ok());
    ByteFile file = std::move(opened.value);
    EXPECT_FALSE(opened.value.isOpen());
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), 10u);

    char buffer[4];
    EXPECT_EQ(file.read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    ASSERT_TRUE(file.seek(8));
    EXPECT_EQ(file.read(buffer, 4), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(file.read(buffer, 4), 0);

    ByteFile other;
    other = std::move(file);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.read(buffer, 1), -1);
    ASSERT_TRUE(other.seek(0));
    EXPECT_EQ(other.read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], '0');
}

TEST_F(DosFilesTest, ByteFileOfAMissingFile) {
    auto opened = ByteFile::open(dos, "NONE.ZIP");
    EXPECT_EQ(opened.error, DosError::fileNotFound);
    EXPECT_FALSE(opened.value.isOpen());
    EXPECT_FALSE(opened.value.seek(0));
    EXPECT_EQ(opened.value.size(), 0u);
}

}  // namespace
}  // namespace qlb
