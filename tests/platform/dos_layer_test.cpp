/*
 * Drives a DosLayer against temporary host directories and checks that what a DOS program would
 * see agrees with what lies on disk. Host entries are written first, through the temporary
 * directory or by the layer itself. Searches, path lookups and directory changes then go through
 * DOS names, and the results are compared with host names, aliases and DosError values. The layer
 * holds state between calls, a current drive and a current directory for each drive, so the order
 * of calls within a test matters. The last groups compare free space and memory with the host's
 * own figures, then with figures supplied through useResources.
 */
#include "platform/dos/dos_layer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/dos/dos_names.h"
#include "support/test_support.h"

namespace qlb {
namespace {

// Drive numbers count from A = 0, as driveExists, setCurrentDrive and currentDirectory take them.
// freeSpace counts from 1 and keeps 0 for the current drive, so its callers add one: D is 3 here
// and 4 there.
constexpr int kA = 0, kC = 2, kD = 3, kE = 4, kX = 23;

// Each test gets fresh directories and a fresh layer, with C at home and D at second. The
// directories must be declared before dos, because members are initialised in declaration order
// and dos takes both paths.
class DosLayerTest : public ::testing::Test {
protected:
    test::TempDir home;
    test::TempDir second;
    DosLayer dos{home.path(), {{'D', second.path()}}};

    // The name is a host path below home, with forward slashes, and its parent must exist already.
    // A failed ASSERT here leaves only this helper, so the calling test still runs on.
    void makeDir(const std::string& name) { ASSERT_EQ(mkdir(home.file(name).c_str(), 0755), 0); }
};

TEST_F(DosLayerTest, SearchShowsDosNamesSortedPlainFilesOnly) {
    // The names cover one case each: mixed case, a base over eight letters with an extension over
    // three, two names differing only in case, and a leading dot. The case twins need a host file
    // system that tells case apart.
    for (const char* name : {"Game.exe", "readme.TXT", "LongFileName.text", "a.txt", "A.TXT", ".hidden"}) {
        home.write(name, "x");
    }
    makeDir("sub");
    ASSERT_EQ(mkfifo(home.file("pipe").c_str(), 0644), 0);

    // With no attributes given, the dotted name, the directory and the FIFO all stay out. The
    // order is that of the DOS names, aliases included, not of the host names.
    auto found = dos.findFiles("*.*");
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value, (std::vector<std::string>{"A~BDU.TXT", "A~X74.TXT", "GAME.EXE", "LONG~RXE.TEX",
                                                     "README.TXT"}));

    // The pattern is matched against the DOS name, so a*.* takes both aliases. Only hostName tells
    // which twin is which: a.txt comes first because A~BDU sorts before A~X74.
    auto entries = dos.findEntries("a*.*");
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries.value.size(), 2u);
    EXPECT_EQ(entries.value[0].hostName, "a.txt");  // case twins, each with an alias of its own
    EXPECT_EQ(entries.value[1].hostName, "A.TXT");
}

TEST_F(DosLayerTest, SearchAttributesAddDirectoriesAndHiddenEntries) {
    home.write("file.txt", "x");
    home.write(".secret", "x");
    makeDir("sub");
    // An attribute adds its own kind to the plain files and replaces nothing. Asking for
    // directories does not bring in .secret, and asking for hidden entries does not bring in sub.
    EXPECT_EQ(dos.findFiles("*.*", kAttributeDirectory).value, (std::vector<std::string>{"FILE.TXT", "SUB"}));
    EXPECT_EQ(dos.findFiles("*.*", kAttributeHidden).value, (std::vector<std::string>{"FILE.TXT", "SECR~PMV"}));
}

