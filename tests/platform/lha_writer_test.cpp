#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/archiver_test_support.h"
#include "platform/archivers/archive_safety.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/lzh_archive_reader.h"
#include "platform/archivers/lzh_headers.h"
#include "platform/dos/dos_names.h"
#include "platform/lzh_test_archives.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::fileBytes;
using test::Said;
using test::TempDir;

class LhaAdd : public ::testing::Test {
protected:
    LhaAdd() { std::filesystem::create_directory(root_.file("src")); }

    std::string archive() const { return root_.file("GAME.LZH"); }
    std::string source(const std::string& name) const { return root_.file("src/" + name); }
    void put(const std::string& name, const std::string& bytes) const { test::writeBytes(source(name), bytes); }

    int add(const std::vector<std::string>& names) {
        said_ = Said();
        return lhaAdd(archive(), root_.file("src"), names, said_.out());
    }

    LzhListing members() const {
        int fd = ::open(archive().c_str(), O_RDONLY);
        struct stat st {};
        ::fstat(fd, &st);
        LzhListing listing = listLzhMembers(fd, static_cast<uint64_t>(st.st_size));
        ::close(fd);
        return listing;
    }

    // The raw bytes (header and data) of each member.
    std::vector<std::string> rawMembers() const {
        std::string bytes = fileBytes(archive());
        std::vector<std::string> raw;
        for (const LzhMember& m : members().members) raw.push_back(bytes.substr(m.offset, m.end() - m.offset));
        return raw;
    }

    // Extracted with our own reader: host path (as extracted) -> content.
    std::map<std::string, std::string> extracted() const {
        TempDir out;
        Said said;
        EXPECT_EQ(lhaExtract(archive(), out.path(), said.out()), 0) << said.all();
        std::map<std::string, std::string> files;
        for (const std::string& path : test::treeOf(out.path())) {
            if (std::filesystem::is_regular_file(out.file(path))) files[path] = fileBytes(out.file(path));
        }
        return files;
    }

    // The content of the extracted file of that path, case ignored.
    std::string extractedFile(const std::string& name) const {
        for (const auto& [host, bytes] : extracted()) {
            if (equalsIgnoringCase(host, name)) return bytes;
        }
        return "(missing)";
    }

