/*
 * Checks how a file is replaced by way of a temporary one beside it, from naming the temporary to
 * giving the new file the old one's mode and owner. The name ties the first tests together:
 * createTemporaryBeside puts the process id into it, temporaryFileOwner reads it back, and
 * removeLeftoverTemporaries is expected to delete only where that process has ended. The other
 * tests cover link chains, the read-only rule and signals held back meanwhile. They use real
 * files, processes and signals, so the signal test has to restore the handler it changes.
 */
#include "platform/dos/file_replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <csignal>
#include <filesystem>

#include "platform/archiver_test_support.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::TempDir;

// A process id that no process has: a child that has ended and been reaped.
pid_t endedProcess() {
    pid_t pid = fork();
    // _exit skips the exit handlers and stdio buffers copied from the test process, which exit
    // would run and flush a second time.
    if (pid == 0) _exit(0);
    int status = 0;
    // Until it is waited for, an ended child remains a zombie and its id still counts as existing.
    waitpid(pid, &status, 0);
    return pid;
}

struct OwnerCase {
    const char* entry;
    const char* target;
    std::optional<pid_t> owner;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OwnerCase.
void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.entry << " for " << c.target; }

TEST(FileReplacementTest, TemporaryNamesSayWhichFileAndProcessTheyBelongTo) {
    // The accepted form is a dot, the target's name, ".qlb-", a decimal process id, "-" and six
    // letters or digits, optionally followed by a dot and six more. The refused names mostly miss
    // it by one detail: "aB3xY" has five characters, "aB3xY9Z" seven, and 99999999999 does not fit
    // a 32-bit pid_t.
    const OwnerCase cases[] = {
        {".GAME.ZIP.qlb-1234-aB3xY9", "GAME.ZIP", 1234},
        {".GAME.ZIP.qlb-1234-aB3xY9.q1W2e3", "GAME.ZIP", 1234},  // libzip's work file beside ours
        {".Host Long.zip.qlb-7-000000", "Host Long.zip", 7},
        {".GAME.ZIP.qlb-1234-aB3xY9", "game.zip", std::nullopt},  // another file's
        {".GAME.ZIP.qlb-1234-aB3xY9", "GAME.LZH", std::nullopt},
        {"GAME.ZIP.qlb-1234-aB3xY9", "GAME.ZIP", std::nullopt},   // not hidden: not ours
        {".GAME.ZIP.Xa81Qz", "GAME.ZIP", std::nullopt},            // no process named
        {".GAME.ZIP.qlb--aB3xY9", "GAME.ZIP", std::nullopt},
        {".GAME.ZIP.qlb-12a4-aB3xY9", "GAME.ZIP", std::nullopt},
        {".GAME.ZIP.qlb-0-aB3xY9", "GAME.ZIP", std::nullopt},
        {".GAME.ZIP.qlb-99999999999-aB3xY9", "GAME.ZIP", std::nullopt},
        {".GAME.ZIP.qlb-1234-aB3xY", "GAME.ZIP", std::nullopt},
        {".GAME.ZIP.qlb-1234-aB3xY9Z", "GAME.ZIP", std::nullopt},
        {".GAME.ZIP.qlb-1234-aB3x.9", "GAME.ZIP", std::nullopt},
        {".GAME.ZIP.qlb-1234-aB3xY9.bak", "GAME.ZIP", std::nullopt},
        {".GAME.ZIP.qlb-1234-aB3xY9.q1W2e3.r", "GAME.ZIP", std::nullopt},
    };
    for (const OwnerCase& c : cases) {
        EXPECT_EQ(temporaryFileOwner(c.entry, c.target), c.owner) << ::testing::PrintToString(c);
    }
}