TEST_F(DosLayerTest, SearchWithWildcardsAndDirectories) {
    makeDir("Games");
    home.write("Games/one.zip", "x");
    home.write("Games/two.ZIP", "x");
    home.write("Games/three.lzh", "x");
    EXPECT_EQ(dos.findFiles("games\\*.zip").value, (std::vector<std::string>{"ONE.ZIP", "TWO.ZIP"}));
    EXPECT_EQ(dos.findFiles("C:\\GAMES\\t*.*").value, (std::vector<std::string>{"THREE.LZH", "TWO.ZIP"}));
    // Three failures are kept apart: the directory exists but nothing matches, the directory is
    // missing, and the drive is not mapped.
    EXPECT_EQ(dos.findFiles("C:\\GAMES\\*.arj").error, DosError::noMoreFiles);
    EXPECT_EQ(dos.findFiles("C:\\NOWHERE\\*.*").error, DosError::pathNotFound);
    EXPECT_EQ(dos.findFiles("E:*.*").error, DosError::invalidDrive);
}

// A visit sees what the search finds, in its order, and ends where the
// visitor says; its error is the search's.
TEST_F(DosLayerTest, AVisitSeesTheSearchInOrderAndStopsWhereTold) {
    makeDir("Games");
    for (const char* name : {"one.zip", "two.ZIP", "three.lzh", "four.zip", ".hidden.zip"}) {
        home.write(std::string("Games/") + name, "x");
    }
    makeDir("Games/more.zip");
    // The folder more.zip and the hidden file match *.zip too, but no attribute asks for them.
    // This list must be right before going on, since two of the cases below are built from it.
    const std::vector<std::string> all = dos.findFiles("games\\*.zip").value;
    ASSERT_EQ(all, (std::vector<std::string>{"FOUR.ZIP", "ONE.ZIP", "TWO.ZIP"}));

    // Three stops exactly on the last entry, while ten is never reached, so the visit ends by
    // running out. Both must give the full list.
    const struct {
        size_t stopAfter;
        std::vector<std::string> seen;
    } cases[] = {{1, {"FOUR.ZIP"}}, {2, {"FOUR.ZIP", "ONE.ZIP"}}, {3, all}, {10, all}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopAfter);
        std::vector<std::string> seen;
        std::vector<std::string> hostNames;
        const DosError error = dos.visitEntries("games\\*.zip", 0, [&](const FoundFile& file) {
            seen.push_back(file.dosName);
            hostNames.push_back(file.hostName);
            // Returning false ends the visit after the current entry. With stopAfter 2, the size
            // is 1 after FOUR.ZIP and the visit goes on; after ONE.ZIP it is 2 and TWO.ZIP is
            // never handed over.
            return seen.size() < c.stopAfter;
        });
        // Stopping early counts as success, just like reaching the end.
        EXPECT_EQ(error, DosError::none);
        EXPECT_EQ(seen, c.seen);
        // This comparison holds only because these host names already fit DOS. A name such as
        // LongFileName.text has an alias that upper-casing does not produce.
        for (size_t i = 0; i < hostNames.size(); ++i) EXPECT_EQ(toUpperAscii(hostNames[i]), seen[i]);
    }

    // With the directory attribute the folder comes in its place, marked.
    std::vector<std::pair<std::string, bool>> withFolders;
    dos.visitEntries("games\\*.zip", kAttributeDirectory, [&](const FoundFile& file) {
        withFolders.emplace_back(file.dosName, file.directory);
        return true;
    });
    EXPECT_EQ(withFolders, (std::vector<std::pair<std::string, bool>>{
                               {"FOUR.ZIP", false}, {"MORE.ZIP", true}, {"ONE.ZIP", false}, {"TWO.ZIP", false}}));

    int calls = 0;
    // The result is true on every call, so this visitor would never stop a visit itself. The
    // counter is shared by the four failing searches below and must still be 0 after them.
    auto count = [&](const FoundFile&) { return ++calls > 0; };
    EXPECT_EQ(dos.visitEntries("games\\*.arj", 0, count), DosError::noMoreFiles);
    EXPECT_EQ(dos.visitEntries("C:\\NOWHERE\\*.*", 0, count), DosError::pathNotFound);
    EXPECT_EQ(dos.visitEntries("E:*.*", 0, count), DosError::invalidDrive);
    EXPECT_EQ(dos.visitEntries("games\\.hidden.zip", 0, count), DosError::noMoreFiles);
    EXPECT_EQ(calls, 0);
}

