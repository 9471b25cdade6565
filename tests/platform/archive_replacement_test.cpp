// How an add replaces the archive file, the same for lha a and pkzip: a
// link stays a link, a file with other hard links or without write
// permission is left as it was, mode and owner carry over, and no temporary
// file outlives the write, a killed run's included.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/archivers.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::Said;
using test::TempDir;

struct LhaBuild : test::LhaArchiver {
    static constexpr const char* kArchive = "GAME.LZH";
    static std::vector<std::vector<std::string>> checks(const std::string& archive) {
        return {{"lhasa", "t", archive}, {"7z", "t", archive}, {"bsdtar", "-tf", archive}};
    }
};

struct ZipBuild : test::ZipArchiver {
    static constexpr const char* kArchive = "GAME.ZIP";
    static std::vector<std::vector<std::string>> checks(const std::string& archive) {
        return {{"unzip", "-tqq", archive}, {"7z", "t", archive}, {"bsdtar", "-tf", archive}};
    }
};

template <typename Build>
class ArchiveReplacementTest : public ::testing::Test {
protected:
    ArchiveReplacementTest() {
        std::filesystem::create_directories(dir_.file("src"));
        std::filesystem::create_directories(dir_.file("store"));
        dir_.write("src/GAME.EXE", "the program");
        dir_.write("src/SAVE.DAT", "first save");
    }

    std::string stored() const { return dir_.file(std::string("store/") + Build::kArchive); }
    std::string named() const { return dir_.file(Build::kArchive); }

    // A first version of the archive at `path`, made by the archiver itself.
    void makeArchive(const std::string& path) {
        Said said;
        ASSERT_EQ(Build::add(path, dir_.file("src"), {"GAME.EXE", "SAVE.DAT"}, said.out()), 0) << said.all();
    }
    int addChangedSave(const std::string& path) {
        dir_.write("src/SAVE.DAT", "second save, longer than the first");
        said_ = Said();
        return Build::add(path, dir_.file("src"), {"GAME.EXE", "SAVE.DAT"}, said_.out());
    }
    std::string savedIn(const std::string& path) const {
        TempDir out;
        Said said;
        EXPECT_EQ(Build::extract(path, out.path(), said.out()), 0) << said.all();
        return out.exists("SAVE.DAT") ? out.read("SAVE.DAT") : "(missing)";
    }
    void expectOtherToolsAccept(const std::string& path) const {
        for (const std::vector<std::string>& check : Build::checks(path)) {
            EXPECT_EQ(test::runProgram(check, dir_.path()), 0) << check.front();
        }
    }
    // Nothing but what the test made: no temporary file beside the link or its target.
    void expectNoTemporaryFiles() const {
        for (const char* sub : {"", "store"}) {
            for (const std::string& name : dir_.list(sub)) {
                EXPECT_NE(name.front(), '.') << "left behind: " << sub << "/" << name;
            }
        }
    }

    TempDir dir_;
    Said said_;
};

using Builds = ::testing::Types<LhaBuild, ZipBuild>;
TYPED_TEST_SUITE(ArchiveReplacementTest, Builds, test::LabelNames);

TYPED_TEST(ArchiveReplacementTest, ASymlinkedArchiveStaysALinkAndItsTargetGetsTheSave) {
    this->makeArchive(this->stored());
    const std::string link = std::string("store/") + TypeParam::kArchive;
    std::filesystem::create_symlink(link, this->named());

    ASSERT_EQ(this->addChangedSave(this->named()), 0) << this->said_.all();
    ASSERT_TRUE(std::filesystem::is_symlink(this->named()));
    EXPECT_EQ(std::filesystem::read_symlink(this->named()), link);
    EXPECT_EQ(this->savedIn(this->stored()), "second save, longer than the first");
    this->expectOtherToolsAccept(this->stored());
    this->expectNoTemporaryFiles();
}

TYPED_TEST(ArchiveReplacementTest, ALinkToAMissingArchiveCreatesItWhereTheLinkPoints) {
    std::filesystem::create_symlink(std::string("store/") + TypeParam::kArchive, this->named());
    this->makeArchive(this->named());
    EXPECT_TRUE(std::filesystem::is_symlink(this->named()));
    EXPECT_EQ(this->savedIn(this->stored()), "first save");
}

TYPED_TEST(ArchiveReplacementTest, AnArchiveWithOtherHardLinksIsLeftAsItWas) {
    this->makeArchive(this->stored());
    ASSERT_EQ(link(this->stored().c_str(), this->named().c_str()), 0);
    const std::string before = test::fileBytes(this->named());

    EXPECT_NE(this->addChangedSave(this->named()), 0);
    EXPECT_TRUE(this->said_.any("has 2 hard links and was not changed")) << this->said_.all();
    EXPECT_EQ(test::fileBytes(this->named()), before);
    struct stat a = test::statOf(this->named()), b = test::statOf(this->stored());
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    this->expectNoTemporaryFiles();
}