    // Starts from a copy of one of the test archives; `readers_` become
    // those that read it.
    void useTestArchive(const std::string& relative) {
        std::filesystem::copy_file(test::testdata("lzh/archives/" + relative), archive(),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(archive(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        readers_ = test::readersThatRead(test::lzhReaders(), archive());
    }

    // lhasa, jlha, 7-Zip and libarchive extract what our own reader does
    // (compared by path below the target).
    void expectOtherToolsAgree() const {
        EXPECT_EQ(test::runProgram({"lhasa", "t", archive()}, root_.path()), 0);
        TempDir out;
        Said said;
        EXPECT_EQ(lhaExtract(archive(), out.path(), said.out()), 0) << said.all();
        test::expectEveryReaderGives(readers_, archive(), test::filesBelow(out.path()));
    }

    TempDir root_;
    Said said_;
    std::vector<test::OutsideReader> readers_ = test::lzhReaders();
};

TEST_F(LhaAdd, ANewArchiveIsLevelOneForDosAndReadsBackEverywhere) {
    const std::map<std::string, std::string> files = {
        {"GAME.EXE", test::noiseBytes(70000, 1)},
        {"README.TXT", std::string(5000, 'r') + "the end"},
        {"EMPTY.DAT", ""},
        {"ONE.B", "Z"},
    };
    for (const auto& [name, bytes] : files) put(name, bytes);
    ASSERT_EQ(add({"GAME.EXE", "README.TXT", "EMPTY.DAT", "ONE.B"}), 0) << said_.all();
    ASSERT_EQ(said_.lines.size(), 4u);
    for (const std::string& line : said_.lines) EXPECT_EQ(line.rfind("Adding: ", 0), 0u) << line;

    LzhListing listing = members();
    ASSERT_TRUE(listing.damage.empty()) << listing.damage;
    ASSERT_EQ(listing.members.size(), 4u);
    for (const LzhMember& m : listing.members) {
        EXPECT_EQ(m.level, 1) << m.fileName;
        EXPECT_EQ(m.osId, 'M') << m.fileName;
    }
    EXPECT_EQ(fileBytes(archive()).back(), '\0');  // the end-of-archive mark
    expectOtherToolsAgree();
    std::map<std::string, std::string> back = extracted();
    ASSERT_EQ(back.size(), files.size());
    for (const auto& [name, bytes] : files) {
        auto found = std::find_if(back.begin(), back.end(),
                                  [&name = name](const auto& entry) { return equalsIgnoringCase(entry.first, name); });
        ASSERT_NE(found, back.end()) << name;
        EXPECT_EQ(found->second, bytes) << name;
    }
}

TEST_F(LhaAdd, ReplacingAMemberKeepsTheOthersByteForByteAndInPlace) {
    put("A.TXT", "first");
    put("B.TXT", "second");
    put("C.TXT", test::noiseBytes(3000, 2));
    ASSERT_EQ(add({"A.TXT", "B.TXT", "C.TXT"}), 0);
    std::vector<std::string> before = rawMembers();

    put("B.TXT", "second, changed by the game");
    ASSERT_EQ(add({"B.TXT"}), 0) << said_.all();
    EXPECT_EQ(said_.lines.size(), 1u);
    EXPECT_EQ(said_.lines.at(0).rfind("Updating: B.TXT", 0), 0u) << said_.all();

    std::vector<std::string> after = rawMembers();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_NE(after[1], before[1]);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_EQ(members().members[1].fileName, "B.TXT");
    expectOtherToolsAgree();
    EXPECT_EQ(extractedFile("B.TXT"), "second, changed by the game");
}

TEST_F(LhaAdd, AFileReplacesTheMemberOfItsNameRegardlessOfCaseAndTheStoredNameStays) {
    put("GAME.EXE", "old");
    ASSERT_EQ(add({"GAME.EXE"}), 0);
    std::filesystem::remove(source("GAME.EXE"));
    put("game.exe", "new and longer");
    ASSERT_EQ(add({"game.exe"}), 0) << said_.all();
    LzhListing listing = members();
    ASSERT_EQ(listing.members.size(), 1u);
    EXPECT_EQ(listing.members[0].fileName, "GAME.EXE");
    EXPECT_EQ(listing.members[0].originalSize, 14u);
}

TEST_F(LhaAdd, AnUnchangedFileKeepsItsStoredMemberEvenWithANewerDate) {
    put("A.TXT", "same content");
    put("B.TXT", "will change");
    ASSERT_EQ(add({"A.TXT", "B.TXT"}), 0);
    std::vector<std::string> before = rawMembers();
    // A rewritten member would carry the new date in its header.
    struct timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, source("A.TXT").c_str(), later, 0), 0);
    put("B.TXT", "has changed");
    ASSERT_EQ(add({"A.TXT", "B.TXT"}), 0) << said_.all();
    EXPECT_EQ(rawMembers().at(0), before.at(0));
    EXPECT_FALSE(said_.any("A.TXT")) << said_.all();
}

TEST_F(LhaAdd, WhenNothingChangedTheArchiveIsNotRewritten) {
    put("A.TXT", "one");
    put("B.TXT", test::noiseBytes(10000, 3));
    ASSERT_EQ(add({"A.TXT", "B.TXT"}), 0);
    test::ageFile(archive());
    struct stat before = test::statOf(archive());
    std::string bytes = fileBytes(archive());

    ASSERT_EQ(add({"A.TXT", "B.TXT"}), 0) << said_.all();
    struct stat after = test::statOf(archive());
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(fileBytes(archive()), bytes);
    EXPECT_EQ(said_.lines, std::vector<std::string>{"LHA: GAME.LZH is up to date"});
    EXPECT_EQ(root_.list(), (std::vector<std::string>{"GAME.LZH", "src"}));
}

struct LevelCase {
    std::string archive;
    int level;  // of the member added to it
};

TEST_F(LhaAdd, AMemberAddedToAnExistingArchiveTakesTheLevelItsMembersUse) {
    const LevelCase cases[] = {
        {"explzh_723/h0_lh5.lzh", 0},
        {"lha213/lh5.lzh", 1},
        {"explzh_723/h2_lh5.lzh", 2},
        {"lha_os2_208/h3_lh5.lzh", 2},  // level 3 is read, not written
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.archive);
        useTestArchive(c.archive);
        std::vector<std::string> before = rawMembers();
        put("NEW.TXT", "added to an old archive");
        ASSERT_EQ(add({"NEW.TXT"}), 0) << said_.all();
        LzhListing listing = members();
        ASSERT_EQ(listing.members.size(), before.size() + 1);
        EXPECT_EQ(listing.members.back().level, c.level);
        EXPECT_EQ(rawMembers().front(), before.front());
        expectOtherToolsAgree();
        EXPECT_EQ(test::crc32Of(extractedFile("gpl-2")), 0x4e46f4a1u);
        EXPECT_EQ(extractedFile("NEW.TXT"), "added to an old archive");
    }
}