TEST_F(DosLayerTest, NamesResolveRegardlessOfCaseButOnlyAsDosNames) {
    home.write("Game.exe", "x");
    home.write("LongFileName.text", "x");
    EXPECT_EQ(dos.hostPath("game.EXE").value, home.file("Game.exe"));
    // An alias is matched without regard to case, like a plain name, and leads back to the long
    // host name.
    EXPECT_EQ(dos.hostPath("long~rxe.tex").value, home.file("LongFileName.text"));
    // The host's long name is not what DOS sees.
    EXPECT_EQ(dos.hostPath("LongFileName.text").error, DosError::fileNotFound);
    // A missing directory on the way gives pathNotFound, while a missing last name, as above,
    // gives fileNotFound.
    EXPECT_EQ(dos.hostPath("C:\\nothing\\x").error, DosError::pathNotFound);
}

TEST_F(DosLayerTest, NewEntriesKeepTheNameAsGiven) {
    home.write("Game.exe", "x");
    EXPECT_EQ(dos.hostPathForCreate("New.Txt").value, home.file("New.Txt"));
    EXPECT_EQ(dos.hostPathForCreate("GAME.EXE").value, home.file("Game.exe"));  // existing entry
    // A new entry must have a valid DOS name, because no alias is made up for it: toolongname has
    // eleven letters where eight fit, and the plus sign is refused as well.
    EXPECT_EQ(dos.hostPathForCreate("toolongname.txt").error, DosError::accessDenied);
    EXPECT_EQ(dos.hostPathForCreate("a+b").error, DosError::accessDenied);
    EXPECT_EQ(dos.hostPathForCreate("NOWHERE\\X").error, DosError::pathNotFound);
    // The root and the parent directory leave no last name to create, so they fail as paths rather
    // than as names.
    EXPECT_EQ(dos.hostPathForCreate("C:\\").error, DosError::pathNotFound);
    EXPECT_EQ(dos.hostPathForCreate("..").error, DosError::pathNotFound);

    ASSERT_EQ(dos.makeDirectory("MixCase"), DosError::none);
    EXPECT_EQ(home.list(), (std::vector<std::string>{"Game.exe", "MixCase"}));
    // An existing directory blocks a new one under any spelling of its case. LongerName is refused
    // for its ten letters, although nothing of that name exists.
    EXPECT_EQ(dos.makeDirectory("MIXCASE"), DosError::accessDenied);
    EXPECT_EQ(dos.makeDirectory("LongerName"), DosError::accessDenied);
}

TEST_F(DosLayerTest, DirectoriesChangeAndDotDotStaysAtTheRoot) {
    EXPECT_EQ(dos.currentDirectory(), "C:\\");
    ASSERT_EQ(dos.makeDirectory("__kq__"), DosError::none);
    ASSERT_EQ(dos.changeDirectory("__KQ__"), DosError::none);
    EXPECT_EQ(dos.currentDirectory(), "C:\\__KQ__");
    EXPECT_EQ(dos.currentHostDirectory(), home.file("__kq__"));
    ASSERT_EQ(dos.changeDirectory(".."), DosError::none);
    EXPECT_EQ(dos.currentDirectory(), "C:\\");
    // Going up from the root stays there, so extra steps are dropped without an error. The same
    // holds inside a path: \..\__kq__ ends in the same place as \__kq__.
    ASSERT_EQ(dos.changeDirectory("..\\..\\.."), DosError::none);
    EXPECT_EQ(dos.currentHostDirectory(), home.path());
    ASSERT_EQ(dos.changeDirectory("\\..\\__kq__"), DosError::none);
    EXPECT_EQ(dos.currentHostDirectory(), home.file("__kq__"));
    ASSERT_EQ(dos.changeDirectory("\\"), DosError::none);
    EXPECT_EQ(dos.currentDirectory(), "C:\\");
    EXPECT_EQ(dos.changeDirectory("missing"), DosError::pathNotFound);
    home.write("plain", "x");
    // A plain file is no target for a change of directory and gives the same error as a missing
    // one. The current directory is unchanged after both failures.
    EXPECT_EQ(dos.changeDirectory("plain"), DosError::pathNotFound);
    EXPECT_EQ(dos.currentDirectory(), "C:\\");
}

