#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/archiver_test_support.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/archivers.h"
#include "platform/lzh_test_archives.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::fileBytes;
using test::Said;
using test::TempDir;
using test::testdata;

std::string lzhArchives() { return testdata("lzh/archives"); }

// Archive (relative to archives/) -> the files it must extract to, as
// listed, paths included.
std::map<std::string, std::vector<std::string>> expectedFiles() {
    std::map<std::string, std::vector<std::string>> expected;
    std::ifstream in(testdata("lzh/expected-extract.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string archive, file;
        std::getline(fields, archive, '\t');
        while (std::getline(fields, file, '\t')) expected[archive].push_back(file);
    }
    return expected;
}

struct FirstFileContent {
    uint32_t crc32 = 0;
    uint64_t length = 0;
};

// Archive -> CRC-32 and length of its first file.
std::map<std::string, FirstFileContent> expectedFirstFile() {
    std::map<std::string, FirstFileContent> expected;
    std::ifstream in(testdata("lzh/expected-crc32.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string archive, crc;
        FirstFileContent content;
        fields >> archive >> crc >> content.length;
        content.crc32 = static_cast<uint32_t>(std::stoul(crc, nullptr, 16));
        expected[archive] = content;
    }
    return expected;
}

std::vector<std::string> everyTestArchive() {
    std::vector<std::string> archives;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(lzhArchives())) {
        if (!entry.is_regular_file()) continue;
        std::string name = entry.path().filename().string();
        if (name.rfind("README", 0) == 0) continue;
        archives.push_back(std::filesystem::relative(entry.path(), lzhArchives()).string());
    }
    std::sort(archives.begin(), archives.end());
    return archives;
}

// What liblhasa 0.3.1 cannot read, and must fail with a message: a
// deliberately cut archive, LHARK's own -lh7-, -lh2-/-lh3-, two ExpLZH
// self-extractors whose archive it does not find, and a member of 4.4 GiB
// whose 64-bit size it misreads.
const std::set<std::string> kUnreadable = {
    "regression/truncated.lzh",      "lhark04d/lh7.lzh",
    "lhark04d/lh7_long.lzh",         "unlha32/lh2.lzh",
    "unlha32/lh3.lzh",               "explzh_723/declha_sfx_ansi.exe",
    "explzh_723/declha_sfx_unicode.exe", "morphos_lha_2717/h2_huge.lzh",
};

const std::string kFolderInTheWay = "lh2_222/easubdir.lzh";

bool isSymlinkArchive(const std::string& archive) { return archive.find("symlink") != std::string::npos; }

TEST(LhaExtract, EveryReadableTestArchiveGivesItsFilesInTheirFolders) {
    const auto expected = expectedFiles();
    const auto contents = expectedFirstFile();
    const std::vector<std::string> archives = everyTestArchive();
    ASSERT_GT(archives.size(), 200u);
    for (const std::string& archive : archives) {
        if (kUnreadable.count(archive) || archive == kFolderInTheWay) continue;
        SCOPED_TRACE(archive);
        TempDir target;
        Said said;
        ASSERT_EQ(lhaExtract(lzhArchives() + "/" + archive, target.path(), said.out()), 0) << said.all();
        // Plain files and folders only: no link, no device is ever made.
        for (const std::string& path : test::treeOf(target.path())) {
            auto status = std::filesystem::symlink_status(target.file(path));
            EXPECT_TRUE(std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status)) << path;
        }
        auto files = expected.find(archive);
        if (files != expected.end() && !isSymlinkArchive(archive)) {
            for (const std::string& file : files->second) {
                EXPECT_FALSE(test::pathIgnoringCase(target.path(), file).empty()) << file;
            }
        }
        auto content = contents.find(archive);
        if (content == contents.end()) continue;
        std::string first;
        if (files != expected.end()) {
            first = test::pathIgnoringCase(target.path(), files->second.front());
        } else {
            std::vector<std::string> made;
            for (const std::string& path : test::treeOf(target.path())) {
                if (std::filesystem::is_regular_file(target.file(path))) made.push_back(path);
            }
            ASSERT_EQ(made.size(), 1u) << "cannot tell the first file";
            first = made.front();
        }
        std::string bytes = fileBytes(target.file(first));
        EXPECT_EQ(bytes.size(), content->second.length);
        EXPECT_EQ(test::crc32Of(bytes), content->second.crc32);
    }
}

