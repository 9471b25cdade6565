// How an add replaces the archive file, the same for lha a and pkzip: a
// link stays a link, a file with other hard links or without write
// permission is left as it was, mode and owner carry over, no temporary
// file outlives the write, a killed run's included, and the old archive
// stays behind as the one previous generation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/common/archive_replacement.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/common/previous_generation.h"
#include "support/fault_injection.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::Said;
using test::TempDir;
namespace faults = test::faults;

struct LhaReplacementBuild : test::LhaArchiver {
    static constexpr const char* kArchive = "GAME.LZH";
    static std::vector<std::vector<std::string>> checks(const std::string& archive) {
        return {{"lhasa", "t", archive}, {"7z", "t", archive}, {"bsdtar", "-tf", archive}};
    }
};

struct ZipReplacementBuild : test::ZipArchiver {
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
    // Nothing but what the test made: no temporary file beside the link or
    // its target, nor in their folders of previous generations.
    void expectNoTemporaryFiles() const {
        for (std::string sub : {"", "store"}) {
            for (const std::string& name : dir_.list(sub)) {
                if (name == ".qlb-previous") {
                    for (const std::string& kept : dir_.list(sub + (sub.empty() ? "" : "/") + name)) {
                        EXPECT_NE(kept.front(), '.') << "left behind: " << sub << "/.qlb-previous/" << kept;
                    }
                    continue;
                }
                EXPECT_NE(name.front(), '.') << "left behind: " << sub << "/" << name;
            }
        }
    }
    std::string previousOf(const std::string& folder = "") const {
        return dir_.file(folder + ".qlb-previous/" + Build::kArchive);
    }
    // SAVE.DAT with `text` packed into the archive at `path`.
    int addSave(const std::string& path, const std::string& text) {
        dir_.write("src/SAVE.DAT", text);
        said_ = Said();
        return Build::add(path, dir_.file("src"), {"GAME.EXE", "SAVE.DAT"}, said_.out());
    }

    TempDir dir_;
    Said said_;
};

using ReplacementBuilds = ::testing::Types<LhaReplacementBuild, ZipReplacementBuild>;
TYPED_TEST_SUITE(ArchiveReplacementTest, ReplacementBuilds, test::LabelNames);

TYPED_TEST(ArchiveReplacementTest, ASymlinkedArchiveStaysALinkAndItsTargetGetsTheSave) {
    this->makeArchive(this->stored());
    const std::string before = test::fileBytes(this->stored());
    const std::string link = std::string("store/") + TypeParam::kArchive;
    std::filesystem::create_symlink(link, this->named());

    ASSERT_EQ(this->addChangedSave(this->named()), 0) << this->said_.all();
    ASSERT_TRUE(std::filesystem::is_symlink(this->named()));
    EXPECT_EQ(std::filesystem::read_symlink(this->named()), link);
    EXPECT_EQ(this->savedIn(this->stored()), "second save, longer than the first");
    // The previous generation lies beside the file itself, not the link.
    EXPECT_EQ(test::fileBytes(this->previousOf("store/")), before);
    EXPECT_FALSE(this->dir_.exists(".qlb-previous"));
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
    // Killed between the link and the rename: one more name of the archive,
    // which must neither block the write nor become a previous generation.
    std::filesystem::create_directory(this->dir_.file(".qlb-previous"));
    const std::string staged = ".qlb-previous/" + leftover;
    ASSERT_EQ(link(this->named().c_str(), this->dir_.file(staged).c_str()), 0);
    const std::string stagedRunning = ".qlb-previous/" + running;
    this->dir_.write(stagedRunning, "half");
    const std::string before = test::fileBytes(this->named());

    ASSERT_EQ(this->addChangedSave(this->named()), 0) << this->said_.all();
    EXPECT_FALSE(this->dir_.exists(leftover));
    EXPECT_FALSE(this->dir_.exists(libzipLeftover));
    EXPECT_TRUE(this->dir_.exists(running));
    EXPECT_TRUE(this->dir_.exists(foreign));
    EXPECT_FALSE(this->dir_.exists(staged));
    EXPECT_TRUE(this->dir_.exists(stagedRunning));
    EXPECT_EQ(test::fileBytes(this->previousOf()), before);
    EXPECT_EQ(test::statOf(this->previousOf()).st_nlink, 1u);
}

