#include "platform/dos/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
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

TEST(DosNamesTest, NamesCompareWithOnlyAsciiLettersFolded) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"GAME.EXE", "game.exe", true},
        {"Read.Me", "READ.ME", true},
        {"GAME.EXE", "GAME.EX", false},
        {"GAME1.EXE", "GAME2.EXE", false},
        {"", "", true},
        // Only ASCII letters fold; other bytes must match exactly.
        {"\xC3\xA9", "\xC3\x89", false},
        {"[", "{", false},  // 0x5B and 0x7B lie 0x20 apart but are no letters
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(toUpperAscii(c.a) == toUpperAscii(c.b), c.same) << c.a << " / " << c.b;
    }
}

TEST(DosNamesTest, AValidNameEmbeddingANulIsNotValid) {
    EXPECT_FALSE(isValidShortName(std::string_view("AB\0C", 4)));
}

struct DosNamesCase {
    std::vector<std::string> hostNames;
    std::vector<std::string> expected;
};

void PrintTo(const DosNamesCase& c, std::ostream* os) {
    for (const std::string& name : c.hostNames) *os << '"' << name << "\" ";
}

// The aliases themselves are fixed: menu files store them, so a change here
// would make saved entries point elsewhere.
TEST(DosNamesTest, OwnNamesAndAliases) {
    const DosNamesCase cases[] = {
        // Valid and unique regardless of case: upper-cased, nothing else.
        {{"Game.exe", "readme"}, {"GAME.EXE", "README"}},
        // Too long: the first four characters and a hash of the whole name.
        {{"Host Hello Long Name.zip"}, {"HOST~HPD.ZIP"}},
        {{"LongFileName.text", "LongFileNames.text"}, {"LONG~RXE.TEX", "LONG~DPB.TEX"}},
        // Case twins both lose their own name, and the hash tells them apart.
        {{"GAME.EXE", "game.exe"}, {"GAME~P5B.EXE", "GAME~LX3.EXE"}},
        {{"A.TXT", "a.txt", "b.txt"}, {"A~X74.TXT", "A~BDU.TXT", "B.TXT"}},
        // Forbidden characters become '_', blanks and extra dots vanish.
        {{"a+b.txt", "my game.exe", "v1.2.3.tar"}, {"A_B~45Z.TXT", "MYGA~5TX.EXE", "V123~63A.TAR"}},
        // Hidden names keep their name after the leading dots.
        {{".bashrc", ".config.d"}, {"BASH~OL5", "CONF~GQB.D"}},
        // A name with nothing DOS could keep.
        {{"   ", "..."}, {"_~5T8", "_~X0Q"}},
        // A trailing dot is no extension.
        {{"name."}, {"NAME~QXK"}},
        // An alias never takes a name that is someone's own: the long name
        // moves on to its second alias.
        {{"HOST~HPD.ZIP", "Host Hello Long Name.zip"}, {"HOST~HPD.ZIP", "HOST~CDN.ZIP"}},
    };
    for (const DosNamesCase& c : cases) {
        EXPECT_EQ(makeDosNames(c.hostNames), c.expected) << ::testing::PrintToString(c);
    }
}

// What a long name is called must not depend on what else the directory
// holds: adding an archive that sorts before it, removing one, or crowding
// the directory leaves every alias as it was.
TEST(DosNamesTest, NeighboursComingAndGoingNeverChangeAnAlias) {
    const std::vector<std::string> names = {
        "Host Hello Long Name.zip", "Host Hello Another Name.zip", "A Host Hello.zip", "GAME.ZIP",
        "game.zip", "Host Hello Long Name.lzh", "zzz last one.zip", "HOSTHE~1.ZIP",
    };
    std::map<std::string, std::string> alone;
    for (const std::string& name : names) alone[name] = makeDosNames({name}).front();
    alone["GAME.ZIP"] = makeDosNames({"GAME.ZIP", "game.zip"})[0];  // a twin is only a twin in pairs
    alone["game.zip"] = makeDosNames({"GAME.ZIP", "game.zip"})[1];

    // Every subset of the names, in reverse order too.
    for (unsigned mask = 1; mask < (1u << names.size()); ++mask) {
        std::vector<std::string> present;
        for (size_t i = 0; i < names.size(); ++i) {
            if (mask & (1u << i)) present.push_back(names[i]);
        }
        bool oneTwin = (mask & 0x18u) != 0 && (mask & 0x18u) != 0x18u;
        for (bool reversed : {false, true}) {
            std::vector<std::string> ordered = present;
            if (reversed) std::reverse(ordered.begin(), ordered.end());
            std::vector<std::string> dosNames = makeDosNames(ordered);
            for (size_t i = 0; i < ordered.size(); ++i) {
                if (oneTwin && equalsIgnoringCase(ordered[i], "GAME.ZIP")) {
                    EXPECT_EQ(dosNames[i], "GAME.ZIP");
                    continue;
                }
                EXPECT_EQ(dosNames[i], alone[ordered[i]]) << ordered[i] << " among " << present.size();
            }
        }
    }
}