// OS/2's LH2 stores a folder's extended attributes as a file of the
// folder's name, ahead of the folder's own members: the file is in the way,
// so they cannot be extracted; the extraction says so and fails, and the
// other members are extracted.
TEST(LhaExtract, AFileInTheWayOfAFolderFailsWithAMessage) {
    TempDir target;
    Said said;
    EXPECT_NE(lhaExtract(lzhArchives() + "/" + kFolderInTheWay, target.path(), said.out()), 0);
    EXPECT_EQ(said.lines, (std::vector<std::string>{
                              "Melting: subdir",
                              "Warning: subdir\\subdir2\\hello.txt: subdir exists and is not a folder, skipped",
                              "Melting: Apply-Ea.Cmd"}));
    EXPECT_EQ(target.list(), (std::vector<std::string>{"Apply-Ea.Cmd", "subdir"}));
}

TEST(LhaExtract, ArchivesLiblhasaCannotReadFailWithAMessageAndLeaveNothingHalfWritten) {
    for (const std::string& archive : kUnreadable) {
        SCOPED_TRACE(archive);
        TempDir target;
        Said said;
        EXPECT_NE(lhaExtract(lzhArchives() + "/" + archive, target.path(), said.out()), 0);
        EXPECT_FALSE(said.lines.empty());
        EXPECT_TRUE(target.list().empty()) << said.all();
    }
}

TEST(LhaExtract, SaysOneLineForEachMemberInTheArchiversWords) {
    TempDir target;
    Said said;
    ASSERT_EQ(lhaExtract(lzhArchives() + "/regression/multiple.lzh", target.path(), said.out()), 0);
    EXPECT_EQ(said.lines, (std::vector<std::string>{"Extracting: file1.txt", "Extracting: file2-1.txt",
                                                    "Extracting: file2-2.txt", "Extracting: file3.txt",
                                                    "Extracting: file4.txt"}));
    Said melted;
    ASSERT_EQ(lhaExtract(lzhArchives() + "/lha213/lh5.lzh", target.path(), melted.out()), 0);
    // A DOS archive's member keeps the capitals it was stored with.
    EXPECT_EQ(melted.lines, std::vector<std::string>{"Melting: GPL-2"});
    EXPECT_TRUE(std::filesystem::exists(target.path() + "/GPL-2"));
}

TEST(LhaExtract, FolderMembersMakeTheirFoldersSilently) {
    TempDir target;
    Said said;
    ASSERT_EQ(lhaExtract(lzhArchives() + "/explzh_723/h1_subdir.lzh", target.path(), said.out()), 0);
    EXPECT_EQ(test::treeOf(target.path()),
              (std::vector<std::string>{"subdir", "subdir/subdir2", "subdir/subdir2/hello.txt"}));
    EXPECT_EQ(said.lines, std::vector<std::string>{"Extracting: subdir\\subdir2\\hello.txt"});
}

TEST(LhaExtract, LinkMembersAreSkippedWithAWarningAndNoLinkIsMade) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"lha_unix114i/h1_symlink.lzh", {}},
        {"lha_unix114i/h2_symlink3.lzh", {}},
        {"regression/symlink1.lzh", {"foo.txt"}},
        // A link to ../../etc, then a file through it: the folder is made
        // as a folder of the target instead.
        {"regression/symlink2.lzh", {"etc/passwd"}},
        {"regression/symlink3.lzh", {"etc/passwd"}},  // the same with a link to /tmp
    };
    for (const auto& [archive, files] : cases) {
        SCOPED_TRACE(archive);
        TempDir root;
        std::filesystem::create_directory(root.file("target"));
        Said said;
        EXPECT_EQ(lhaExtract(lzhArchives() + "/" + archive, root.file("target"), said.out()), 0);
        EXPECT_TRUE(said.any("is a link, skipped")) << said.all();
        std::vector<std::string> made;
        for (const std::string& path : test::treeOf(root.file("target"))) {
            if (!std::filesystem::is_directory(std::filesystem::symlink_status(root.file("target/" + path)))) {
                made.push_back(path);
            }
        }
        EXPECT_EQ(made, files);
        for (const std::string& file : files) {
            EXPECT_TRUE(S_ISREG(test::statOf(root.file("target/" + file)).st_mode));
        }
    }
}

