// The declared size of all members, against the sizes the project's test
// data lists for every archive (read by other tools from the headers).
#include "platform/archivers/declared_size.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/lzh_test_archives.h"
#include "support/test_support.h"

namespace qlb {
namespace {

const std::string kTestDataDir = QLB_TESTDATA_DIR;

// archive -> the sum of its members' original sizes, from a members.tsv
// whose columns are tab-separated with the size in column `sizeColumn`.
std::map<std::string, uint64_t> expectedSums(const std::string& table, size_t sizeColumn) {
    std::map<std::string, uint64_t> sums;
    std::ifstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() <= sizeColumn) continue;
        sums[fields[0]] += std::stoull(fields[sizeColumn]);
    }
    return sums;
}

// liblhasa 0.3.1 finds no archive in two ExpLZH self-extractors, and
// misreads the 64-bit size of a member of 4.4 GiB (which is not extracted).
const std::set<std::string> kLzhNotRead = {"explzh_723/declha_sfx_ansi.exe", "explzh_723/declha_sfx_unicode.exe",
                                           "morphos_lha_2717/h2_huge.lzh"};

TEST(DeclaredSize, LzhArchivesOfTheTestData) {
    const auto sums = expectedSums(kTestDataDir + "/lzh/members.tsv", 4);
    ASSERT_GT(sums.size(), 20u);
    for (const auto& [archive, sum] : sums) {
        if (kLzhNotRead.count(archive) != 0) continue;
        DosResult<uint64_t> declared = lzhDeclaredSize(kTestDataDir + "/lzh/archives/" + archive);
        ASSERT_TRUE(declared.ok()) << archive;
        EXPECT_EQ(declared.value, sum) << archive;
    }
}

TEST(DeclaredSize, ZipArchivesOfTheTestData) {
    const auto sums = expectedSums(kTestDataDir + "/zip/members.tsv", 6);
    ASSERT_GT(sums.size(), 5u);
    for (const auto& [archive, sum] : sums) {
        DosResult<uint64_t> declared = zipDeclaredSize(kTestDataDir + "/zip/" + archive);
        ASSERT_TRUE(declared.ok()) << archive;
        EXPECT_EQ(declared.value, sum) << archive;
    }
}

// A member of a method not read here counts like any other, also first in
// the archive, where liblhasa searches past it.
TEST(DeclaredSize, AMemberOfAMethodNotReadHereCounts) {
    const std::string odd = test::level0Member("ODD.DAT", std::string(1000, 'o'), "-qq1-");
    const std::string good = test::level0Member("GOOD.TXT", std::string(20, 'g'), "-lh0-");
    for (const std::string& archive : {odd + good + test::kLzhEnd, good + odd + test::kLzhEnd}) {
        test::TempDir dir;
        dir.write("GAME.LZH", archive);
        DosResult<uint64_t> declared = lzhDeclaredSize(dir.file("GAME.LZH"));
        ASSERT_TRUE(declared.ok());
        EXPECT_EQ(declared.value, 1020u);
    }
}

TEST(DeclaredSize, MissingArchiveIsAnError) {
    EXPECT_EQ(lzhDeclaredSize("/nonexistent/GAME.LZH").error, DosError::fileNotFound);
    EXPECT_NE(zipDeclaredSize("/nonexistent/GAME.ZIP").error, DosError::none);
}

}  // namespace
}  // namespace qlb