TEST_F(DosLayerTest, CurrentDirectoryShowsAliases) {
    makeDir("Long Directory Name");
    makeDir("Long Directory Name/inner");
    // Each part of the path is resolved by its own DOS name. The current directory then reads back
    // in aliases, while the host directory keeps the long names.
    ASSERT_EQ(dos.changeDirectory("LONG~RO6\\INNER"), DosError::none);
    EXPECT_EQ(dos.currentDirectory(), "C:\\LONG~RO6\\INNER");
    EXPECT_EQ(dos.currentHostDirectory(), home.file("Long Directory Name/inner"));
}

TEST_F(DosLayerTest, EachDriveKeepsItsOwnDirectory) {
    ASSERT_EQ(dos.makeDirectory("GAMES"), DosError::none);
    ASSERT_EQ(dos.makeDirectory("D:\\WORK"), DosError::none);
    EXPECT_TRUE(second.exists("WORK"));
    ASSERT_EQ(dos.changeDirectory("GAMES"), DosError::none);

    ASSERT_EQ(dos.setCurrentDrive(kD), DosError::none);
    EXPECT_EQ(dos.currentDrive(), kD);
    EXPECT_EQ(dos.currentDirectory(), "D:\\");
    ASSERT_EQ(dos.changeDirectory("work"), DosError::none);
    EXPECT_EQ(dos.currentHostDirectory(), second.file("WORK"));
    // CD with a drive changes that drive's directory only.
    ASSERT_EQ(dos.changeDirectory("C:\\"), DosError::none);
    EXPECT_EQ(dos.currentDrive(), kD);
    EXPECT_EQ(dos.currentDirectory(), "D:\\WORK");
    EXPECT_EQ(dos.currentDirectory(kC), "C:\\");
    // A drive letter without a backslash starts from that drive's own current directory. C was set
    // back to its root just above; had it still been in GAMES, this would look for GAMES inside
    // GAMES.
    ASSERT_EQ(dos.changeDirectory("C:GAMES"), DosError::none);

    ASSERT_EQ(dos.setCurrentDrive(kC), DosError::none);
    EXPECT_EQ(dos.currentDirectory(), "C:\\GAMES");
    EXPECT_EQ(dos.currentDirectory(kD), "D:\\WORK");
    EXPECT_EQ(dos.currentHostDirectory(), home.file("GAMES"));
}

TEST_F(DosLayerTest, UnmappedDrivesDoNotExist) {
    EXPECT_TRUE(dos.driveExists(kC));
    EXPECT_TRUE(dos.driveExists(kD));
    EXPECT_FALSE(dos.driveExists(kA));
    EXPECT_FALSE(dos.driveExists(kE));
    // Valid numbers run from 0 to 25, so -1 and 26 are the nearest values outside and must simply
    // answer false.
    EXPECT_FALSE(dos.driveExists(-1));
    EXPECT_FALSE(dos.driveExists(26));
    EXPECT_EQ(dos.setCurrentDrive(kE), DosError::invalidDrive);
    // A refused change leaves the current drive as it was.
    EXPECT_EQ(dos.currentDrive(), kC);
    EXPECT_EQ(dos.changeDirectory("E:\\"), DosError::invalidDrive);
    EXPECT_EQ(dos.currentDirectory(kE), "");
}

TEST_F(DosLayerTest, CAndXCannotBeMapped) {
    // The entry for C is ignored in favour of the start directory and the one for X is dropped,
    // without spoiling the valid entry beside them.
    DosLayer mapped(home.path(), {{'C', second.path()}, {'X', second.path()}, {'e', second.path()}});
    EXPECT_EQ(mapped.currentHostDirectory(), home.path());
    EXPECT_FALSE(mapped.driveExists(kX));
    EXPECT_TRUE(mapped.driveExists(kE));  // a lower-case letter names the same drive
}