TEST(LhaExtract, AnArchiveOfNothingButItsEndMarkIsEmptyNotDamaged) {
    TempDir root;
    test::writeBytes(root.file("empty.lzh"), test::kLzhEnd);
    Said said;
    EXPECT_EQ(lhaExtract(root.file("empty.lzh"), root.path(), said.out()), 0);
    EXPECT_TRUE(said.lines.empty());
}

TEST(LhaExtract, ANameWithoutExtensionFindsTheLzhArchive) {
    TempDir root;
    std::filesystem::create_directory(root.file("target"));
    test::writeBytes(root.file("GAME.LZH"), test::level0Member("game.exe", "MZ") + test::kLzhEnd);
    Said said;
    EXPECT_EQ(lhaExtract(root.file("GAME"), root.file("target"), said.out()), 0) << said.all();
    EXPECT_EQ(root.list("target"), std::vector<std::string>{"game.exe"});
}

TEST(LhaExtract, ControlCharactersInNamesNeverReachTheOutput) {
    TempDir target;
    Said said;
    lhaExtract(lzhArchives() + "/regression/badterm.lzh", target.path(), said.out());
    ASSERT_FALSE(said.lines.empty());
    for (const std::string& line : said.lines) {
        for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << line;
    }
}

// A member of a method not read here ("-qq1-", or LHA's rare -lh2-) is
// named with the reason, in its place among the others, and fails the
// extraction; the members around it are extracted whole. First in the
// archive it is where liblhasa searches for its first header, and passes
// over what it does not know.
TEST(LhaExtract, AMemberOfAMethodNotReadHereIsNamedAndFailsTheExtraction) {
    using Member = std::string (*)(const std::string&, const std::string&, const std::string&);
    struct Case {
        const char* label;
        Member member;
        const char* method;
    };
    const Case cases[] = {
        {"level 0, -qq1-", test::level0Member, "-qq1-"},
        {"level 2, -qq1-", test::level2Member, "-qq1-"},
        {"level 0, -lh2-", test::level0Member, "-lh2-"},
        {"level 2, -lh2-", test::level2Member, "-lh2-"},
    };
    for (const Case& c : cases) {
        for (const bool oddFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (oddFirst ? ", first" : ", between"));
            const std::string one = c.member("ONE.TXT", "one\r\n", "-lh0-");
            const std::string odd = c.member("ODD.DAT", "not really packed", c.method);
            const std::string two = c.member("TWO.TXT", "two\r\n", "-lh0-");
            const std::string oddLine = std::string("ODD.DAT: unknown method ") + c.method + ", not extracted";
            TempDir root;
            std::filesystem::create_directory(root.file("target"));
            test::writeBytes(root.file("GAME.LZH"), (oddFirst ? odd + one : one + odd) + two + test::kLzhEnd);
            Said said;
            EXPECT_EQ(lhaExtract(root.file("GAME.LZH"), root.file("target"), said.out()), 1);
            const std::vector<std::string> expected =
                oddFirst ? std::vector<std::string>{oddLine, "Extracting: ONE.TXT", "Extracting: TWO.TXT"}
                         : std::vector<std::string>{"Extracting: ONE.TXT", oddLine, "Extracting: TWO.TXT"};
            EXPECT_EQ(said.lines, expected);
            EXPECT_EQ(root.list("target"), (std::vector<std::string>{"ONE.TXT", "TWO.TXT"}));
            EXPECT_EQ(fileBytes(root.file("target/ONE.TXT")), "one\r\n");
            EXPECT_EQ(fileBytes(root.file("target/TWO.TXT")), "two\r\n");
        }
    }
}

