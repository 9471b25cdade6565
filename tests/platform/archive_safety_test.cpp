/*
 * Checks how a name stored in an archive is split into folders and a file name below the target,
 * and when it is refused. One table drives checkMemberPath with '\' and '/' both separating; a
 * second drives shiftJisPath, which turns the separating '\' into '/' and keeps those that belong
 * to a character. The two steps are tested apart: no test here passes the result of one to the
 * other. The remaining tests cover the stricter yes-or-no checks, which refuse a path instead of
 * repairing it, and the form in which names are shown.
 */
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
    // Empty for a folder, whose whole path goes into `folders`.
    std::string name;
    // Rows leave this out when the name is accepted and not hidden. For notAName the test compares
    // neither `folders` nor `name`, so those rows leave both empty.
    enum Verdict { plain, hidden, notAName } verdict = plain;
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of PathCase; a
// failing row is then reported by its stored name.
void PrintTo(const PathCase& c, std::ostream* out) { *out << '"' << c.stored << (c.isFolder ? "\" (folder)" : "\""); }

class MemberPaths : public ::testing::TestWithParam<PathCase> {};

// Only the drive, the root, "." and ".." are dropped; every folder below
// stays, so nothing can lead out of the target.
TEST_P(MemberPaths, AreTakenApartBelowTheTarget) {
    const PathCase& c = GetParam();
    ArchiveResult<MemberPath> checked = checkMemberPath(c.stored, c.isFolder);
    if (c.verdict == PathCase::notAName) {
        EXPECT_EQ(test::codeOf(checked), DosError::invalidData);
        // A refused name has no MemberPath to look at, so the comparisons below must not be
        // reached.
        return;
    }
    ASSERT_TRUE(checked.ok()) << test::textOf(checked);
    // A hidden name is still accepted and fully split; it is just flagged.
    EXPECT_EQ(checked->hidden, c.verdict == PathCase::hidden);
    EXPECT_EQ(checked->folders, c.folders);
    EXPECT_EQ(checked->name, c.name);
}

// Exactly at the limit, so accepted as a name; the rows with one more 'n' are refused, whether the
// long part is the file or a folder.
const std::string kLongest(kMaxMemberNameBytes, 'n');
using Folders = std::vector<std::string>;
constexpr auto kNotAName = PathCase::notAName;
constexpr auto kHidden = PathCase::hidden;

// ".." is dropped, not resolved: "a/./b/../c.txt" gives the folders a and b, then c.txt. A file
// needs a last part that is a name, so "a/.." and "subdir/" are refused, while "DATA/" passes as a
// folder. "..." is an ordinary name that begins with a dot, hence hidden. The row with a NUL gives
// its length, 5, because a plain literal would end at the NUL.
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
    // A folder is shown without its closing separator.
    ArchiveResult<MemberPath> folder = checkMemberPath("DATA/SUB/", true);
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(folder->shown(), "DATA\\SUB");
}

struct ShiftJisCase {
    std::string what;
    std::string stored;
    std::optional<std::string> path;  // nothing: every '\' separates
};

// The label is printed because the stored bytes are often not readable text.
void PrintTo(const ShiftJisCase& c, std::ostream* out) { *out << c.what; }

class ShiftJisPaths : public ::testing::TestWithParam<ShiftJisCase> {};

// The pairs are read from the first byte on: a first byte takes the next
// one with it, whatever it is; a name that breaks the pairing anywhere is
// no Shift-JIS and keeps every separator.
TEST_P(ShiftJisPaths, KeepABackslashThatEndsACharacter) { EXPECT_EQ(shiftJisPath(GetParam().stored), GetParam().path); }

