/*
 * Checks the listing of ZIP and LZH members under their DOS names, and the picking out of those
 * members that are programs for the host. The archives are test data from other tools, files
 * written here by zipAdd and lhaAdd, or ones put together from raw bytes or libzip calls. Each
 * lies in a TempDir that a DosLayer presents as a DOS directory, so the archive is opened by its
 * DOS name. Expected names are either spelled out or taken from a directory that holds the same
 * files. Both functions return a DosResult, whose error tells a missing file from an unreadable
 * one.
 */
#include "platform/archivers/archive_contents.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/archivers/archivers.h"
#include "platform/lzh_test_archives.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::TempDir;

struct ContentsCase {
    const char* name;  // the test's
    const char* path;  // under the test data
    // Picks the extractor for the comparison only. archiveMemberNames is not told the kind, and
    // since namesIn gives every archive the same neutral name, it has to go by the content.
    bool lzh;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside the type; without
// it a failure would print the struct as raw bytes.
void PrintTo(const ContentsCase& c, std::ostream* out) { *out << c.path; }

std::vector<std::string> namesIn(const char* testDataPath) {
    TempDir dir;
    std::filesystem::copy_file(std::filesystem::path(QLB_TESTDATA_DIR) / testDataPath, dir.file("ARCHIVE.BIN"));
    // The small letters must find ARCHIVE.BIN, since DOS names ignore case.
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
    // Both extractors return 0 on success. A failed extraction ends the test here, as the
    // directory would then be no measure for the names.
    ASSERT_EQ(c.lzh ? lhaExtract(archive, target.path(), quiet) : zipExtract(archive, target.path(), quiet), 0);
    DosResult<std::vector<std::string>> extracted = DosLayer(target.path()).findFiles("*.*");
    ASSERT_TRUE(extracted.ok());
    // The vectors are compared element by element, so the order must match that of findFiles as
    // well as the names.
    EXPECT_EQ(namesIn(c.path), extracted.value);
}

// GoogleTest allows only letters, digits and underscores in these names, so the path with its
// slashes and dots cannot serve and each case carries a name of its own.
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
    // The count is asserted before the elements are indexed, since a shorter list would be read
    // past its end.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "TEST.EXE");
    EXPECT_EQ(names[1], "TEST.JPG");
    // Only the tilde is checked, which leaves the exact form of the alias open.
    EXPECT_NE(names[2].find('~'), std::string::npos) << names[2];
}

TEST(ArchiveMemberNames, FlatArchiveFromPkzip) {
    TempDir dir;
    std::filesystem::copy_file(std::filesystem::path(QLB_TESTDATA_DIR) / "zip/defacto2-pkzip-dos/PKZ110.ZIP",
                               dir.file("PKZ110.ZIP"));
    DosResult<std::vector<std::string>> names = archiveMemberNames(DosLayer(dir.path()), "PKZ110.ZIP");
    ASSERT_TRUE(names.ok());
    // A fixed list, independent of the extractors. TEST~1.JPE comes last because the tilde sorts
    // after the dot, and it stands for a name that does not fit 8.3.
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
    // The member game.com must be listed in capitals, and the archive name in small letters must
    // find GAME.LZH. Both kinds have to give the same list.
    for (const char* archive : {"GAME.ZIP", "game.lzh"}) {
        DosResult<std::vector<std::string>> names = archiveMemberNames(dos, archive);
        ASSERT_TRUE(names.ok()) << archive;
        EXPECT_EQ(names.value, (std::vector<std::string>{"GAME.COM", "SETUP.BAT"})) << archive;
    }
}

TEST(ArchiveMemberNames, WhatIsNoArchiveIsAnError) {
    TempDir dir;
    // The first four bytes are the signature of a ZIP local header, so the file begins like an
    // archive but has no directory that could be read.
    dir.write("JUNK.ZIP", "PK\x03\x04 but nothing behind it");
    dir.write("EMPTY.LZH", "");
    DosLayer dos(dir.path());
    EXPECT_EQ(archiveMemberNames(dos, "NOTHERE.ZIP").error, DosError::fileNotFound);
    EXPECT_EQ(archiveMemberNames(dos, "JUNK.ZIP").error, DosError::accessDenied);
    DosResult<std::vector<std::string>> empty = archiveMemberNames(dos, "EMPTY.LZH");
    // A file of no bytes may count as an archive without members or as unreadable; names or a
    // different error would fail.
    EXPECT_TRUE(empty.ok() ? empty.value.empty() : empty.error == DosError::accessDenied);
}

