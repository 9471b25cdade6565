// The guards that keep an archive whole while `lha a` and `pkzip` replace
// it, each tested with a fixture that only that guard stops: a damaged old
// member, a chmod, a FIFO in the archive's place, a file too large for the
// format and a file swapped after the add was planned.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/lzh/lzh_headers.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::fileBytes;
using test::Said;
using test::TempDir;

using AddFunction = int (*)(const std::string&, const std::string&, const std::vector<std::string>&,
                            const ArchiverOutput&, HeldFiles*);
using ExtractFunction = int (*)(const std::string&, const std::string&, const ArchiverOutput&, HeldFiles*);

struct Archiver {
    const char* name;
    const char* archiveName;
    AddFunction add;
    ExtractFunction extract;
};

void PrintTo(const Archiver& a, std::ostream* os) { *os << a.name; }

const Archiver kArchivers[] = {
    {"Lha", "GAME.LZH", lhaAdd, lhaExtract},
    {"Zip", "GAME.ZIP", zipAdd, zipExtract},
};

// Runs `action` in a child process that is killed after `seconds`, so that
// a hang fails the test instead of stopping the suite. Its exit status
// (what `action` returns, 0..255), or -1 when it was killed or crashed.
int exitStatusWithin(unsigned seconds, const std::function<int()>& action) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(seconds);
        _exit(action());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ArchiveUpdate : public ::testing::TestWithParam<Archiver> {
protected:
    ArchiveUpdate() { std::filesystem::create_directory(root_.file("src")); }

    std::string archive() const { return root_.file(GetParam().archiveName); }
    std::string source(const std::string& name) const { return root_.file("src/" + name); }
    void put(const std::string& name, const std::string& bytes) const { test::writeBytes(source(name), bytes); }

    int add(const std::vector<std::string>& names, const ArchiverOutput& say) {
        return GetParam().add(archive(), root_.file("src"), names, say, nullptr);
    }
    int add(const std::vector<std::string>& names) {
        said_ = Said();
        return add(names, said_.out());
    }
    // The archive's members as our own extraction gives them.
    std::vector<std::string> extractedNames() const {
        TempDir out;
        Said said;
        EXPECT_EQ(GetParam().extract(archive(), out.path(), said.out(), nullptr), 0) << said.all();
        return out.list();
    }

    TempDir root_;
    Said said_;
};

// A new archive is made with the usual permissions; a replaced one keeps
// what its owner gave it (a shared save archive stays group-writable, a
// private one stays private).
TEST_P(ArchiveUpdate, AReplacedArchiveKeepsItsPermissions) {
    for (mode_t mode : {mode_t{0604}, mode_t{0660}}) {
        SCOPED_TRACE(mode);
        std::filesystem::remove(archive());
        put("A.TXT", "first");
        ASSERT_EQ(add({"A.TXT"}), 0) << said_.all();
        ASSERT_EQ(chmod(archive().c_str(), mode), 0);
        const ino_t before = test::statOf(archive()).st_ino;
        put("A.TXT", "second, longer");
        ASSERT_EQ(add({"A.TXT"}), 0) << said_.all();
        const struct stat after = test::statOf(archive());
        EXPECT_NE(after.st_ino, before) << "the archive was not replaced";
        EXPECT_EQ(after.st_mode & 07777, mode);
    }
}