TEST(FileReplacementTest, ATemporaryFileIsHiddenBesideItsFileAndNamesThisProcess) {
    TempDir dir;
    DosResult<TemporaryFile> made = createTemporaryBeside(dir.file("GAME.ZIP"));
    ASSERT_TRUE(made.ok());
    std::string name = std::filesystem::path(made.value.path).filename().string();
    EXPECT_EQ(std::filesystem::path(made.value.path).parent_path(), dir.path());
    // An empty optional never equals a plain value, so an unrecognised name fails here too.
    EXPECT_EQ(temporaryFileOwner(name, "GAME.ZIP"), getpid()) << name;
    EXPECT_EQ(test::statOf(made.value.path).st_mode & 0777, 0600u);  // nobody reads it half-written

    // A very long name still fits the host's limit for one component.
    const std::string longName(250, 'n');
    // In full, the name would take at least 1 + 250 + 5 + 1 + 1 + 6 = 264 characters, above the
    // usual limit of 255. It has to be shortened, and temporaryFileOwner must still match it
    // against the full name.
    DosResult<TemporaryFile> beside = createTemporaryBeside(dir.file(longName));
    ASSERT_TRUE(beside.ok());
    EXPECT_EQ(temporaryFileOwner(std::filesystem::path(beside.value.path).filename().string(), longName),
              getpid());
}

TEST(FileReplacementTest, OnlyLeftoversOfEndedRunsAreRemoved) {
    TempDir dir;
    const std::string ended = std::to_string(endedProcess());
    const std::string running = std::to_string(getpid());
    const std::vector<std::string> removed = {
        ".GAME.ZIP.qlb-" + ended + "-aB3xY9",
        ".GAME.ZIP.qlb-" + ended + "-aB3xY9.Q1w2E3",
    };
    const std::vector<std::string> kept = {
        ".GAME.ZIP.qlb-" + running + "-aB3xY9",  // a write still going on
        ".GAME.ZIP.qlb-1-aB3xY9",                // init runs, whoever it is
        ".OTHER.ZIP.qlb-" + ended + "-aB3xY9",   // another archive's
        ".GAME.ZIP.Xa81Qz",                      // not named as ours
        ".GAME.ZIP.qlb-" + ended + "-keep01.txt",
        "GAME.ZIP",
    };
    for (const std::string& name : removed) dir.write(name, "half");
    for (const std::string& name : kept) dir.write(name, "keep");
    // Named as ours but no plain file: left alone.
    const std::string asDirectory = ".GAME.ZIP.qlb-" + ended + "-dir001";
    const std::string asLink = ".GAME.ZIP.qlb-" + ended + "-lnk001";
    // "dir001" and "lnk001" have six characters, so both names pass as leftovers of an ended
    // process and only the file type can spare them.
    ASSERT_EQ(mkdir(dir.file(asDirectory).c_str(), 0755), 0);
    // The link leads to GAME.ZIP, a plain file, so a check that followed links would take it for a
    // leftover.
    std::filesystem::create_symlink("GAME.ZIP", dir.file(asLink));

    removeLeftoverTemporaries(dir.file("GAME.ZIP"));
    for (const std::string& name : removed) EXPECT_FALSE(dir.exists(name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(dir.exists(name)) << name;
    EXPECT_TRUE(dir.exists(asDirectory));
    EXPECT_TRUE(dir.exists(asLink));
}

TEST(FileReplacementTest, LinksAreFollowedToTheFileTheyName) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("store/deep"));
    dir.write("store/deep/GAME.ZIP", "zip");
    // A relative target counts from the directory of its link: GAME.ZIP leads to store/middle.zip,
    // whose "deep/GAME.ZIP" then means store/deep/GAME.ZIP.
    std::filesystem::create_symlink("deep/GAME.ZIP", dir.file("store/middle.zip"));
    std::filesystem::create_symlink("store/middle.zip", dir.file("GAME.ZIP"));
    std::filesystem::create_symlink(dir.file("store/deep/GAME.ZIP"), dir.file("ABS.ZIP"));
    std::filesystem::create_symlink("store/MISSING.ZIP", dir.file("DANGLING.ZIP"));
    std::filesystem::create_symlink("LOOP2", dir.file("LOOP1"));
    std::filesystem::create_symlink("LOOP1", dir.file("LOOP2"));

    EXPECT_EQ(finalLinkTarget(dir.file("GAME.ZIP")).value, dir.file("store/deep/GAME.ZIP"));
    EXPECT_EQ(finalLinkTarget(dir.file("ABS.ZIP")).value, dir.file("store/deep/GAME.ZIP"));
    EXPECT_EQ(finalLinkTarget(dir.file("store/deep/GAME.ZIP")).value, dir.file("store/deep/GAME.ZIP"));
    EXPECT_EQ(finalLinkTarget(dir.file("NEW.ZIP")).value, dir.file("NEW.ZIP"));
    // A dangling link yields the missing file it names, not the link's own path.
    EXPECT_EQ(finalLinkTarget(dir.file("DANGLING.ZIP")).value, dir.file("store/MISSING.ZIP"));
    EXPECT_EQ(finalLinkTarget(dir.file("LOOP1")).error, DosError::accessDenied);
}