// The old archive itself, linked (not copied) into .qlb-previous/ under its
// own name; each Rezip replaces the one before.
TYPED_TEST(ArchiveReplacementTest, EachRezipKeepsTheArchiveAsItWasAsThePreviousGeneration) {
    this->makeArchive(this->named());
    std::vector<std::string> versions{test::fileBytes(this->named())};
    std::vector<ino_t> inodes{test::statOf(this->named()).st_ino};
    for (const char* save : {"second save", "third save, the longest of them"}) {
        SCOPED_TRACE(save);
        ASSERT_EQ(this->addSave(this->named(), save), 0) << this->said_.all();
        EXPECT_EQ(this->savedIn(this->named()), save);
        EXPECT_TRUE(test::fileBytes(this->previousOf()) == versions.back()) << "not the archive as it was";
        EXPECT_EQ(test::statOf(this->previousOf()).st_ino, inodes.back()) << "a copy, not the old file";
        EXPECT_EQ(test::statOf(this->named()).st_nlink, 1u);
        EXPECT_EQ(this->dir_.list(".qlb-previous"), std::vector<std::string>{TypeParam::kArchive});
        versions.push_back(test::fileBytes(this->named()));
        inodes.push_back(test::statOf(this->named()).st_ino);
    }
    // Nothing to write, nothing replaced.
    ASSERT_EQ(this->addSave(this->named(), "third save, the longest of them"), 0) << this->said_.all();
    EXPECT_TRUE(test::fileBytes(this->previousOf()) == versions[1]);
    this->expectNoTemporaryFiles();
}

// A Rezip that fails, before the rename or at the sync of the folder after
// it, leaves the earlier previous generation as it was.
struct ReplacementFault {
    const char* name;
    faults::Fault (*fault)(const std::string& dir);
};
TYPED_TEST(ArchiveReplacementTest, AFailedRezipLeavesThePreviousGenerationAsItWas) {
    const ReplacementFault cases[] = {
        {"a write of the new archive",
         [](const std::string&) { return faults::Fault{faults::anyWrite, ".qlb-", faults::Effect::fail, ENOSPC}; }},
        {"the sync of the new archive",
         [](const std::string&) { return faults::Fault{faults::anySync, ".qlb-", faults::Effect::fail, EIO}; }},
        {"the sync of the archive's folder",
         [](const std::string& dir) {
             faults::Fault f{faults::fsync, dir, faults::Effect::fail, EIO};
             f.wholePath = true;
             return f;
         }},
    };
    for (const ReplacementFault& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(this->dir_.file(".qlb-previous"));
        std::filesystem::remove(this->named());
        this->makeArchive(this->named());
        const std::string first = test::fileBytes(this->named());
        ASSERT_EQ(this->addSave(this->named(), "second save"), 0) << this->said_.all();
        {
            faults::Armed armed(c.fault(this->dir_.path()));
            EXPECT_NE(this->addSave(this->named(), "third save, which fails"), 0) << this->said_.all();
            EXPECT_GT(faults::fired(), 0);
        }
        EXPECT_TRUE(test::fileBytes(this->previousOf()) == first) << "the previous generation changed";
        this->expectNoTemporaryFiles();
    }
}

TYPED_TEST(ArchiveReplacementTest, KeepPreviousZeroKeepsNone) {
    ASSERT_EQ(setenv("QLB_KEEP_PREVIOUS", "0", 1), 0);
    this->makeArchive(this->named());
    const int first = this->addSave(this->named(), "second save");
    const bool keptFirst = this->dir_.exists(".qlb-previous");
    unsetenv("QLB_KEEP_PREVIOUS");
    ASSERT_EQ(first, 0) << this->said_.all();
    EXPECT_FALSE(keptFirst);
    // An earlier previous generation is left alone too.
    const std::string second = test::fileBytes(this->named());
    ASSERT_EQ(this->addSave(this->named(), "third save"), 0) << this->said_.all();
    ASSERT_EQ(setenv("QLB_KEEP_PREVIOUS", "0", 1), 0);
    const int fourth = this->addSave(this->named(), "fourth save");
    unsetenv("QLB_KEEP_PREVIOUS");
    ASSERT_EQ(fourth, 0) << this->said_.all();
    EXPECT_TRUE(test::fileBytes(this->previousOf()) == second);
    EXPECT_EQ(this->savedIn(this->named()), "fourth save");
}

