#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <set>

namespace qlb {
namespace {

struct ShortNameCase {
    const char* name;
    bool valid;
};

TEST(DosNamesTest, ShortNameValidity) {
    const ShortNameCase cases[] = {
        {"GAME.EXE", true},      {"game.exe", true},     {"A", true},
        {"ABCDEFGH.IJK", true},  {"__kq__", true},       {"README", true},
        {"X.Y", true},           {"!#$%&'()", true},     {"-@^_`{}~.123", true},
        {"ABCDEFGHI", false},    {"ABCDEFGH.IJKL", false},
        {"", false},             {".", false},           {"..", false},
        {".profile", false},     {"name.", false},       {"a.b.c", false},
        {"my game", false},      {"a+b", false},         {"a,b", false},
        {"a;b", false},          {"a=b", false},         {"[x]", false},
        {"*.*", false},          {"a?", false},          {"a\"b", false},
        {"a\\b", false},         {"a:b", false},         {"caf\xc3\xa9", false},
        {".exe", false},         {"a..b", false},
    };
    for (const ShortNameCase& c : cases) {
        EXPECT_EQ(isValidShortName(c.name), c.valid) << c.name;
    }
}

TEST(DosNamesTest, AValidNameEmbeddingANulIsNotValid) {
    EXPECT_FALSE(isValidShortName(std::string_view("AB\0C", 4)));
}

struct DosNamesCase {
    std::vector<std::string> hostNames;  // sorted, as a listing delivers them
    std::vector<std::string> expected;
};

TEST(DosNamesTest, OwnNamesAndAliases) {
    const DosNamesCase cases[] = {
        // Valid and unique regardless of case: upper-cased, nothing else.
        {{"Game.exe", "readme"}, {"GAME.EXE", "README"}},
        // Too long, numbered in sorted host-name order.
        {{"LongFileName.text", "LongFileNames.text"}, {"LONGFI~1.TEX", "LONGFI~2.TEX"}},
        // Case twins both lose their own name.
        {{"GAME.EXE", "game.exe"}, {"GAME~1.EXE", "GAME~2.EXE"}},
        // An alias never takes a name that is someone's own.
        {{"MYGAME~1.EXE", "mygame12.exe2"}, {"MYGAME~1.EXE", "MYGAME~2.EXE"}},
        // Forbidden characters become '_', blanks and extra dots vanish.
        {{"a+b.txt", "my game.exe", "v1.2.3.tar"}, {"A_B~1.TXT", "MYGAME~1.EXE", "V123~1.TAR"}},
        // Hidden names keep their name after the leading dots.
        {{".bashrc", ".config.d"}, {"BASHRC~1", "CONFIG~1.D"}},
        // A name with nothing DOS could keep.
        {{"   ", "..."}, {"_~1", "_~2"}},
        // A trailing dot is no extension.
        {{"name."}, {"NAME~1"}},
    };
    for (const DosNamesCase& c : cases) {
        EXPECT_EQ(makeDosNames(c.hostNames), c.expected) << c.hostNames.front();
    }
}

TEST(DosNamesTest, AliasNumbersPastNineShortenTheBase) {
    std::vector<std::string> hostNames;
    for (int i = 10; i < 21; ++i) hostNames.push_back("longname" + std::to_string(i) + ".txt");
    std::vector<std::string> names = makeDosNames(hostNames);
    EXPECT_EQ(names[0], "LONGNA~1.TXT");
    EXPECT_EQ(names[8], "LONGNA~9.TXT");
    EXPECT_EQ(names[9], "LONGN~10.TXT");
    EXPECT_EQ(names[10], "LONGN~11.TXT");
}

TEST(DosNamesTest, AliasesAreUniqueInACrowdedDirectory) {
    std::vector<std::string> hostNames;
    for (int i = 0; i < 300; ++i) hostNames.push_back("crowded-name-" + std::to_string(1000 + i));
    std::vector<std::string> names = makeDosNames(hostNames);
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    for (const std::string& name : names) EXPECT_TRUE(isValidShortName(name)) << name;
}

struct WildcardCase {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(DosNamesTest, WildcardMatching) {
    const WildcardCase cases[] = {
        {"*.*", "GAME.EXE", true},     {"*.*", "README", true},
        {"*.zip", "GAME.ZIP", true},   {"*.ZIP", "game.zip", true},
        {"*.zip", "GAME.LZH", false},  {"*.zip", "ZIP", false},
        {"*", "README", true},         {"*", "GAME.EXE", false},
        {"GAME.EXE", "GAME.EXE", true}, {"game.exe", "GAME.EXE", true},
        {"GAME.EXE", "GAME.EX", false}, {"GAME", "GAMES", false},
        {"G?ME.*", "GAME.EXE", true},  {"G?ME.*", "GRIME.EXE", false},
        // '?' also matches the padding: "GAME?" takes GAME and GAMES.
        {"GAME?", "GAME", true},       {"GAME?", "GAMES", true},
        {"GAME?", "GAMERS", false},    {"????????.???", "A.B", true},
        // What follows a '*' in its field is ignored, as DOS parses it.
        {"*AB.TXT", "XYZ.TXT", true},  {"A*.T*", "ANY.TMP", true},
        {"A*.T*", "BANY.TMP", false},
        // Characters past a field's width are ignored.
        {"ABCDEFGHIJ.TXT", "ABCDEFGH.TXT", true},
        {"*.", "README", true},        {"*.", "GAME.EXE", false},
        {"", "GAME", false},           {"*.*", "", false},
    };
    for (const WildcardCase& c : cases) {
        EXPECT_EQ(matchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

struct PathCase {
    const char* path;
    int drive;
    bool absolute;
    std::vector<std::string> components;
    bool endsWithSeparator;
};

TEST(DosNamesTest, PathsTakenApart) {
    const PathCase cases[] = {
        {"C:\\GAMES\\GAME", 2, true, {"GAMES", "GAME"}, false},
        {"C:\\\\GAME", 2, true, {"GAME"}, false},  // the launcher's root + "\" + name
        {"d:x", 3, false, {"x"}, false},
        {"\\", -1, true, {}, true},
        {"..", -1, false, {".."}, false},
        {"a/b\\c", -1, false, {"a", "b", "c"}, false},
        {"C:", 2, false, {}, true},
        {"GAMES\\", -1, false, {"GAMES"}, true},
        {"", -1, false, {}, true},
        {"1:x", -1, false, {"1:x"}, false},
    };
    for (const PathCase& c : cases) {
        DosPath parsed = parseDosPath(c.path);
        EXPECT_EQ(parsed.drive, c.drive) << c.path;
        EXPECT_EQ(parsed.absolute, c.absolute) << c.path;
        EXPECT_EQ(parsed.components, c.components) << c.path;
        EXPECT_EQ(parsed.endsWithSeparator, c.endsWithSeparator) << c.path;
    }
}

TEST(DosNamesTest, DirectoryAndNameSplit) {
    struct Case {
        const char* path;
        const char* directory;
        const char* name;
    } cases[] = {
        {"C:\\GAMES\\*.EXE", "C:\\GAMES\\", "*.EXE"},
        {"X:NAME", "X:", "NAME"},
        {"NAME", "", "NAME"},
        {"\\NAME", "\\", "NAME"},
        {"a/b", "a/", "b"},
    };
    for (const Case& c : cases) {
        DirectoryAndName split = splitDirectoryAndName(c.path);
        EXPECT_EQ(split.directory, c.directory) << c.path;
        EXPECT_EQ(split.name, c.name) << c.path;
    }
}

TEST(DosNamesTest, ExtensionOfTheLastComponent) {
    struct Case {
        const char* name;
        const char* extension;
    } cases[] = {
        {"GAME.EXE", "EXE"}, {"GAME", ""}, {"C:\\DIR.X\\GAME", ""}, {".profile", ""},
        {"a.tar.gz", "gz"},  {"D:GAME.zip", "zip"}, {"name.", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(extensionOf(c.name), c.extension) << c.name;
}

}  // namespace
}  // namespace qlb