// DOS archivers refused to update a read-only archive. Root may write any
// file, so the owner's write bit decides, as the DOS attribute did.
TYPED_TEST(ArchiveReplacementTest, AReadOnlyArchiveIsNotReplaced) {
    for (mode_t mode : {0444, 0555, 0464}) {
        SCOPED_TRACE(mode);
        this->dir_.write("src/SAVE.DAT", "first save");
        std::filesystem::remove(this->named());
        this->makeArchive(this->named());
        ASSERT_EQ(chmod(this->named().c_str(), mode), 0);
        const std::string before = test::fileBytes(this->named());

        // Nothing to write: nothing to refuse.
        Said said;
        EXPECT_EQ(TypeParam::add(this->named(), this->dir_.file("src"), {"GAME.EXE", "SAVE.DAT"}, said.out()), 0)
            << said.all();
        EXPECT_TRUE(said.any("is up to date")) << said.all();

        EXPECT_NE(this->addChangedSave(this->named()), 0);
        EXPECT_TRUE(this->said_.any(std::string(TypeParam::kArchive) + " is read-only and was not changed"))
            << this->said_.all();
        EXPECT_EQ(test::fileBytes(this->named()), before);
        EXPECT_EQ(test::statOf(this->named()).st_mode & 07777, mode);
        this->expectNoTemporaryFiles();
    }
}

// Another user's archive in a folder everyone may write: the rename would
// replace it, but an archiver must not.
TYPED_TEST(ArchiveReplacementTest, AnotherUsersArchiveIsNotReplacedButTheUsersOwnIs) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(chmod(this->dir_.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(this->dir_.file("src").c_str(), 0777), 0);
    this->makeArchive(this->named());  // root's, mode 0644
    const std::string theirs = this->dir_.file(std::string("OWN_") + TypeParam::kArchive);
    this->makeArchive(theirs);
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
    const std::string before = test::fileBytes(this->named());
    this->dir_.write("src/SAVE.DAT", "written by nobody");

    auto addAsNobody = [&](const std::string& archive, const char* expected) {
        pid_t pid = fork();
        if (pid == 0) {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
            Said said;
            int rc = TypeParam::add(archive, this->dir_.file("src"), {"GAME.EXE", "SAVE.DAT"}, said.out());
            _exit(rc == 0 ? 0 : said.any(expected) ? 1 : 2);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(addAsNobody(this->named(), "is read-only and was not changed"), 1);
    EXPECT_EQ(test::fileBytes(this->named()), before);
    EXPECT_EQ(addAsNobody(theirs, ""), 0);
    EXPECT_EQ(this->savedIn(theirs), "written by nobody");
    EXPECT_EQ(test::statOf(theirs).st_uid, kNobody);
    this->expectNoTemporaryFiles();
}

TYPED_TEST(ArchiveReplacementTest, ModeAndOwnerCarryOverToTheNewFile) {
    this->makeArchive(this->named());
    ASSERT_EQ(chmod(this->named().c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(this->named().c_str(), 1234, 5678), 0);
    }
    const ino_t oldInode = test::statOf(this->named()).st_ino;

    ASSERT_EQ(this->addChangedSave(this->named()), 0) << this->said_.all();
    struct stat st = test::statOf(this->named());
    EXPECT_NE(st.st_ino, oldInode) << "the archive was not replaced";
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    this->expectOtherToolsAccept(this->named());
}

// A run killed outright (SIGKILL, a power cut) leaves its temporary file;
// the next write of the same archive takes it away, and nothing else.
TYPED_TEST(ArchiveReplacementTest, TheNextWriteRemovesAKilledRunsTemporaryFileAndNothingElse) {
    this->makeArchive(this->named());
    pid_t killed = fork();
    if (killed == 0) {
        pause();
        _exit(0);
    }
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    const std::string prefix = std::string(".") + TypeParam::kArchive + ".qlb-";
    const std::string leftover = prefix + std::to_string(killed) + "-Ab12Cd";
    const std::string libzipLeftover = leftover + ".zZ9yY8";
    const std::string running = prefix + std::to_string(getpid()) + "-Ab12Cd";
    const std::string foreign = std::string(".") + TypeParam::kArchive + ".swp";
    for (const std::string& name : {leftover, libzipLeftover, running, foreign}) this->dir_.write(name, "half");

    ASSERT_EQ(this->addChangedSave(this->named()), 0) << this->said_.all();
    EXPECT_FALSE(this->dir_.exists(leftover));
    EXPECT_FALSE(this->dir_.exists(libzipLeftover));
    EXPECT_TRUE(this->dir_.exists(running));
    EXPECT_TRUE(this->dir_.exists(foreign));
}

}  // namespace
}  // namespace qlb