TEST_F(DosLayerTest, DrivesComeFromTheEnvironment) {
    test::TempDir third;
    setenv("QLB_DRIVE_D", second.path().c_str(), 1);
    setenv("QLB_DRIVE_F", "relative", 1);
    setenv("QLB_DRIVE_X", third.path().c_str(), 1);
    ASSERT_EQ(mkdir(home.file("relative").c_str(), 0755), 0);
    DosLayer fromEnv = DosLayer::fromEnvironment(home.path());
    // Environment variables are process-wide, so they are removed before the checks on the result,
    // which could leave the test early. The drives must keep working afterwards, which means their
    // settings are taken during the call above.
    unsetenv("QLB_DRIVE_D");
    unsetenv("QLB_DRIVE_F");
    unsetenv("QLB_DRIVE_X");

    ASSERT_EQ(fromEnv.setCurrentDrive(kD), DosError::none);
    EXPECT_EQ(fromEnv.currentHostDirectory(), second.path());
    // A relative directory is taken from the start directory, once.
    ASSERT_EQ(fromEnv.setCurrentDrive('F' - 'A'), DosError::none);
    EXPECT_EQ(fromEnv.currentHostDirectory(), home.file("relative"));
    EXPECT_FALSE(fromEnv.driveExists(kX));
    EXPECT_FALSE(fromEnv.driveExists(kE));
}

TEST_F(DosLayerTest, ADriveWhoseDirectoryIsGoneDoesNotExist) {
    // Mapping a drive to a missing directory is accepted at construction; the drive then answers
    // like an unmapped one.
    DosLayer mapped(home.path(), {{'D', home.file("gone")}});
    EXPECT_FALSE(mapped.driveExists(kD));
    EXPECT_EQ(mapped.setCurrentDrive(kD), DosError::invalidDrive);
    EXPECT_EQ(mapped.freeSpace(kD + 1).error, DosError::invalidDrive);
}

TEST_F(DosLayerTest, FreeSpaceIsTheHostsIn64Bits) {
    auto current = dos.freeSpace(0);
    ASSERT_TRUE(current.ok());
    struct statvfs fs {};
    ASSERT_EQ(statvfs(home.path().c_str(), &fs), 0);
    // The block count is widened before multiplying, so the product cannot be cut to 32 bits.
    // f_bavail counts the blocks open to ordinary users, not those reserved for root.
    uint64_t expected = uint64_t{fs.f_bavail} * fs.f_frsize;
    EXPECT_GT(current.value.freeBytes, 0u);
    // Other processes write meanwhile; a 32-bit result would be far off.
    EXPECT_NEAR(static_cast<double>(current.value.freeBytes), static_cast<double>(expected), 64.0 * 1024 * 1024);
    // Only a host with 4 GiB or more free can show that the result is not cut short, so smaller
    // disks pass over this check.
    if (expected > UINT32_MAX) {
        EXPECT_GT(current.value.freeBytes, uint64_t{UINT32_MAX});
    }

    EXPECT_TRUE(dos.freeSpace(kD + 1).ok());  // 1 = A, so D is 4
    EXPECT_EQ(dos.freeSpace(kE + 1).error, DosError::invalidDrive);
    EXPECT_EQ(dos.freeSpace(kA + 1).error, DosError::invalidDrive);
}

TEST_F(DosLayerTest, FreeMemoryIsWhatTheHostReportsAvailable) {
    uint64_t available_kB = 0;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    // Each round reads the first word of a line and skips the rest of it. At the wanted key, the
    // next value read is its number, in kB.
    while (meminfo >> key) {
        if (key == "MemAvailable:") {
            meminfo >> available_kB;
            break;
        }
        meminfo.ignore(1 << 10, '\n');
    }
    uint64_t free_bytes = dos.freeMemory();
    EXPECT_GT(free_bytes, 0u);
    // The check for a non-zero result has already run, so hosts without this line still test that
    // much.
    if (available_kB == 0) GTEST_SKIP() << "no MemAvailable on this host";
    // freeMemory stops at the 32-bit maximum, so the expected figure must too: 8388608 kB is
    // 8589934592 bytes and becomes 4294967295. The margin of a quarter allows for memory use
    // changing between the two readings.
    const double expected = std::min(static_cast<double>(available_kB) * 1024, double{UINT32_MAX});
    EXPECT_NEAR(static_cast<double>(free_bytes), expected, expected / 4);
}

