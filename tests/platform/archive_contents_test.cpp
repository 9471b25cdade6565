#include "platform/archivers/archive_contents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/archivers/archivers.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::TempDir;

struct ContentsCase {
    const char* name;  // the test's
    const char* path;  // under the test data
    bool lzh;
};

void PrintTo(const ContentsCase& c, std::ostream* out) { *out << c.path; }

std::vector<std::string> namesIn(const char* testDataPath) {
    TempDir dir;
    std::filesystem::copy_file(std::filesystem::path(QLB_TESTDATA_DIR) / testDataPath, dir.file("ARCHIVE.BIN"));
    DosResult<std::vector<std::string>> names = archiveMemberNames(DosLayer(dir.path()), "archive.bin");
    EXPECT_TRUE(names.ok()) << testDataPath;
    return names.value;
}

class ArchiveMembers : public ::testing::TestWithParam<ContentsCase> {};

// Flat archives made by other tools: the names are those DOS sees in the
// directory the archive is extracted into.
TEST_P(ArchiveMembers, AreWhatExtractionMakes) {
    const ContentsCase& c = GetParam();
    const std::string archive = std::string(QLB_TESTDATA_DIR) + "/" + c.path;
    TempDir target;
    auto quiet = [](std::string_view) {};
    ASSERT_EQ(c.lzh ? lhaExtract(archive, target.path(), quiet) : zipExtract(archive, target.path(), quiet), 0);
    DosResult<std::vector<std::string>> extracted = DosLayer(target.path()).findFiles("*.*");
    ASSERT_TRUE(extracted.ok());
    EXPECT_EQ(namesIn(c.path), extracted.value);
}

INSTANTIATE_TEST_SUITE_P(TestData, ArchiveMembers,
                         ::testing::Values(ContentsCase{"Pkzip110", "zip/defacto2-pkzip-dos/PKZ110.ZIP", false},
                                           ContentsCase{"Pkzip204", "zip/defacto2-pkzip-dos/PKZ204EN.ZIP", false},
                                           ContentsCase{"Lha213", "lzh/archives/lha213/lh5.lzh", true},
                                           ContentsCase{"Larc333", "lzh/archives/larc333/initial.lzs", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A member in a folder is named without it, at every LZH header level.
TEST(ArchiveMemberNames, FoldersAreLeftOut) {
    for (const char* path : {"lzh/archives/explzh_723/h0_subdir.lzh", "lzh/archives/explzh_723/h1_subdir.lzh",
                             "lzh/archives/explzh_723/h2_subdir.lzh"}) {
        EXPECT_EQ(namesIn(path), std::vector<std::string>{"HELLO.TXT"}) << path;
    }
    // EXE/TEST.EXE, JPG/TEST.JPG and a long name seen through its alias.
    std::vector<std::string> names = namesIn("zip/sharpcompress/Zip.implode.zip");
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "TEST.EXE");
    EXPECT_EQ(names[1], "TEST.JPG");
    EXPECT_NE(names[2].find('~'), std::string::npos) << names[2];
}

TEST(ArchiveMemberNames, FlatArchiveFromPkzip) {
    TempDir dir;
    std::filesystem::copy_file(std::filesystem::path(QLB_TESTDATA_DIR) / "zip/defacto2-pkzip-dos/PKZ110.ZIP",
                               dir.file("PKZ110.ZIP"));
    DosResult<std::vector<std::string>> names = archiveMemberNames(DosLayer(dir.path()), "PKZ110.ZIP");
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(names.value, (std::vector<std::string>{"TEST.ANS", "TEST.ASC", "TEST.BMP", "TEST.CAP", "TEST.DIZ",
                                                     "TEST.DOC", "TEST.EXE", "TEST.GIF", "TEST.JPG", "TEST.ME",
                                                     "TEST.NFO", "TEST.PCX", "TEST.PNG", "TEST.TXT", "TEST~1.JPE"}));
}

TEST(ArchiveMemberNames, WhatTheArchiversWrite) {
    auto quiet = [](std::string_view) {};
    TempDir source;
    source.write("game.com", "\xcd\x20");
    source.write("SETUP.BAT", "@echo off\r\n");
    TempDir dir;
    ASSERT_EQ(zipAdd(dir.file("GAME.ZIP"), source.path(), {"game.com", "SETUP.BAT"}, quiet), 0);
    ASSERT_EQ(lhaAdd(dir.file("GAME.LZH"), source.path(), {"game.com", "SETUP.BAT"}, quiet), 0);
    DosLayer dos(dir.path());
    for (const char* archive : {"GAME.ZIP", "game.lzh"}) {
        DosResult<std::vector<std::string>> names = archiveMemberNames(dos, archive);
        ASSERT_TRUE(names.ok()) << archive;
        EXPECT_EQ(names.value, (std::vector<std::string>{"GAME.COM", "SETUP.BAT"})) << archive;
    }
}

TEST(ArchiveMemberNames, WhatIsNoArchiveIsAnError) {
    TempDir dir;
    dir.write("JUNK.ZIP", "PK\x03\x04 but nothing behind it");
    dir.write("EMPTY.LZH", "");
    DosLayer dos(dir.path());
    EXPECT_EQ(archiveMemberNames(dos, "NOTHERE.ZIP").error, DosError::fileNotFound);
    EXPECT_EQ(archiveMemberNames(dos, "JUNK.ZIP").error, DosError::accessDenied);
    DosResult<std::vector<std::string>> empty = archiveMemberNames(dos, "EMPTY.LZH");
    EXPECT_TRUE(empty.ok() ? empty.value.empty() : empty.error == DosError::accessDenied);
}

}  // namespace
}  // namespace qlb