TEST_F(LhaAdd, AReplacedMemberKeepsItsDirectoryAndItsLevel) {
    const LevelCase cases[] = {{"explzh_723/h0_subdir.lzh", 0}, {"explzh_723/h1_subdir.lzh", 1},
                               {"explzh_723/h2_subdir.lzh", 2}};
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.archive);
        useTestArchive(c.archive);
        // The file comes back to the member it was extracted from, case ignored.
        std::filesystem::create_directories(root_.file("src/SUBDIR/subdir2"));
        put("SUBDIR/subdir2/HELLO.TXT", "hello again, changed");
        ASSERT_EQ(add({"SUBDIR/subdir2/HELLO.TXT"}), 0) << said_.all();
        LzhListing listing = members();
        ASSERT_EQ(listing.members.size(), 3u);
        const LzhMember& replaced = listing.members[2];
        EXPECT_EQ(replaced.directory, "subdir/subdir2");
        EXPECT_EQ(replaced.fileName, "hello.txt");
        EXPECT_EQ(replaced.level, c.level);
        expectOtherToolsAgree();
        EXPECT_EQ(extractedFile("subdir/subdir2/hello.txt"), "hello again, changed");
    }
}

TEST_F(LhaAdd, ANameTooLongForALevelOneHeaderGetsALevelTwoOne) {
    const std::string name(240, 'n');
    put(name, "long name");
    ASSERT_EQ(add({name}), 0) << said_.all();
    LzhListing listing = members();
    ASSERT_EQ(listing.members.size(), 1u);
    EXPECT_EQ(listing.members[0].level, 2);
    EXPECT_EQ(listing.members[0].fileName, name);
    expectOtherToolsAgree();
}

TEST_F(LhaAdd, FilesThatAreNotPlainAreSkippedWithAWarning) {
    put("GOOD.TXT", "good");
    test::writeBytes(root_.file("outside.txt"), "not to be packed");
    std::filesystem::create_symlink("../outside.txt", source("LINK.TXT"));
    std::filesystem::create_directory(source("SUBDIR"));
    ASSERT_EQ(mkfifo(source("PIPE").c_str(), 0600), 0);
    ASSERT_EQ(add({"GOOD.TXT", "LINK.TXT", "SUBDIR", "PIPE", "../outside.txt", "", "good.txt"}), 0) << said_.all();
    LzhListing listing = members();
    ASSERT_EQ(listing.members.size(), 1u);
    EXPECT_EQ(listing.members[0].fileName, "GOOD.TXT");
    for (const char* skipped : {"LINK.TXT", "SUBDIR", "PIPE", "../outside.txt", "\"\""}) {
        EXPECT_TRUE(said_.any(skipped)) << skipped << "\n" << said_.all();
    }
}

TEST_F(LhaAdd, TheArchiveIsNeverPackedIntoItself) {
    put("A.TXT", "a");
    const std::string inSource = source("GAME.LZH");
    ASSERT_EQ(lhaAdd(inSource, root_.file("src"), {"A.TXT"}, said_.out()), 0);
    put("B.TXT", "b");
    ASSERT_EQ(lhaAdd(inSource, root_.file("src"), {"A.TXT", "B.TXT", "GAME.LZH"}, said_.out()), 0);
    int fd = ::open(inSource.c_str(), O_RDONLY);
    LzhListing listing = listLzhMembers(fd, std::filesystem::file_size(inSource));
    ::close(fd);
    ASSERT_EQ(listing.members.size(), 2u);
    EXPECT_EQ(listing.members[1].fileName, "B.TXT");
}

TEST_F(LhaAdd, FailuresBeforeWritingLeaveTheArchiveAsItWas) {
    put("A.TXT", "a");
    ASSERT_EQ(add({"A.TXT"}), 0);
    const std::string good = fileBytes(archive());
    struct FailureCase {
        std::string what;
        std::string archiveBytes;
        std::vector<std::string> names;
        std::string said;
    };
    const FailureCase cases[] = {
        {"a named file is missing", good, {"A.TXT", "MISSING.TXT"}, "MISSING.TXT: File not found"},
        {"the archive is damaged", good.substr(0, good.size() - 3), {"A.TXT"}, "damaged"},
        {"the archive is not an archive", std::string(100, '\0') + "MZ", {"A.TXT"}, "not an LHA archive"},
    };
    put("A.TXT", "changed");
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeBytes(archive(), c.archiveBytes);
        EXPECT_NE(add(c.names), 0);
        EXPECT_TRUE(said_.any(c.said)) << said_.all();
        EXPECT_EQ(fileBytes(archive()), c.archiveBytes);
        EXPECT_EQ(root_.list(), (std::vector<std::string>{"GAME.LZH", "src"}));
    }
    std::filesystem::remove(archive());
    EXPECT_NE(add({}), 0);
    EXPECT_FALSE(root_.exists("GAME.LZH"));
}