// Two long names of one stem whose hashes meet on the same alias.
std::pair<std::string, std::string> namePairMeetingOnOneAlias() {
    std::map<std::string, std::string> seen;
    for (int i = 0;; ++i) {
        std::string name = "Collection Archive " + std::to_string(i) + ".zip";
        auto [at, fresh] = seen.emplace(aliasCandidate(name, 0), name);
        if (!fresh) return {at->second, name};
    }
}

TEST(DosNamesTest, NamesMeetingOnOneAliasAreToldApartAndTheAliasIsGivenToNeither) {
    auto [first, second] = namePairMeetingOnOneAlias();
    const std::string shared = aliasCandidate(first, 0);
    ASSERT_EQ(makeDosNames({first}).front(), shared);
    ASSERT_EQ(makeDosNames({second}).front(), shared);

    std::vector<std::string> both = makeDosNames({first, second});
    EXPECT_NE(both[0], both[1]);
    EXPECT_EQ(both[0], aliasCandidate(first, 1));
    EXPECT_EQ(both[1], aliasCandidate(second, 1));
    // The order the directory delivers them in decides nothing.
    EXPECT_EQ(makeDosNames({second, first}), (std::vector<std::string>{both[1], both[0]}));
    // A neighbour that meets neither keeps its alias beside them.
    std::vector<std::string> three = makeDosNames({first, "Host Hello Long Name.zip", second});
    EXPECT_EQ(three, (std::vector<std::string>{both[0], "HOST~HPD.ZIP", both[1]}));
    for (const std::string& name : both) EXPECT_TRUE(isValidShortName(name)) << name;
}

TEST(DosNamesTest, AliasesAreUniqueInACrowdedDirectory) {
    // Thousands of names of one stem and extension meet often on the first
    // level and need the later ones; every name still gets its own alias.
    std::vector<std::string> hostNames;
    for (int i = 0; i < 20000; ++i) hostNames.push_back("crowded-name-" + std::to_string(i) + ".dat");
    std::vector<std::string> names = makeDosNames(hostNames);
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    size_t firstLevel = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(isValidShortName(names[i])) << names[i];
        EXPECT_EQ(names[i].substr(0, 5), "CROW~");
        if (names[i] == aliasCandidate(hostNames[i], 0)) ++firstLevel;
    }
    EXPECT_GT(firstLevel, hostNames.size() / 2);
}

TEST(DosNamesTest, AStemFullerThanTheHashCanTellApartStillNamesEveryFile) {
    // More names than three base-36 characters can number: some must do
    // without an alias, none may share one.
    std::vector<std::string> hostNames;
    for (int i = 0; i < 47000; ++i) hostNames.push_back("longer-name-" + std::to_string(i));
    std::vector<std::string> names = makeDosNames(hostNames);
    std::set<std::string> distinct;
    size_t unnamed = 0;
    for (const std::string& name : names) {
        if (name.empty()) {
            ++unnamed;
            continue;
        }
        EXPECT_TRUE(distinct.insert(name).second) << name;
    }
    EXPECT_EQ(distinct.size(), 36u * 36u * 36u);
    EXPECT_EQ(unnamed, hostNames.size() - distinct.size());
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

struct ParsedPathCase {
    const char* path;
    int drive;
    bool absolute;
    std::vector<std::string> components;
    bool endsWithSeparator;
};

TEST(DosNamesTest, PathsTakenApart) {
    const ParsedPathCase cases[] = {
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
    for (const ParsedPathCase& c : cases) {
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