// A member of a method not read here is in the archive all the same, also
// first in it, where liblhasa searches past it; its data cannot be read, so
// it is no program found by its first bytes.
TEST(ArchiveMemberNames, AMemberOfAMethodNotReadHereIsListed) {
    const std::string odd = test::level0Member("ODD.SH", "#!/bin/sh\n", "-qq1-");
    const std::string run = test::level0Member("RUN.SH", "#!/bin/sh\n", "-lh0-");
    for (const std::string& archive : {odd + run + test::kLzhEnd, run + odd + test::kLzhEnd}) {
        TempDir dir;
        dir.write("GAME.LZH", archive);
        DosLayer dos(dir.path());
        DosResult<std::vector<std::string>> names = archiveMemberNames(dos, "GAME.LZH");
        ASSERT_TRUE(names.ok());
        // The list is the same for both orders of the members, so the names come sorted and not as
        // stored.
        EXPECT_EQ(names.value, (std::vector<std::string>{"ODD.SH", "RUN.SH"}));
        DosResult<std::vector<HostProgramMember>> programs = archiveHostPrograms(dos, "GAME.LZH");
        ASSERT_TRUE(programs.ok());
        ASSERT_EQ(programs.value.size(), 1u);
        // ODD.SH holds the very same script text, so only its method keeps it out.
        EXPECT_EQ(programs.value[0].dosName, "RUN.SH");
    }
}

// Host programs among the members, as AUTOFIND proposes them: a script's
// "#!" or the ELF magic at the start of the data, in the archive's order,
// each under the DOS name the archive's directory gives it.
struct HostProgramCase {
    const char* description;
    std::vector<std::pair<std::string, std::string>> members;  // path, data; in this order
    // The slash is put on by the test from inFolder; dosName itself does not contain it.
    std::vector<std::string> programs;                          // DOS names, "/" before one in a folder
};

void PrintTo(const HostProgramCase& c, std::ostream* out) { *out << c.description; }

class HostPrograms : public ::testing::TestWithParam<HostProgramCase> {};

// The literal is split because E is a hex digit and would be taken into the escape. The length 7
// covers the magic and three more bytes, and nine zeros bring the head to 16.
const std::string kElfHead = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(9, '\0');

TEST_P(HostPrograms, AreFoundByTheirFirstBytesInBothKinds) {
    const HostProgramCase& c = GetParam();
    TempDir source;
    std::vector<std::string> paths;
    for (const auto& [path, data] : c.members) {
        // A path such as bin/run.sh needs its folder before the file can be written. For a plain
        // name the parent is the TempDir itself, which already exists.
        std::filesystem::create_directories(std::filesystem::path(source.file(path)).parent_path());
        source.write(path, data);
        // The order of the case is passed on to both archivers, which the case about the archive's
        // order depends on.
        paths.push_back(path);
    }
    TempDir dir;
    auto quiet = [](std::string_view) {};
    ASSERT_EQ(zipAdd(dir.file("GAME.ZIP"), source.path(), paths, quiet), 0);
    ASSERT_EQ(lhaAdd(dir.file("GAME.LZH"), source.path(), paths, quiet), 0);
    DosLayer dos(dir.path());
    for (const char* archive : {"GAME.ZIP", "GAME.LZH"}) {
        DosResult<std::vector<HostProgramMember>> programs = archiveHostPrograms(dos, archive);
        ASSERT_TRUE(programs.ok()) << archive;
        std::vector<std::string> shown;
        // The result is compared in the order returned, so zeta.sh before alpha must stay that way
        // and not be sorted like the member names.
        for (const HostProgramMember& p : programs.value) shown.push_back((p.inFolder ? "/" : "") + p.dosName);
        EXPECT_EQ(shown, c.programs) << archive;
        // The names are those of the archive's directory.
        DosResult<std::vector<std::string>> names = archiveMemberNames(dos, archive);
        for (const HostProgramMember& p : programs.value) {
            // The name is looked up without the slash, because archiveMemberNames leaves folders
            // out too.
            EXPECT_NE(std::find(names.value.begin(), names.value.end(), p.dosName), names.value.end()) << p.dosName;
        }
    }
}