// Opening a FIFO for reading waits for a writer, which never comes: the
// archiver must see that the path is no archive before it opens it.
TEST_P(ArchiveUpdate, AFifoInTheArchivesPlaceIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo(archive().c_str(), 0644), 0);
    put("A.TXT", "a");
    std::filesystem::create_directory(root_.file("out"));
    struct Case {
        const char* what;
        std::function<int(const ArchiverOutput&)> run;
    };
    const Case cases[] = {
        {"add", [&](const ArchiverOutput& say) { return add({"A.TXT"}, say); }},
        {"extract", [&](const ArchiverOutput& say) { return GetParam().extract(archive(), root_.file("out"), say, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = exitStatusWithin(10, [&] {
            Said said;
            const int rc = c.run(said.out());
            return rc != 0 && !said.lines.empty() ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << "0: refused with a message, 1: not refused, -1: hung or crashed";
        EXPECT_TRUE(S_ISFIFO(test::statOf(archive()).st_mode));
        EXPECT_EQ(root_.list(), (std::vector<std::string>{GetParam().archiveName, "out", "src"}));
        EXPECT_TRUE(root_.list("out").empty());
    }
}

// The plan read A.TXT and B.TXT; B.TXT is then replaced by another file of
// the same size while A.TXT is being packed. Packing the newcomer would put
// bytes in the archive that the plan never saw.
TEST_P(ArchiveUpdate, AFileSwappedAfterPlanningIsNotPacked) {
    put("OLD.TXT", "kept");
    ASSERT_EQ(add({"OLD.TXT"}), 0) << said_.all();
    const std::string good = fileBytes(archive());
    put("A.TXT", "packed first");
    put("B.TXT", "the planned B");
    test::writeBytes(root_.file("other"), "a different B");
    bool swapped = false;
    said_ = Said();
    const int rc = add({"A.TXT", "B.TXT"}, [&](std::string_view line) {
        said_.lines.emplace_back(line);
        if (!swapped && line.find("A.TXT") != std::string_view::npos) {
            swapped = std::rename(root_.file("other").c_str(), source("B.TXT").c_str()) == 0;
        }
    });
    ASSERT_TRUE(swapped) << said_.all();
    EXPECT_NE(rc, 0) << said_.all();
    EXPECT_TRUE(said_.any("B.TXT")) << said_.all();
    EXPECT_EQ(fileBytes(archive()), good);
    EXPECT_EQ(root_.list(), (std::vector<std::string>{GetParam().archiveName, "src"}));
}

INSTANTIATE_TEST_SUITE_P(Archivers, ArchiveUpdate, ::testing::ValuesIn(kArchivers),
                         [](const auto& info) { return std::string(info.param.name); });

class LhaReplacement : public ::testing::Test {
protected:
    LhaReplacement() { std::filesystem::create_directory(root_.file("src")); }
    std::string archive() const { return root_.file("GAME.LZH"); }
    void put(const std::string& name, const std::string& bytes) const {
        test::writeBytes(root_.file("src/" + name), bytes);
    }
    int add(const std::vector<std::string>& names) {
        said_ = Said();
        return lhaAdd(archive(), root_.file("src"), names, said_.out());
    }
    TempDir root_;
    Said said_;
};

// An old member whose data is damaged (its header is sound, so the archive
// can be walked) is copied as it is, byte for byte, and the changed file
// still goes in: an archive with one bad member can take a save.
TEST_F(LhaReplacement, AnOldMemberWithDamagedDataIsKeptAsItWasAndTheSaveGoesIn) {
    put("A.TXT", "a");
    put("B.DAT", test::noiseBytes(4000, 3));  // stored -lh0-: any changed byte is a CRC error
    ASSERT_EQ(add({"A.TXT", "B.DAT"}), 0) << said_.all();
    std::string damaged = fileBytes(archive());
    int fd = ::open(archive().c_str(), O_RDONLY);
    const LzhListing listing = listLzhMembers(fd, damaged.size());
    ::close(fd);
    ASSERT_EQ(listing.members.size(), 2u);
    const LzhMember& b = listing.members[1];
    ASSERT_EQ(b.method, "-lh0-");
    damaged[b.offset + b.headerSize + 100] ^= 0x5A;
    const std::string damagedB = damaged.substr(b.offset + b.headerSize, b.compressedSize);
    test::writeBytes(archive(), damaged);

    put("A.TXT", "changed");
    EXPECT_EQ(add({"A.TXT"}), 0) << said_.all();
    const std::string after = fileBytes(archive());
    EXPECT_NE(after.find(damagedB), std::string::npos) << "B.DAT is kept exactly as it was";
    EXPECT_NE(after.find("changed"), std::string::npos) << "A.TXT holds the new content";
    EXPECT_EQ(root_.list(), (std::vector<std::string>{".qlb-previous", "GAME.LZH", "src"}));
}

// LHA headers hold 32-bit sizes. A larger file (sparse here, so the test
// costs no disk) is refused by name before anything is read or written.
TEST_F(LhaReplacement, AFileTooLargeForTheHeaderIsRefusedByName) {
    put("A.TXT", "a");
    ASSERT_EQ(add({"A.TXT"}), 0) << said_.all();
    const std::string good = fileBytes(archive());
    const int fd = ::open(root_.file("src/HUGE.DAT").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{0x100000000}), 0);
    ::close(fd);
    put("A.TXT", "changed");
    EXPECT_NE(add({"A.TXT", "HUGE.DAT"}), 0);
    EXPECT_TRUE(said_.any("HUGE.DAT: file too large")) << said_.all();
    EXPECT_EQ(fileBytes(archive()), good);
    EXPECT_EQ(root_.list(), (std::vector<std::string>{"GAME.LZH", "src"}));
}

}  // namespace
}  // namespace qlb
