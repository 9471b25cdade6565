#include "platform/archivers/archive_safety.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qlb {
namespace {

struct ReductionCase {
    std::string stored;
    std::optional<std::string> reduced;
};

TEST(ArchiveSafety, MemberPathsAreCutToTheirLastComponent) {
    const std::string longest(kMaxMemberNameBytes, 'n');
    const ReductionCase cases[] = {
        {"GAME.EXE", "GAME.EXE"},
        {"../../x", "x"},
        {"..\\..\\AUTOEXEC.BAT", "AUTOEXEC.BAT"},
        {"/etc/passwd", "passwd"},
        {"C:\\COMMAND.COM", "COMMAND.COM"},
        {"C:COMMAND.COM", "COMMAND.COM"},
        {"d:/games/doom.wad", "doom.wad"},
        {"subdir/subdir2/hello.txt", "hello.txt"},
        {"mixed\\dos/unix\\name.txt", "name.txt"},
        {"dir/C:evil", "C:evil"},  // only a leading drive is a drive
        {"x:", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"a/..", std::nullopt},
        {"a\\.", std::nullopt},
        {"subdir/", std::nullopt},
        {"C:\\", std::nullopt},
        {std::string("na\0me", 5), std::nullopt},
        {"dir/" + longest, longest},
        {"dir/" + longest + "n", std::nullopt},
        {std::string(kMaxStoredNameBytes + 1, 'a'), std::nullopt},
    };
    for (const ReductionCase& c : cases) {
        EXPECT_EQ(reduceMemberName(c.stored), c.reduced) << "stored: " << c.stored;
    }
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

TEST(ArchiveSafety, NamesCompareAsDosComparesThem) {
    EXPECT_TRUE(sameNameIgnoringCase("GAME.EXE", "game.exe"));
    EXPECT_TRUE(sameNameIgnoringCase("Read.Me", "READ.ME"));
    EXPECT_FALSE(sameNameIgnoringCase("GAME.EXE", "GAME.EX"));
    EXPECT_FALSE(sameNameIgnoringCase("GAME1.EXE", "GAME2.EXE"));
    // Only ASCII letters fold; other bytes must match exactly.
    EXPECT_FALSE(sameNameIgnoringCase("\xC3\xA9", "\xC3\x89"));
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