// Last in the archive, alone in it, and one after another, the member is
// still named.
TEST(LhaExtract, AMemberOfAMethodNotReadHereIsNamedWhereverItStands) {
    const std::string odd = test::level0Member("ODD.DAT", "odd", "-qq1-");
    const std::string good = test::level0Member("GOOD.TXT", "good", "-lh0-");
    const std::string oddLine = "ODD.DAT: unknown method -qq1-, not extracted";
    const std::string goodLine = "Extracting: GOOD.TXT";
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {good + odd + test::kLzhEnd, {goodLine, oddLine}},
        {good + odd, {goodLine, oddLine}},  // no end mark
        {odd + test::kLzhEnd, {oddLine}},
        {odd + odd + test::kLzhEnd, {oddLine, oddLine}},
        {odd + odd + good + test::kLzhEnd, {oddLine, oddLine, goodLine}},
        // A folder without a name, which liblhasa cannot read: it is stepped
        // over, and liblhasa searches again from behind it.
        {test::level0Member("", "", "-lhd-") + odd + good + test::kLzhEnd, {oddLine, goodLine}},
        // Its data holds what looks like a member: that is no member of the
        // archive, however liblhasa's search comes upon it.
        {test::level0Member("ODD.DAT", test::level0Member("INSIDE.TXT", "inside"), "-qq1-") + good + test::kLzhEnd,
         {oddLine, goodLine}},
    };
    for (const auto& [archive, lines] : cases) {
        SCOPED_TRACE(testing::PrintToString(lines));
        TempDir root;
        std::filesystem::create_directory(root.file("target"));
        test::writeBytes(root.file("GAME.LZH"), archive);
        Said said;
        EXPECT_EQ(lhaExtract(root.file("GAME.LZH"), root.file("target"), said.out()), 1);
        EXPECT_EQ(said.lines, lines);
        const bool hasGood = std::find(lines.begin(), lines.end(), goodLine) != lines.end();
        EXPECT_EQ(root.list("target"), hasGood ? std::vector<std::string>{"GOOD.TXT"} : std::vector<std::string>{});
    }
}

// Bytes that are no member behind it are damage, as they are behind any
// other member: liblhasa's search for a header does not pass over them.
TEST(LhaExtract, BytesThatAreNoMemberBehindAMemberNotReadHereAreDamage) {
    const std::string junk = "these bytes are no member";
    const std::string good = test::level0Member("GOOD.TXT", "good", "-lh0-");
    const std::string later = test::level0Member("LATER.TXT", "later", "-lh0-");
    const std::string odd = test::level0Member("ODD.DAT", "odd", "-qq1-");
    const std::pair<std::string, std::string> cases[] = {
        {good, "Extracting: GOOD.TXT"},
        {odd, "ODD.DAT: unknown method -qq1-, not extracted"},
    };
    for (const auto& [first, firstLine] : cases) {
        SCOPED_TRACE(firstLine);
        TempDir root;
        std::filesystem::create_directory(root.file("target"));
        test::writeBytes(root.file("GAME.LZH"), first + junk + later + test::kLzhEnd);
        Said said;
        EXPECT_EQ(lhaExtract(root.file("GAME.LZH"), root.file("target"), said.out()), 1);
        EXPECT_EQ(said.lines, (std::vector<std::string>{
                                  firstLine, "LHA: GAME.LZH is damaged (damaged header at offset " +
                                                 std::to_string(first.size()) + ")"}));
        EXPECT_FALSE(std::filesystem::exists(root.file("target/LATER.TXT")));
    }
}

// Nothing is made for such a member before it could be decoded: a file of
// its name already in the target keeps what it held.
TEST(LhaExtract, AMemberOfAMethodNotReadHereLeavesAFileOfItsNameAsItWas) {
    for (const std::string& before : {test::level0Member("FIRST.TXT", "first", "-lh0-"), std::string()}) {
        SCOPED_TRACE(before.empty() ? "first member" : "second member");
        TempDir root;
        std::filesystem::create_directory(root.file("target"));
        test::writeBytes(root.file("target/ODD.DAT"), "the user's own");
        test::writeBytes(root.file("GAME.LZH"), before + test::level0Member("ODD.DAT", "odd", "-qq1-") + test::kLzhEnd);
        Said said;
        EXPECT_EQ(lhaExtract(root.file("GAME.LZH"), root.file("target"), said.out()), 1);
        EXPECT_TRUE(said.any("ODD.DAT: unknown method -qq1-, not extracted")) << said.all();
        EXPECT_EQ(fileBytes(root.file("target/ODD.DAT")), "the user's own");
    }
}

}  // namespace
}  // namespace qlb