TEST(FileReplacementTest, ReadOnlyIsTheOwnersWriteBitEvenForRoot) {
    TempDir dir;
    dir.write("A", "a");
    // In 0464 the group may write but the owner's bit 0200 is clear, so the file counts as
    // read-only.
    struct Case {
        mode_t mode;
        bool readOnly;
    } cases[] = {{0644, false}, {0600, false}, {0444, true}, {0400, true}, {0464, true}, {0000, true}};
    for (const Case& c : cases) {
        ASSERT_EQ(chmod(dir.file("A").c_str(), c.mode), 0);
        DosResult<std::optional<ExistingFile>> file = inspectExistingFile(dir.file("A"));
        ASSERT_TRUE(file.ok() && file.value);
        EXPECT_EQ(file.value->readOnly, c.readOnly) << std::oct << c.mode;
        EXPECT_EQ(file.value->mode, c.mode);
    }
    EXPECT_FALSE(inspectExistingFile(dir.file("MISSING")).value.has_value());
    EXPECT_EQ(inspectExistingFile(dir.path()).error, DosError::accessDenied);
}

// A signal handler may write this type, and volatile makes the test read it afresh.
volatile sig_atomic_t termsSeen = 0;

TEST(FileReplacementTest, HeldSignalsArriveWhenTheHoldEnds) {
    struct sigaction counting {}, before {};
    counting.sa_handler = [](int) { termsSeen = termsSeen + 1; };
    sigemptyset(&counting.sa_mask);
    // The handler must be in place before the raise, since SIGTERM by default ends the process.
    sigaction(SIGTERM, &counting, &before);
    termsSeen = 0;
    {
        HeldSignals outer;
        {
            HeldSignals inner;
            raise(SIGTERM);
            EXPECT_EQ(termsSeen, 0);
        }
        EXPECT_EQ(termsSeen, 0) << "an inner hold must not let go of the outer one's signals";
        // The hold passes to moved, whose destructor at the end of this block lets the pending
        // signal through.
        HeldSignals moved(std::move(outer));
        outer.release();  // the moved-from hold holds nothing
        EXPECT_EQ(termsSeen, 0);
    }
    EXPECT_EQ(termsSeen, 1);
    sigaction(SIGTERM, &before, nullptr);
}

TEST(FileReplacementTest, ANewFileTakesOverModeAndOwner) {
    TempDir dir;
    dir.write("OLD", "old");
    dir.write("NEW", "new");
    const bool root = geteuid() == 0;
    // Only root may give a file of another group the set-group-id bit.
    const mode_t mode = root ? 02750 : 0750;
    if (root) {
        ASSERT_EQ(chown(dir.file("OLD").c_str(), 1234, 5678), 0);
    }
    // The mode is set after chown because a change of owner can clear the set-group-id bit.
    ASSERT_EQ(chmod(dir.file("OLD").c_str(), mode), 0);
    DosResult<std::optional<ExistingFile>> old = inspectExistingFile(dir.file("OLD"));
    ASSERT_TRUE(old.ok() && old.value);
    int fd = open(dir.file("NEW").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(takeOverAttributes(fd, old.value), DosError::none);
    close(fd);
    struct stat st = test::statOf(dir.file("NEW"));
    // The mask 07777 keeps the set-group-id bit in the comparison; 0777 would drop it.
    EXPECT_EQ(st.st_mode & 07777, mode);  // a set-group-id bit survives the change of owner
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
}

}  // namespace
}  // namespace qlb
