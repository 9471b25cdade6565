#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/archiver_test_support.h"
#include "platform/archivers/archive_safety.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/zip_central_directory.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::fileBytes;
using test::Said;
using test::TempDir;

struct MadeEntry {
    std::string name;
    std::string content;
    std::optional<uint32_t> unixMode = std::nullopt;  // external attributes made on Unix
};

// A ZIP made with libzip directly, names taken as given.
void makeZip(const std::string& path, const std::vector<MadeEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const MadeEntry& e : entries) {
        zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
        zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_RAW);
        ASSERT_GE(index, 0) << e.name;
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        if (e.unixMode) {
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             *e.unixMode << 16);
        }
    }
    ASSERT_EQ(zip_close(archive), 0);
}

struct ZipEntry {
    std::string name;
    int32_t method = 0;
    uint64_t size = 0;
    time_t mtime = 0;
    std::string raw;  // the stored (compressed) bytes
};

std::vector<ZipEntry> zipEntries(const std::string& path) {
    std::vector<ZipEntry> entries;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        ZipEntry entry{st.name, st.comp_method, st.size, st.mtime, {}};
        if (zip_file_t* in = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED)) {
            char buffer[65536];
            zip_int64_t got = 0;
            while ((got = zip_fread(in, buffer, sizeof buffer)) > 0) entry.raw.append(buffer, static_cast<size_t>(got));
            zip_fclose(in);
        }
        entries.push_back(std::move(entry));
    }
    zip_discard(archive);
    return entries;
}

struct TsvMember {
    std::string name;
    int method = 0;
    uint32_t crc = 0;
};