// A .qlb-previous that is a link is never followed: whoever planted it
// would choose where old archives go.
TYPED_TEST(ArchiveReplacementTest, APreviousFolderThatIsALinkIsNotUsed) {
    this->makeArchive(this->named());
    std::filesystem::create_directory(this->dir_.file("elsewhere"));
    std::filesystem::create_directory_symlink("elsewhere", this->dir_.file(".qlb-previous"));
    ASSERT_EQ(this->addChangedSave(this->named()), 0) << this->said_.all();
    EXPECT_TRUE(this->said_.any(std::string("no previous version of ") + TypeParam::kArchive + " kept"))
        << this->said_.all();
    EXPECT_EQ(this->dir_.list("elsewhere"), std::vector<std::string>{});
    EXPECT_EQ(this->savedIn(this->named()), "second save, longer than the first");
}

// On another file system: a tmpfs for the whole folder (links work there
// too), and a tmpfs for .qlb-previous alone, where no link can reach and a
// small archive is copied, with its date.
TYPED_TEST(ArchiveReplacementTest, OnAnotherFileSystem) {
    if (mount("tmpfs", this->dir_.path().c_str(), "tmpfs", 0, "size=8m") != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } home{this->dir_.path()};
    std::filesystem::create_directories(this->dir_.file("src"));
    this->dir_.write("src/GAME.EXE", "the program");
    this->dir_.write("src/SAVE.DAT", "first save");
    this->makeArchive(this->named());
    std::string before = test::fileBytes(this->named());
    ASSERT_EQ(this->addSave(this->named(), "second save"), 0) << this->said_.all();
    EXPECT_TRUE(test::fileBytes(this->previousOf()) == before);

    std::filesystem::remove_all(this->dir_.file(".qlb-previous"));
    std::filesystem::create_directory(this->dir_.file(".qlb-previous"));
    ASSERT_EQ(mount("tmpfs", this->dir_.file(".qlb-previous").c_str(), "tmpfs", 0, "size=1m"), 0);
    Unmount previous{this->dir_.file(".qlb-previous")};
    before = test::fileBytes(this->named());
    const struct stat old = test::statOf(this->named());
    ASSERT_EQ(this->addSave(this->named(), "third save"), 0) << this->said_.all();
    EXPECT_TRUE(test::fileBytes(this->previousOf()) == before);
    const struct stat kept = test::statOf(this->previousOf());
    EXPECT_EQ(kept.st_mtim.tv_sec, old.st_mtim.tv_sec);
    EXPECT_EQ(kept.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
    EXPECT_EQ(kept.st_mode & 07777, old.st_mode & 07777);
    EXPECT_EQ(this->savedIn(this->named()), "third save");
    this->expectNoTemporaryFiles();
}

// An archive of 64 MiB or more that cannot be linked is not copied: the
// Rezip goes on without a previous generation, and says so once.
TEST(PreviousGeneration, ALargeArchiveThatCannotBeLinkedIsNotCopied) {
    TempDir dir;
    const std::string archive = dir.file("BIG.ZIP");
    {
        test::writeBytes(archive, "old");
        ASSERT_EQ(truncate(archive.c_str(), kLargestPreviousCopy_bytes), 0);  // sparse: no room taken
    }
    std::filesystem::create_directory(dir.file(".qlb-previous"));
    if (mount("tmpfs", dir.file(".qlb-previous").c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    ArchiveReplacement::Began began = ArchiveReplacement::begin(archive);
    ASSERT_TRUE(began.replacement) << began.problem;
    ArchiveReplacement& replacement = *began.replacement;
    ASSERT_EQ(write(replacement.fd(), "new", 3), 3);
    EXPECT_EQ(replacement.finishWriting(), DosError::none);
    const DosError committed = replacement.commit();
    const std::vector<std::string> kept = dir.list(".qlb-previous");
    umount2(dir.file(".qlb-previous").c_str(), MNT_DETACH);
    EXPECT_EQ(committed, DosError::none);
    EXPECT_EQ(dir.read("BIG.ZIP"), "new");
    EXPECT_EQ(kept, std::vector<std::string>{});
    EXPECT_NE(replacement.previousNotice().find("no previous version of BIG.ZIP kept"), std::string::npos)
        << replacement.previousNotice();
    EXPECT_NE(replacement.previousNotice().find("too large to copy"), std::string::npos);
}

}  // namespace
}  // namespace qlb
