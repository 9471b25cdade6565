#include "platform/archivers/common/archive_safety.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>
#include <string>

#include "platform/archiver_test_support.h"

namespace qlb {
namespace {

struct PathCase {
    std::string stored;
    bool isFolder;
    std::vector<std::string> folders;
    std::string name;
    enum Verdict { plain, hidden, notAName } verdict = plain;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << '"' << c.stored << (c.isFolder ? "\" (folder)" : "\""); }

class MemberPaths : public ::testing::TestWithParam<PathCase> {};

// Only the drive, the root, "." and ".." are dropped; every folder below
// stays, so nothing can lead out of the target.
TEST_P(MemberPaths, AreTakenApartBelowTheTarget) {
    const PathCase& c = GetParam();
    ArchiveResult<MemberPath> checked = checkMemberPath(c.stored, c.isFolder);
    if (c.verdict == PathCase::notAName) {
        EXPECT_EQ(test::codeOf(checked), DosError::invalidData);
        return;
    }
    ASSERT_TRUE(checked.ok()) << test::textOf(checked);
    EXPECT_EQ(checked->hidden, c.verdict == PathCase::hidden);
    EXPECT_EQ(checked->folders, c.folders);
    EXPECT_EQ(checked->name, c.name);
}

const std::string kLongest(kMaxMemberNameBytes, 'n');
using Folders = std::vector<std::string>;
constexpr auto kNotAName = PathCase::notAName;
constexpr auto kHidden = PathCase::hidden;

INSTANTIATE_TEST_SUITE_P(
    Table, MemberPaths,
    ::testing::Values(
        PathCase{"GAME.EXE", false, {}, "GAME.EXE"},
        PathCase{"../../x", false, {}, "x"},
        PathCase{"..\\..\\AUTOEXEC.BAT", false, {}, "AUTOEXEC.BAT"},
        PathCase{"/etc/passwd", false, {"etc"}, "passwd"},
        PathCase{"C:\\COMMAND.COM", false, {}, "COMMAND.COM"},
        PathCase{"C:COMMAND.COM", false, {}, "COMMAND.COM"},
        PathCase{"d:/games/doom.wad", false, {"games"}, "doom.wad"},
        PathCase{"subdir/subdir2/hello.txt", false, {"subdir", "subdir2"}, "hello.txt"},
        PathCase{"mixed\\dos/unix\\name.txt", false, {"mixed", "dos", "unix"}, "name.txt"},
        PathCase{"a/./b/../c.txt", false, {"a", "b"}, "c.txt"},
        PathCase{"dir/C:evil", false, {"dir"}, "C:evil"},  // only a leading drive is a drive
        PathCase{"dir/" + kLongest, false, {"dir"}, kLongest},
        PathCase{"DATA/", true, {"DATA"}, ""},
        PathCase{"C:\\GAMES\\SAVES\\", true, {"GAMES", "SAVES"}, ""},
        PathCase{".git/config", false, {".git"}, "config", kHidden},
        PathCase{"DATA/.profile", false, {"DATA"}, ".profile", kHidden},
        PathCase{"...", false, {}, "...", kHidden},
        PathCase{"x:", false, {}, "", kNotAName},
        PathCase{"", false, {}, "", kNotAName},
        PathCase{".", false, {}, "", kNotAName},
        PathCase{"..", false, {}, "", kNotAName},
        PathCase{"a/..", false, {}, "", kNotAName},
        PathCase{"a\\.", false, {}, "", kNotAName},
        PathCase{"subdir/", false, {}, "", kNotAName},
        PathCase{"C:\\", false, {}, "", kNotAName},
        PathCase{"../", true, {}, "", kNotAName},
        PathCase{std::string("na\0me", 5), false, {}, "", kNotAName},
        PathCase{"dir/" + kLongest + "n", false, {}, "", kNotAName},
        PathCase{kLongest + "n/x.txt", false, {}, "", kNotAName},
        PathCase{std::string(kMaxStoredNameBytes + 1, 'a'), false, {}, "", kNotAName}));

TEST(ArchiveSafety, AMemberPathIsShownAsDosWritesIt) {
    ArchiveResult<MemberPath> checked = checkMemberPath("/DATA/SUB/LEVEL.DAT", false);
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(checked->joined(), "DATA/SUB/LEVEL.DAT");
    EXPECT_EQ(checked->shown(), "DATA\\SUB\\LEVEL.DAT");
    ArchiveResult<MemberPath> folder = checkMemberPath("DATA/SUB/", true);
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(folder->shown(), "DATA\\SUB");
}

TEST(ArchiveSafety, FilesOfFoldersAreNamedByPlainPaths) {
    const std::pair<std::string, bool> cases[] = {
        {"DATA/LEVEL.DAT", true}, {"A/B/C/D.TXT", true},  {".hidden", true}, {"DATA/.hidden", false},
        {".cache/X.DAT", false},  {"DATA/../X", false},   {"/DATA/X", false}, {"DATA//X", false},
        {"DATA/", false},         {"DATA/./X", false},    {std::string("D/a\0b", 5), false},
    };
    for (const auto& [path, plain] : cases) EXPECT_EQ(isRelativeFilePath(path), plain) << path;
}

TEST(ArchiveSafety, OnlyPlainNamesAreTakenFromTheSourceDirectory) {
    const std::pair<std::string, bool> cases[] = {
        {"GAME.EXE", true}, {"name with blanks", true}, {".hidden", true},
        {"", false},        {".", false},               {"..", false},
        {"../x", false},    {"dir/x", false},           {std::string("a\0b", 3), false},
        {std::string(kMaxMemberNameBytes + 1, 'x'), false},
    };
    for (const auto& [name, plain] : cases) EXPECT_EQ(isPlainFileName(name), plain) << name;
}

TEST(ArchiveSafety, ShownNamesCarryNoControlCharacters) {
    EXPECT_EQ(displayName("\x1b]2;malicious\x07"), "?]2;malicious?");
    EXPECT_EQ(displayName("two\nlines\r"), "two?lines?");
    EXPECT_EQ(displayName("del\x7f"), "del?");
    EXPECT_EQ(displayName("caf\xC3\xA9.txt"), "caf\xC3\xA9.txt");
    std::string shown = displayName(std::string(500, 'a'));
    EXPECT_LT(shown.size(), 100u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
}

}  // namespace
}  // namespace qlb