// members.tsv: archive -> its members in central directory order.
std::map<std::string, std::vector<TsvMember>> testMembers() {
    std::map<std::string, std::vector<TsvMember>> archives;
    std::ifstream in(test::testdata("zip/members.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() < 8) continue;
        archives[f[0]].push_back({f[1], std::stoi(f[2]), static_cast<uint32_t>(std::stoul(f[7], nullptr, 16))});
    }
    return archives;
}

// Every member of the test archives, PKZIP 1.x methods included.
TEST(ZipExtract, TestArchivesGiveEveryMemberWithItsCrc) {
    const auto archives = testMembers();
    ASSERT_GE(archives.size(), 25u);
    for (const auto& [archive, members] : archives) {
        SCOPED_TRACE(archive);
        TempDir target;
        Said said;
        EXPECT_EQ(zipExtract(test::testdata("zip/" + archive), target.path(), said.out()), 0) << said.all();
        std::map<std::string, const TsvMember*> lastOfPath;  // later members overwrite earlier ones
        for (const TsvMember& m : members) {
            CheckedMemberPath checked = checkMemberPath(m.name, m.name.back() == '/');
            if (m.name.back() != '/') lastOfPath[checked.path.joined()] = &m;
        }
        for (const auto& [path, member] : lastOfPath) {
            EXPECT_EQ(test::crc32Of(fileBytes(target.file(path))), member->crc) << path;
        }
    }
}

// Info-ZIP's UnZip reads Shrink and Implode (not Reduce): the same bytes.
TEST(ZipExtract, ShrunkAndImplodedMembersMatchInfoZip) {
    for (const std::string archive : {"defacto2-pkzip-dos/PKZ110.ZIP", "defacto2-pkzip-dos/PKZ110ES.ZIP",
                                      "commons-compress/imploding-8Kdict-3trees.zip", "zip2-legacy/shrink.zip"}) {
        SCOPED_TRACE(archive);
        TempDir ours;
        TempDir theirs;
        Said said;
        ASSERT_EQ(zipExtract(test::testdata("zip/" + archive), ours.path(), said.out()), 0) << said.all();
        ASSERT_EQ(test::runProgram({"unzip", "-qq", "-j", "-o", test::testdata("zip/" + archive), "-d", theirs.path()},
                                   theirs.path()),
                  0);
        ASSERT_EQ(ours.list(), theirs.list());
        for (const std::string& name : ours.list()) EXPECT_EQ(ours.read(name), theirs.read(name)) << name;
    }
}

TEST(ZipExtract, SaysOneLineForEachMemberInTheArchiversWords) {
    struct Case {
        std::string archive;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"commons-compress/bla.zip", {"  Inflating: test1.xml", "  Inflating: test2.xml"}},
        {"oldunzip/example-s.zip", {"  Unshrinking: S.BIN"}},
        {"oldunzip/example-r.zip", {"  Unreducing: R.BIN"}},
        {"oldunzip/example-i.zip", {"  Exploding: I.BIN"}},
        {"sharpcompress/Zip.shrink.zip", {"  Unshrinking: TECT.TXT", "  Unshrinking: TEST.EXE", "  Extracting: TEST.JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir target;
        Said said;
        EXPECT_EQ(zipExtract(test::testdata("zip/" + c.archive), target.path(), said.out()), 0);
        EXPECT_EQ(said.lines, c.said);
    }
}

// Where the stored bytes of the member `name` begin, from its local header.
size_t storedDataOffset(const std::string& archive, const std::string& name) {
    for (size_t at = archive.find("PK\x03\x04"); at != std::string::npos; at = archive.find("PK\x03\x04", at + 1)) {
        auto le16 = [&](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(archive[i]) | static_cast<uint8_t>(archive[i + 1]) << 8); };
        if (archive.compare(at + 30, le16(at + 26), name) == 0) return at + 30 + le16(at + 26) + le16(at + 28);
    }
    return std::string::npos;
}

// A damaged PKZIP 1.x member is reported and not left behind; the others
// still come out.
TEST(ZipExtract, ADamagedShrunkOrImplodedMemberIsNamedAndRemoved) {
    const std::string good = fileBytes(test::testdata("zip/defacto2-pkzip-dos/PKZ110.ZIP"));
    struct Case {
        std::string what;
        std::string member;
        size_t into;  // bytes into the stored data
    } cases[] = {
        {"shrunk", "TEST.ANS", 10},
        {"imploded", "TEST.GIF", 1000},
        {"imploded trees", "TEST.PNG", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        size_t at = storedDataOffset(bad, c.member);
        ASSERT_NE(at, std::string::npos);
        bad[at + c.into] ^= 0x5A;
        TempDir dir;
        std::filesystem::create_directory(dir.file("target"));
        test::writeBytes(dir.file("archive.zip"), bad);
        Said said;
        EXPECT_NE(zipExtract(dir.file("archive.zip"), dir.file("target"), said.out()), 0);
        EXPECT_TRUE(said.any("  " + c.member + ": ")) << said.all();
        EXPECT_TRUE(said.any("member damaged")) << said.all();
        EXPECT_FALSE(dir.exists("target/" + c.member));
        EXPECT_EQ(dir.list("target").size(), 14u) << said.all();
    }
}

TEST(ZipExtract, StoredPathsNeverLeadOutOfTheTarget) {
    TempDir root;
    std::filesystem::create_directories(root.file("a/b/target"));
    makeZip(root.file("names.zip"), {{"../../up.txt", "up"},
                                     {root.file("a/abs.txt"), "absolute"},
                                     {"C:\\drive.txt", "drive"},
                                     {"dos\\dir\\win.txt", "win"},
                                     {"sub/deep.txt", "deep"},
                                     {"emptydir/", ""},
                                     {".", "dot"},
                                     {"sub/..", "dotdot"}});
    Said said;
    EXPECT_EQ(zipExtract(root.file("names.zip"), root.file("a/b/target"), said.out()), 0) << said.all();
    EXPECT_EQ(test::treeOutside(root.path(), "a/b/target"),
              (std::vector<std::string>{"a", "a/b", "a/b/target", "names.zip"}));
    // Only the drive, the root and the dots are dropped: the folders stay,
    // an empty one too.
    EXPECT_EQ(fileBytes(root.file("a/b/target/up.txt")), "up");
    EXPECT_EQ(fileBytes(root.file("a/b/target" + root.file("a/abs.txt"))), "absolute");
    EXPECT_EQ(fileBytes(root.file("a/b/target/drive.txt")), "drive");
    EXPECT_EQ(fileBytes(root.file("a/b/target/dos/dir/win.txt")), "win");
    EXPECT_EQ(fileBytes(root.file("a/b/target/sub/deep.txt")), "deep");
    EXPECT_TRUE(std::filesystem::is_directory(root.file("a/b/target/emptydir")));
    EXPECT_TRUE(said.any("\".\" is not a file name")) << said.all();
    EXPECT_TRUE(said.any("\"sub/..\" is not a file name")) << said.all();
}

TEST(ZipExtract, LinkAndDeviceMembersAreSkippedWithAWarning) {
    TempDir root;
    std::filesystem::create_directory(root.file("target"));
    makeZip(root.file("links.zip"), {{"link.txt", "../outside.txt", S_IFLNK | 0777},
                                     {"tty", "", S_IFCHR | 0600},
                                     {"plain.txt", "plain", S_IFREG | 0644}});
    Said said;
    EXPECT_EQ(zipExtract(root.file("links.zip"), root.file("target"), said.out()), 0) << said.all();
    EXPECT_EQ(root.list("target"), std::vector<std::string>{"plain.txt"});
    EXPECT_TRUE(said.any("link.txt is a link, skipped")) << said.all();
    EXPECT_TRUE(said.any("tty is a device, skipped")) << said.all();
}

TEST(ZipExtract, ALinkAlreadyInTheTargetIsNotFollowed) {
    TempDir root;
    std::filesystem::create_directory(root.file("target"));
    test::writeBytes(root.file("outside.txt"), "keep me");
    std::filesystem::create_symlink("../outside.txt", root.file("target/victim.txt"));
    makeZip(root.file("a.zip"), {{"victim.txt", "evil"}, {"other.txt", "fine"}});
    Said said;
    EXPECT_NE(zipExtract(root.file("a.zip"), root.file("target"), said.out()), 0);
    EXPECT_EQ(fileBytes(root.file("outside.txt")), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(root.file("target/victim.txt")));
    EXPECT_EQ(fileBytes(root.file("target/other.txt")), "fine");
    EXPECT_TRUE(said.any("victim.txt exists and is not a plain file")) << said.all();
}

// Extracting where the archive lies, a member of the archive's own name
// must not empty the archive while it is being read.
TEST(ZipExtract, AMemberNamedAsTheArchiveItselfLeavesTheArchiveWhole) {
    TempDir root;
    makeZip(root.file("GAME.ZIP"), {{"a.txt", "first"}, {"/GAME.ZIP", "not an archive"}, {"b.txt", "last"}});
    const std::string bytes = fileBytes(root.file("GAME.ZIP"));
    Said said;
    EXPECT_NE(zipExtract(root.file("GAME.ZIP"), root.path(), said.out()), 0);
    EXPECT_EQ(fileBytes(root.file("GAME.ZIP")), bytes);
    EXPECT_EQ(fileBytes(root.file("a.txt")), "first");
    EXPECT_EQ(fileBytes(root.file("b.txt")), "last");
    EXPECT_TRUE(said.any("GAME.ZIP is the archive itself, skipped")) << said.all();
}

// Deflate members written by Info-ZIP zip, damaged in their data or their
// recorded size: named, removed, and the other member still comes out. One
// member is inflated whole, one streamed.
TEST(ZipExtract, ADamagedDeflateMemberIsNamedAndRemoved) {
    TempDir src;
    std::string text;
    for (int i = 0; text.size() < 300'000; ++i) text += "LINE " + std::to_string(i * 7919 % 10007) + " OF THE SAVED GAME\r\n";
    for (const auto& [name, size] : {std::pair<std::string, size_t>{"small.txt", 300'000}, {"large.txt", 17'000'000}}) {
        std::string bytes;
        while (bytes.size() < size) bytes += text;
        bytes.resize(size);
        test::writeBytes(src.file(name), bytes);
    }
    test::writeBytes(src.file("other.txt"), "the other member");
    ASSERT_EQ(test::runProgram({"zip", "-q", "-X", "good.zip", "small.txt", "large.txt", "other.txt"}, src.path()), 0);
    const std::string good = fileBytes(src.file("good.zip"));
    auto put32 = [](std::string& bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    // The recorded original size, in the local header and the central directory.
    auto resized = [&](const std::string& name, uint32_t size) {
        std::string bytes = good;
        const size_t local = storedDataOffset(bytes, name) - 30 - name.size();
        put32(bytes, local + 22, size);
        for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 1)) {
            if (bytes.compare(at + 46, name.size(), name) == 0) put32(bytes, at + 24, size);
        }
        return bytes;
    };
    auto flipped = [&](const std::string& name) {
        std::string bytes = good;
        bytes[storedDataOffset(bytes, name) + 1000] ^= 0x5A;
        return bytes;
    };
    const struct {
        std::string what;
        std::string bytes;
        std::string member;
        std::string said;
    } cases[] = {
        {"a data byte changed", flipped("small.txt"), "small.txt", "small.txt: "},
        {"recorded one byte short", resized("small.txt", 299'999), "small.txt", "small.txt: length error"},
        {"recorded one byte long", resized("small.txt", 300'001), "small.txt", "small.txt: length error"},
        {"a data byte changed, streamed", flipped("large.txt"), "large.txt", "large.txt: "},
        {"recorded one byte short, streamed", resized("large.txt", 16'999'999), "large.txt", "large.txt: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directory(dir.file("target"));
        test::writeBytes(dir.file("archive.zip"), c.bytes);
        Said said;
        EXPECT_NE(zipExtract(dir.file("archive.zip"), dir.file("target"), said.out()), 0);
        EXPECT_TRUE(said.any(c.said + "")) << said.all();
        EXPECT_TRUE(said.any("damaged")) << said.all();
        EXPECT_FALSE(dir.exists("target/" + c.member));
        EXPECT_EQ(fileBytes(dir.file("target/other.txt")), "the other member");
    }
    TempDir dir;
    Said said;
    ASSERT_EQ(zipExtract(src.file("good.zip"), dir.path(), said.out()), 0) << said.all();
    EXPECT_EQ(fileBytes(dir.file("small.txt")), fileBytes(src.file("small.txt")));
    EXPECT_EQ(fileBytes(dir.file("large.txt")), fileBytes(src.file("large.txt")));
}

TEST(ZipExtract, ADamagedOrMissingArchiveFailsWithAMessage) {
    TempDir root;
    makeZip(root.file("good.zip"), {{"a.txt", "hello world, hello world"}, {"b.txt", "second member"}});
    const std::string good = fileBytes(root.file("good.zip"));
    std::string badData = good;
    badData[badData.find("hello world")] ^= 0x20;
    struct Case {
        std::string what;
        std::string bytes;
        std::vector<std::string> extracted;
        std::string said;
    };
    const Case cases[] = {
        {"a data byte changed", badData, {"b.txt"}, "a.txt: CRC error, member damaged"},
        {"the central directory cut off", good.substr(0, good.size() - 30), {}, "not a ZIP file"},
        {"an empty file", "", {}, "PKUNZIP: archive.zip: "},
        {"a text file", "just some words, no archive", {}, "not a ZIP file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directory(dir.file("target"));
        test::writeBytes(dir.file("archive.zip"), c.bytes);
        Said said;
        EXPECT_NE(zipExtract(dir.file("archive.zip"), dir.file("target"), said.out()), 0);
        EXPECT_TRUE(said.any(c.said)) << said.all();
        EXPECT_EQ(dir.list("target"), c.extracted);
    }
    Said said;
    EXPECT_NE(zipExtract(root.file("GONE.ZIP"), root.path(), said.out()), 0);
    EXPECT_EQ(said.lines, std::vector<std::string>{"PKUNZIP: GONE.ZIP: File not found"});
}

class ZipAdd : public ::testing::Test {
protected:
    ZipAdd() { std::filesystem::create_directory(root_.file("src")); }

    std::string archive() const { return root_.file("GAME.ZIP"); }
    void put(const std::string& name, const std::string& bytes) const { test::writeBytes(root_.file("src/" + name), bytes); }
    int add(const std::vector<std::string>& names) {
        said_ = Said();
        return zipAdd(archive(), root_.file("src"), names, said_.out());
    }
    // Starts from a copy of one of the test archives; `readers_` become
    // those that read it.
    void useTestArchive(const std::string& relative) {
        std::filesystem::copy_file(test::testdata("zip/" + relative), archive(),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(archive(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        readers_ = test::readersThatRead(test::zipReaders(), archive());
    }
    // Info-ZIP, 7-Zip and libarchive extract what our own reader does.
    void expectOtherToolsAgree() const {
        EXPECT_EQ(test::runProgram({"unzip", "-tqq", archive()}, root_.path()), 0);
        TempDir out;
        Said said;
        EXPECT_EQ(zipExtract(archive(), out.path(), said.out()), 0) << said.all();
        test::expectEveryReaderGives(readers_, archive(), test::filesBelow(out.path()));
    }
    std::string extractedFile(const std::string& name) const {
        TempDir out;
        Said said;
        EXPECT_EQ(zipExtract(archive(), out.path(), said.out()), 0) << said.all();
        return out.exists(name) ? fileBytes(out.file(name)) : "(missing)";
    }

    TempDir root_;
    Said said_;
    std::vector<test::OutsideReader> readers_ = test::zipReaders();
};

TEST_F(ZipAdd, ANewArchiveIsDeflatedAndReadsBackEverywhere) {
    const std::map<std::string, std::string> files = {
        {"GAME.EXE", test::noiseBytes(50000, 5)},
        {"README.TXT", std::string(20000, 'r')},
        {"EMPTY.DAT", ""},
    };
    for (const auto& [name, bytes] : files) put(name, bytes);
    ASSERT_EQ(add({"EMPTY.DAT", "GAME.EXE", "README.TXT"}), 0) << said_.all();
    EXPECT_EQ(said_.lines, (std::vector<std::string>{"  Adding: EMPTY.DAT  Deflating", "  Adding: GAME.EXE  Deflating",
                                                     "  Adding: README.TXT  Deflating"}));
    std::vector<ZipEntry> entries = zipEntries(archive());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].method, ZIP_CM_DEFLATE);
    EXPECT_LT(entries[2].raw.size(), 1000u);
    expectOtherToolsAgree();
    for (const auto& [name, bytes] : files) EXPECT_EQ(extractedFile(name), bytes) << name;
}

TEST_F(ZipAdd, ReplacingAMemberKeepsTheOthersAsTheyWereStored) {
    // Made by Info-ZIP on Unix, with extra fields on every member.
    useTestArchive("commons-compress/bla.zip");
    std::vector<ZipEntry> before = zipEntries(archive());
    put("test1.xml", "<replaced/>");
    ASSERT_EQ(add({"test1.xml"}), 0) << said_.all();
    EXPECT_EQ(said_.lines, std::vector<std::string>{"  Updating: test1.xml  Deflating"});
    std::vector<ZipEntry> after = zipEntries(archive());
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].name, "test1.xml");
    EXPECT_EQ(after[1].name, before[1].name);
    EXPECT_EQ(after[1].raw, before[1].raw);
    EXPECT_EQ(after[1].mtime, before[1].mtime);
    expectOtherToolsAgree();
    EXPECT_EQ(extractedFile("test1.xml"), "<replaced/>");
}

// Past 65,535 members the count no longer fits the end record: the
// directory ends with Zip64 records, which every tool reads.
TEST_F(ZipAdd, MoreThan65535MembersEndWithZip64Records) {
    std::vector<MadeEntry> made;
    for (int i = 0; i < 65534; ++i) made.push_back({"F" + std::to_string(i), ""});
    makeZip(archive(), made);
    put("NEW1.TXT", "one");
    put("NEW2.TXT", test::noiseBytes(5000, 3));
    ASSERT_EQ(add({"NEW1.TXT", "NEW2.TXT"}), 0) << said_.all();
    const std::string bytes = fileBytes(archive());
    ZipDirectoryRead read = readZipDirectory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.directory.entries.size(), 65536u);
    EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
    const std::vector<std::vector<std::string>> checks = {
        {"unzip", "-tqq", archive()}, {"7z", "t", archive()}, {"bsdtar", "-tf", archive()}};
    for (const std::vector<std::string>& check : checks) {
        EXPECT_EQ(test::runProgram(check, root_.path()), 0) << check[0];
    }
}

TEST_F(ZipAdd, AFileReplacesTheMemberOfItsNameRegardlessOfCase) {
    useTestArchive("defacto2-pkzip-dos/PKZ204EN.ZIP");
    std::vector<ZipEntry> before = zipEntries(archive());
    put("test.txt", "changed by the program");
    ASSERT_EQ(add({"test.txt"}), 0) << said_.all();
    std::vector<ZipEntry> after = zipEntries(archive());
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].name, before[i].name);
        if (after[i].name != "TEST.TXT") {
            EXPECT_EQ(after[i].raw, before[i].raw) << after[i].name;
        }
    }
    expectOtherToolsAgree();
    EXPECT_EQ(extractedFile("TEST.TXT"), "changed by the program");
}

// A Rezip of an archive made by PKZIP 1.x: the old members keep their
// shrunk, reduced or imploded bytes (and their flags, which say how they
// were imploded), the changed or new file is deflated, and the whole
// archive reads back.
TEST_F(ZipAdd, APkzip1ArchiveKeepsItsOldMembersAsStored) {
    struct Case {
        std::string archive;
        std::string file;  // put into the source directory
        bool infoZipTests;  // UnZip 6 cannot undo Reduce
    } cases[] = {
        {"defacto2-pkzip-dos/PKZ110.ZIP", "TEST.TXT", true},     // Store, Shrink, Implode 4K/2 trees
        {"defacto2-pkzip-dos/PKZ80B4.ZIP", "TEST.ANS", false},   // Shrink, Reduce 4
        {"sharpcompress/Zip.reduce2.zip", "NEW.TXT", false},     // Shrink, Reduce 2
        {"commons-compress/imploding-8Kdict-3trees.zip", "NEW.TXT", true},  // Implode 8K/3 trees
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        useTestArchive(c.archive);
        std::vector<ZipEntry> before = zipEntries(archive());
        const std::string content = "written by the program\r\n" + test::noiseBytes(3000, 9);
        put(c.file, content);
        ASSERT_EQ(add({c.file}), 0) << said_.all();
        std::vector<ZipEntry> after = zipEntries(archive());
        bool added = std::none_of(before.begin(), before.end(), [&](const ZipEntry& e) { return e.name == c.file; });
        ASSERT_EQ(after.size(), before.size() + (added ? 1 : 0));
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(after[i].name, before[i].name);
            if (after[i].name == c.file) {
                EXPECT_EQ(after[i].method, ZIP_CM_DEFLATE);
                continue;
            }
            EXPECT_EQ(after[i].method, before[i].method) << after[i].name;
            EXPECT_EQ(after[i].raw, before[i].raw) << after[i].name;
        }
        if (added) {
            EXPECT_EQ(after.back().method, ZIP_CM_DEFLATE);
        }
        if (c.infoZipTests) expectOtherToolsAgree();
        TempDir out;
        Said said;
        ASSERT_EQ(zipExtract(archive(), out.path(), said.out()), 0) << said.all();
        EXPECT_EQ(fileBytes(out.file(c.file)), content);
        const auto expected = testMembers().at(c.archive);
        for (const TsvMember& m : expected) {
            if (m.name != c.file) {
                EXPECT_EQ(test::crc32Of(fileBytes(out.file(m.name))), m.crc) << m.name;
            }
        }
    }
}

TEST_F(ZipAdd, AnUnchangedFileKeepsItsStoredMemberEvenWithANewerDate) {
    put("A.TXT", "same content");
    put("B.TXT", "will change");
    ASSERT_EQ(add({"A.TXT", "B.TXT"}), 0);
    std::vector<ZipEntry> before = zipEntries(archive());
    struct timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, root_.file("src/A.TXT").c_str(), later, 0), 0);
    put("B.TXT", "has changed");
    ASSERT_EQ(add({"A.TXT", "B.TXT"}), 0) << said_.all();
    std::vector<ZipEntry> after = zipEntries(archive());
    EXPECT_EQ(after.at(0).raw, before.at(0).raw);
    EXPECT_EQ(after.at(0).mtime, before.at(0).mtime);
    EXPECT_EQ(said_.lines, std::vector<std::string>{"  Updating: B.TXT  Deflating"});
}

TEST_F(ZipAdd, WhenNothingChangedTheArchiveIsNotRewritten) {
    put("A.TXT", "one");
    put("B.TXT", test::noiseBytes(10000, 6));
    ASSERT_EQ(add({"A.TXT", "B.TXT"}), 0);
    test::ageFile(archive());
    struct stat before = test::statOf(archive());
    std::string bytes = fileBytes(archive());
    ASSERT_EQ(add({"A.TXT", "B.TXT"}), 0) << said_.all();
    struct stat after = test::statOf(archive());
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(fileBytes(archive()), bytes);
    EXPECT_EQ(said_.lines, std::vector<std::string>{"PKZIP: GAME.ZIP is up to date"});
}

TEST_F(ZipAdd, FailuresLeaveTheArchiveAsItWas) {
    put("A.TXT", "a");
    ASSERT_EQ(add({"A.TXT"}), 0);
    const std::string good = fileBytes(archive());
    struct Case {
        std::string what;
        std::string archiveBytes;
        std::vector<std::string> names;
        std::string said;
    };
    const Case cases[] = {
        {"a named file is missing", good, {"A.TXT", "MISSING.TXT"}, "MISSING.TXT: File not found"},
        {"the archive is damaged", good.substr(0, good.size() - 10), {"A.TXT"}, "cannot be updated"},
    };
    put("A.TXT", "changed");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeBytes(archive(), c.archiveBytes);
        EXPECT_NE(add(c.names), 0);
        EXPECT_TRUE(said_.any(c.said)) << said_.all();
        EXPECT_EQ(fileBytes(archive()), c.archiveBytes);
        EXPECT_EQ(root_.list(), (std::vector<std::string>{"GAME.ZIP", "src"}));
    }
}

// Old members are copied as they lie in the file and checked against the
// old archive's bytes, not decoded again: one that was damaged before is
// kept as it was (nothing of it is lost), and the file packed beside it
// goes in.
TEST_F(ZipAdd, ADamagedOldMemberIsKeptAsItWas) {
    std::string damaged = fileBytes(test::testdata("zip/defacto2-pkzip-dos/PKZ110.ZIP"));
    damaged[storedDataOffset(damaged, "TEST.ANS") + 10] ^= 0x5A;
    test::writeBytes(archive(), damaged);
    std::vector<ZipEntry> before = zipEntries(archive());
    put("NEW.TXT", "saved");
    ASSERT_EQ(add({"NEW.TXT"}), 0) << said_.all();
    std::vector<ZipEntry> after = zipEntries(archive());
    ASSERT_EQ(after.size(), before.size() + 1);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].raw, before[i].raw) << before[i].name;
    TempDir out;
    Said said;
    EXPECT_NE(zipExtract(archive(), out.path(), said.out()), 0);
    EXPECT_TRUE(said.any("  TEST.ANS: ")) << said.all();
    EXPECT_EQ(fileBytes(out.file("NEW.TXT")), "saved");
}