// The figures DOS gives of what the host reports: memory in 32 bits, more
// is the most they hold; free space in full; a drive the host cannot
// measure does not exist.
TEST_F(DosLayerTest, FreeFiguresFromTheHostsReport) {
    struct Case {
        const char* what;
        uint64_t memory;
        uint32_t shownMemory;
    } cases[] = {
        {"none", 0, 0},
        {"640K", 655360, 655360},
        {"the most 32 bits hold", UINT32_MAX, UINT32_MAX},
        {"one byte more", uint64_t{UINT32_MAX} + 1, UINT32_MAX},
        {"21 GiB", 22937313280, UINT32_MAX},
        {"the most 64 bits hold", UINT64_MAX, UINT32_MAX},
    };
    for (const Case& c : cases) {
        std::string asked;
        // The first function measures a directory and the second gives the memory. Both hold
        // references to this round's variables, so they may be called only within the round; the
        // next useResources call replaces them before anything asks again.
        dos.useResources({[&](const std::string& dir) -> std::optional<uint64_t> {
                              asked = dir;
                              return c.memory;
                          },
                          [&] { return c.memory; }});
        EXPECT_EQ(dos.freeMemory(), c.shownMemory) << c.what;
        EXPECT_EQ(dos.freeSpace(0).value.freeBytes, c.memory) << c.what;
        // Drive 0 is the current one, here C at its root, so the host directory being measured
        // must be home.
        EXPECT_EQ(asked, home.path()) << c.what;
        // A copy reports what the original does.
        EXPECT_EQ(DosLayer(dos).freeMemory(), c.shownMemory) << c.what;
    }
    // An empty optional means the host could not measure, unlike the case above where the figure
    // itself is 0. These functions capture nothing, so they may outlive the loop.
    dos.useResources({[](const std::string&) { return std::optional<uint64_t>(); }, [] { return uint64_t{1}; }});
    EXPECT_EQ(dos.freeSpace(0).error, DosError::invalidDrive);
}

TEST_F(DosLayerTest, RemoveDirectoryOnlyWhenEmptyAndNotCurrent) {
    ASSERT_EQ(dos.makeDirectory("__kq__"), DosError::none);
    home.write("__kq__/left.txt", "x");
    EXPECT_EQ(dos.removeDirectory("__kq__"), DosError::accessDenied);
    // The directory has to be emptied before the next refusal, so that being current is the only
    // reason left for it. The full path is used there because a relative one would be looked for
    // inside __kq__ itself.
    ASSERT_EQ(dos.deleteFile("__kq__\\LEFT.TXT"), DosError::none);
    ASSERT_EQ(dos.changeDirectory("__kq__"), DosError::none);
    EXPECT_EQ(dos.removeDirectory("C:\\__kq__"), DosError::accessDenied);  // current directory
    ASSERT_EQ(dos.changeDirectory(".."), DosError::none);
    EXPECT_EQ(dos.removeDirectory("__kq__"), DosError::none);
    EXPECT_TRUE(home.list().empty());
    EXPECT_EQ(dos.removeDirectory("__kq__"), DosError::pathNotFound);
    EXPECT_EQ(dos.removeDirectory("\\"), DosError::accessDenied);
}

TEST_F(DosLayerTest, DeleteFileTakesOnePlainFile) {
    home.write("one.txt", "x");
    home.write("two.txt", "x");
    makeDir("sub");
    // Wildcards are not expanded when deleting: two files match the pattern, yet the call fails
    // and both remain. The final listing shows that only the file named outright has gone.
    EXPECT_EQ(dos.deleteFile("*.txt"), DosError::fileNotFound);
    EXPECT_EQ(dos.deleteFile("sub"), DosError::accessDenied);
    EXPECT_EQ(dos.deleteFile("three.txt"), DosError::fileNotFound);
    EXPECT_EQ(dos.deleteFile("ONE.TXT"), DosError::none);
    EXPECT_EQ(home.list(), (std::vector<std::string>{"sub", "two.txt"}));
}

}  // namespace
}  // namespace qlb