// The near misses matter as much as the hits: "#!" after other text, ELF without its first byte,
// and files of zero, one and three bytes that end before a full magic. Such short members must
// give no match and no error.
INSTANTIATE_TEST_SUITE_P(
    Members, HostPrograms,
    ::testing::Values(
        HostProgramCase{"a script", {{"README.TXT", "a #! further in"}, {"race.sh", "#!/bin/sh\necho go\n"}},
                        {"RACE.SH"}},
        HostProgramCase{"an elf file", {{"data.bin", "ELF without its first byte"}, {"game", kElfHead}}, {"GAME"}},
        HostProgramCase{"the archive's order", {{"zeta.sh", "#!/bin/sh\n"}, {"alpha", kElfHead}}, {"ZETA.SH", "ALPHA"}},
        HostProgramCase{"in a folder", {{"bin/run.sh", "#!/bin/sh\n"}, {"play.sh", "#!/bin/sh\n"}},
                        {"/RUN.SH", "PLAY.SH"}},
        HostProgramCase{"nothing runnable", {{"empty", ""}, {"one", "#"}, {"GAME.DAT", "\x7f" "EL"}}, {}}),
    [](const auto& info) { return test::testName(info.param.description); });

// A name that is not 8.3 is proposed by the alias the scratch directory
// will show it under.
TEST(HostPrograms, ALongNameIsProposedByItsAlias) {
    TempDir source;
    source.write("racing-game.sh", "#!/bin/sh\n");
    TempDir dir;
    ASSERT_EQ(zipAdd(dir.file("GAME.ZIP"), source.path(), {"racing-game.sh"}, [](std::string_view) {}), 0);
    TempDir extracted;
    // An empty file of the same name is enough to learn the alias, as the alias does not depend on
    // the data.
    extracted.write("racing-game.sh", "");
    DosResult<std::vector<std::string>> listed = DosLayer(extracted.path()).findFiles("*.*");
    DosResult<std::vector<HostProgramMember>> programs = archiveHostPrograms(DosLayer(dir.path()), "GAME.ZIP");
    ASSERT_TRUE(programs.ok());
    ASSERT_EQ(programs.value.size(), 1u);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(std::vector<std::string>{programs.value[0].dosName}, listed.value);
    // Makes sure an alias was really used, so the comparison above is not met by two unshortened
    // names.
    EXPECT_NE(programs.value[0].dosName.find('~'), std::string::npos);
}

// A ZIP made on Unix keeps the permissions: an execute bit makes a host
// program whatever its data.
TEST(HostPrograms, AnExecuteBitInAZipIsAProgram) {
    TempDir dir;
    int error = 0;
    // ZIP_EXCL makes the call fail if the file exists, so the archive holds only the members added
    // below.
    zip_t* archive = zip_open(dir.file("GAME.ZIP").c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    ASSERT_NE(archive, nullptr);
    // The modes are octal for regular files: 0644 has no execute bit, 0755 has all three and 0700
    // only the owner's, which must be enough.
    const struct {
        const char* name;
        zip_uint32_t mode;
    } members[] = {{"notes", 0100644}, {"start", 0100755}, {"tool", 0100700}};
    static const char data[] = "echo no interpreter line\n";
    for (const auto& member : members) {
        // libzip does not copy the buffer and reads it only in zip_close, so data has to live
        // until then; the last 0 keeps libzip from freeing it. The size leaves out the closing
        // NUL.
        zip_source_t* source = zip_source_buffer(archive, data, sizeof data - 1, 0);
        const zip_int64_t index = zip_file_add(archive, member.name, source, 0);
        // A negative index means failure and would become a huge number in the cast below.
        ASSERT_GE(index, 0);
        // Unix permissions belong in the upper 16 bits of the external attributes: 0100755 is
        // 0x81ED and becomes 0x81ED0000. The system code marks them as Unix ones.
        ASSERT_EQ(zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                   member.mode << 16),
                  0);
    }
    // The file is written only here, so the archive must be closed before it is searched.
    ASSERT_EQ(zip_close(archive), 0);
    DosResult<std::vector<HostProgramMember>> programs = archiveHostPrograms(DosLayer(dir.path()), "GAME.ZIP");
    ASSERT_TRUE(programs.ok());
    // The three members share the same data, so notes is left out for its mode alone.
    ASSERT_EQ(programs.value.size(), 2u);
    EXPECT_EQ(programs.value[0].dosName, "START");
    EXPECT_EQ(programs.value[1].dosName, "TOOL");
}

TEST(HostPrograms, WhatIsNoArchiveIsAnError) {
    TempDir dir;
    dir.write("JUNK.ZIP", "PK\x03\x04 but nothing behind it");
    DosLayer dos(dir.path());
    // The same two errors as archiveMemberNames gives, so a caller can treat both functions alike.
    EXPECT_EQ(archiveHostPrograms(dos, "NOTHERE.ZIP").error, DosError::fileNotFound);
    EXPECT_EQ(archiveHostPrograms(dos, "JUNK.ZIP").error, DosError::accessDenied);
}

}  // namespace
}  // namespace qlb