// In the second row 0x83 takes the first 0x5C with it, 0x83 't' and 0x83 'g' are pairs, the next
// 0x5C stands alone and becomes '/', and 0x95 takes the last one. Without a '\' inside some
// character the result is nullopt. Tests are numbered because GoogleTest allows no blanks or
// punctuation in their names. In new rows, split the literal where a hex digit follows a \x
// escape, or the escape swallows it.
INSTANTIATE_TEST_SUITE_P(
    Table, ShiftJisPaths,
    ::testing::Values(
        ShiftJisCase{"hyo", "\x95\\.txt", "\x95\\.txt"},
        ShiftJisCase{"a folder and a file, both ending in 0x5C", "\x83\\\x83t\x83g\\\x95\\", "\x83\\\x83t\x83g/\x95\\"},
        ShiftJisCase{"a '/' stays", "\x83\\/\x95\\.txt", "\x83\\/\x95\\.txt"},
        ShiftJisCase{"a pair of first bytes, then a separator", "\x95\x95\\\x95\\x", "\x95\x95/\x95\\x"},
        ShiftJisCase{"a half-width katakana stands alone", "\xb1\\\x95\\", "\xb1/\x95\\"},
        ShiftJisCase{"a second byte above 0x7F", "\xe0\x80\\\x95\\", "\xe0\x80/\x95\\"},
        ShiftJisCase{"no '\\' inside a character", "DIR\\\x95\x40.TXT", std::nullopt},
        ShiftJisCase{"ASCII only", "DIR\\FILE.TXT", std::nullopt},
        ShiftJisCase{"CP437: 0x9A before '.' is no character", "CAF\x90\\MEN\x9a.TXT", std::nullopt},
        ShiftJisCase{"a first byte at the end", "\x95\\\x95", std::nullopt},
        ShiftJisCase{"a byte that is no character", "\x95\\\xfd", std::nullopt},
        ShiftJisCase{"0x80 alone", "\x80\x95\\", std::nullopt},
        ShiftJisCase{"LHA's separator 0xFF after a first byte", "\x95\xff\x95\\", std::nullopt}),
    [](const ::testing::TestParamInfo<ShiftJisCase>& info) { return "case" + std::to_string(info.index); });

// Taken apart at '/' alone, a Shift-JIS path keeps its '\' in its names.
TEST(ArchiveSafety, ABackslashInANameDoesNotSeparate) {
    // The drive and ".." go as they do in the other mode, leaving one folder whose first character
    // ends in 0x5C.
    ArchiveResult<MemberPath> checked = checkMemberPath("C:/\x83\\\x83t\x83g/../\x95\\.txt", false, Backslashes::inName);
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(checked->folders, (std::vector<std::string>{"\x83\\\x83t\x83g"}));
    EXPECT_EQ(checked->name, "\x95\\.txt");
    ArchiveResult<MemberPath> kept = checkMemberPath("\x95\\", false, Backslashes::inName);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->name, "\x95\\");
    // The same two bytes in the default mode: the '\' separates, nothing follows it, and a file
    // without a name is refused.
    EXPECT_FALSE(checkMemberPath("\x95\\", false).ok());
}

TEST(ArchiveSafety, FilesOfFoldersAreNamedByPlainPaths) {
    // Here ".." , "." and a leading or doubled '/' make the path fail, where checkMemberPath would
    // drop the first two. A leading dot is allowed for a file at the top, but not for a folder or
    // for a file inside one.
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
    // ESC ] 2 ; up to BEL sets a terminal's title; with both control bytes turned into '?' the
    // rest is plain text.
    EXPECT_EQ(displayName("\x1b]2;malicious\x07"), "?]2;malicious?");
    EXPECT_EQ(displayName("two\nlines\r"), "two?lines?");
    // DEL lies above the printable ASCII range, so a test for bytes below 0x20 would miss it.
    EXPECT_EQ(displayName("del\x7f"), "del?");
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 letters whole.
    EXPECT_EQ(displayName("caf\xC3\xA9.txt"), "caf\xC3\xA9.txt");
    // Just the bound and the closing dots are checked, so the exact cut may change as long as the
    // result stays under 100 bytes.
    std::string shown = displayName(std::string(500, 'a'));
    EXPECT_LT(shown.size(), 100u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
}

}  // namespace
}  // namespace qlb