TEST_F(LhaAdd, AFullDiskLeavesTheOldArchiveWholeAndNoWorkFileBehind) {
    put("A.TXT", std::string(20000, 'a'));
    ASSERT_EQ(add({"A.TXT"}), 0);
    const std::string good = fileBytes(archive());
    put("BIG.DAT", test::noiseBytes(300000, 4));  // does not compress
    for (uint64_t limit : {uint64_t{100}, static_cast<uint64_t>(good.size() + 4096)}) {
        SCOPED_TRACE(limit);
        int status = test::runWithFileSizeLimit(limit, [&] {
            Said said;
            int rc = lhaAdd(archive(), root_.file("src"), {"A.TXT", "BIG.DAT"}, said.out());
            return rc != 0 && said.any("Disk full") && said.any("the archive is unchanged") ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(fileBytes(archive()), good);
        EXPECT_EQ(root_.list(), (std::vector<std::string>{"GAME.LZH", "src"}));
    }
}

// The writer's headers, read back by our walker and by liblhasa.
TEST(LzhHeaders, WrittenHeadersOfEveryLevelReadBackTheSame) {
    for (int level : {0, 1, 2}) {
        for (const std::string& directory : {std::string(), std::string("GAMES/DATA")}) {
            SCOPED_TRACE("level " + std::to_string(level) + " dir '" + directory + "'");
            const std::string data = "the member's data";
            LzhHeaderFields fields;
            fields.directory = directory;
            fields.fileName = "LEVEL.DAT";
            fields.method = "-lh0-";
            fields.compressedSize = fields.originalSize = data.size();
            fields.crc = test::referenceLhaCrc16(data);
            fields.mtime = 1700000000;
            fields.level = level;
            std::vector<uint8_t> header = buildLzhHeader(fields);
            ASSERT_FALSE(header.empty());
            TempDir dir;
            test::writeBytes(dir.file("a.lzh"), std::string(header.begin(), header.end()) + data + test::kLzhEnd);

            int fd = ::open(dir.file("a.lzh").c_str(), O_RDONLY);
            LzhListing listing = listLzhMembers(fd, header.size() + data.size() + 1);
            ::close(fd);
            ASSERT_TRUE(listing.damage.empty()) << listing.damage;
            ASSERT_EQ(listing.members.size(), 1u);
            EXPECT_EQ(listing.members[0].level, level);
            EXPECT_EQ(listing.members[0].directory, directory);
            EXPECT_EQ(listing.members[0].fileName, "LEVEL.DAT");
            EXPECT_EQ(listing.members[0].originalSize, data.size());
            EXPECT_EQ(listing.members[0].headerSize, header.size());

            auto reader = LzhArchiveReader::open(dir.file("a.lzh"));
            ASSERT_TRUE(reader.ok());
            std::optional<LzhEntry> entry = reader.value->next();
            ASSERT_TRUE(entry.has_value());
            EXPECT_TRUE(equalsIgnoringCase(entry->fileName, "LEVEL.DAT"));
            EXPECT_TRUE(equalsIgnoringCase(entry->directory, directory.empty() ? "" : directory + "/"));
            std::string decoded;
            EXPECT_EQ(reader.value->decode([&](std::span<const uint8_t> b) {
                decoded.append(b.begin(), b.end());
                return true;
            }), LzhDecodeStatus::ok);
            EXPECT_EQ(decoded, data);
            EXPECT_FALSE(reader.value->next().has_value());
            EXPECT_TRUE(reader.value->damage().empty());
        }
    }
}

TEST(LzhHeaders, OurWalkerAgreesWithLiblhasaOnEveryTestArchive) {
    const std::string root = test::testdata("lzh/archives");
    int walked = 0;
    for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
        if (!file.is_regular_file() || file.path().filename().string().rfind("README", 0) == 0) continue;
        const std::string path = file.path().string();
        SCOPED_TRACE(path);
        int fd = ::open(path.c_str(), O_RDONLY);
        LzhListing listing = listLzhMembers(fd, file.file_size());
        ::close(fd);
        // Self-extractors have a program in front: they are not walked.
        if (listing.members.empty()) continue;
        ++walked;
        auto reader = LzhArchiveReader::open(path);
        ASSERT_TRUE(reader.ok());
        size_t index = 0;
        while (std::optional<LzhEntry> entry = reader.value->next()) {
            ASSERT_LT(index, listing.members.size());
            const LzhMember& ours = listing.members[index++];
            if (entry->isDirectory || entry->isLink || entry->sizeMisread) continue;
            EXPECT_EQ(ours.originalSize, entry->length) << ours.fileName;
            EXPECT_EQ(ours.crc, entry->crc) << ours.fileName;
            EXPECT_TRUE(equalsIgnoringCase(ours.fileName, entry->fileName)) << ours.fileName;
        }
        if (listing.damage.empty()) {
            EXPECT_EQ(index, listing.members.size());
        }
    }
    EXPECT_GT(walked, 190);
}

}  // namespace
}  // namespace qlb