TEST_F(ZipAdd, AFullDiskLeavesTheOldArchiveWholeAndNoWorkFileBehind) {
    put("A.TXT", std::string(20000, 'a'));
    ASSERT_EQ(add({"A.TXT"}), 0);
    const std::string good = fileBytes(archive());
    put("BIG.DAT", test::noiseBytes(300000, 7));
    for (uint64_t limit : {static_cast<uint64_t>(good.size() / 2), static_cast<uint64_t>(good.size() + 4096)}) {
        SCOPED_TRACE(limit);
        int status = test::runWithFileSizeLimit(limit, [&] {
            Said said;
            int rc = zipAdd(archive(), root_.file("src"), {"A.TXT", "BIG.DAT"}, said.out());
            return rc != 0 && said.any("the archive is unchanged") ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(fileBytes(archive()), good);
        EXPECT_EQ(root_.list(), (std::vector<std::string>{"GAME.ZIP", "src"}));
    }
}

// pkzip without a file list packs the whole directory, the archive included.
TEST_F(ZipAdd, TheArchiveIsNeverPackedIntoItself) {
    put("A.TXT", "a");
    const std::string inSource = root_.file("src/GAME.ZIP");
    ASSERT_EQ(zipAdd(inSource, root_.file("src"), {"A.TXT"}, said_.out()), 0);
    put("B.TXT", "b");
    ASSERT_EQ(zipAdd(inSource, root_.file("src"), {"A.TXT", "B.TXT", "GAME.ZIP"}, said_.out()), 0);
    std::vector<ZipEntry> entries = zipEntries(inSource);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "A.TXT");
    EXPECT_EQ(entries[1].name, "B.TXT");
}

TEST_F(ZipAdd, ALinkAmongTheFilesIsNotPacked) {
    put("GOOD.TXT", "good");
    test::writeBytes(root_.file("secret.txt"), "not to be packed");
    std::filesystem::create_symlink("../secret.txt", root_.file("src/LINK.TXT"));
    ASSERT_EQ(add({"GOOD.TXT", "LINK.TXT"}), 0) << said_.all();
    std::vector<ZipEntry> entries = zipEntries(archive());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "GOOD.TXT");
    EXPECT_TRUE(said_.any("LINK.TXT is not a plain file")) << said_.all();
}

}  // namespace
}  // namespace qlb
