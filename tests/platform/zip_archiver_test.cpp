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
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/zip/zip_central_directory.h"
#include "platform/zip_test_archives.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::fileBytes;
using test::Said;
using test::TempDir;

using test::MadeEntry;
using test::makeZip;
using test::ZipEntry;
using test::zipEntries;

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
            ArchiveResult<MemberPath> checked = checkMemberPath(m.name, m.name.back() == '/');
            ASSERT_TRUE(checked.ok()) << m.name;
            if (m.name.back() != '/') lastOfPath[checked->joined()] = &m;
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

// A link is skipped; so is a device, a pipe or a folder by its mode alone
// while it holds nothing. One that holds data is a file, as unzip takes it:
// its data is not lost.
TEST(ZipExtract, LinkAndDeviceMembersAreSkippedWithAWarning) {
    TempDir root;
    std::filesystem::create_directory(root.file("target"));
    makeZip(root.file("links.zip"), {{"link.txt", "../outside.txt", S_IFLNK | 0777},
                                     {"tty", "", S_IFCHR | 0600},
                                     {"pipe", "", S_IFIFO | 0600},
                                     {"folder", "", S_IFDIR | 0755},
                                     {"plain.txt", "plain", S_IFREG | 0644},
                                     {"-", "piped output\r\n", S_IFIFO | 0600},
                                     {"ttydata", "typed", S_IFCHR | 0600},
                                     {"dirdata", "not a folder", S_IFDIR | 0755}});
    Said said;
    EXPECT_EQ(zipExtract(root.file("links.zip"), root.file("target"), said.out()), 0) << said.all();
    EXPECT_EQ(root.list("target"), (std::vector<std::string>{"-", "dirdata", "folder", "plain.txt", "ttydata"}));
    EXPECT_TRUE(std::filesystem::is_directory(root.file("target/folder")));
    EXPECT_EQ(root.read("target/-"), "piped output\r\n");
    EXPECT_EQ(root.read("target/ttydata"), "typed");
    EXPECT_EQ(root.read("target/dirdata"), "not a folder");
    EXPECT_TRUE(said.any("link.txt is a link, skipped")) << said.all();
    EXPECT_TRUE(said.any("tty is a device, skipped")) << said.all();
    EXPECT_TRUE(said.any("pipe is a device, skipped")) << said.all();
}

// Deflate members written by Info-ZIP zip, damaged in their data, their
// recorded sizes or CRC-32: named, removed, and the other member still comes
// out. One member is inflated whole, one read from the file in pieces.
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
    auto get32 = [](const std::string& bytes, size_t at) {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
        return value;
    };
    // A field of the member's local header and central directory entry
    // (`at`: its place in the local header), given `value`.
    auto changed = [&](const std::string& name, size_t at, uint32_t value) {
        std::string bytes = good;
        const size_t local = storedDataOffset(bytes, name) - 30 - name.size();
        put32(bytes, local + at, value);
        // The central entry has the same fields 2 bytes further on.
        for (size_t e = bytes.find("PK\x01\x02"); e != std::string::npos; e = bytes.find("PK\x01\x02", e + 1)) {
            if (bytes.compare(e + 46, name.size(), name) == 0) put32(bytes, e + at + 2, value);
        }
        return bytes;
    };
    constexpr size_t kCrcAt = 14, kCompressedSizeAt = 18, kSizeAt = 22;
    auto recorded = [&](const std::string& name, size_t at) {
        return get32(good, storedDataOffset(good, name) - 30 - name.size() + at);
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
        {"recorded one byte short", changed("small.txt", kSizeAt, 299'999), "small.txt", "small.txt: length error"},
        {"recorded one byte long", changed("small.txt", kSizeAt, 300'001), "small.txt", "small.txt: length error"},
        {"a data byte changed, streamed", flipped("large.txt"), "large.txt", "large.txt: "},
        {"recorded one byte short, streamed", changed("large.txt", kSizeAt, 16'999'999), "large.txt",
         "large.txt: length error, member damaged"},
        {"recorded one byte long, streamed", changed("large.txt", kSizeAt, 17'000'001), "large.txt",
         "large.txt: length error, member damaged"},
        {"another CRC-32 recorded, streamed", changed("large.txt", kCrcAt, recorded("large.txt", kCrcAt) ^ 1),
         "large.txt", "large.txt: CRC error, member damaged"},
        // The stream's last block lies past the recorded end of its bytes.
        {"stored bytes recorded short, streamed",
         changed("large.txt", kCompressedSizeAt, recorded("large.txt", kCompressedSizeAt) - 100), "large.txt",
         "large.txt: data error, member damaged"},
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
    // Whole, and with a self-extractor's stub in front that the offsets do
    // not count: the large member's bytes are found past it.
    const std::string stub = "MZ" + std::string(4094, '\x90');
    for (const std::string& bytes : {good, stub + good}) {
        SCOPED_TRACE(bytes.size() == good.size() ? "as written" : "with a stub in front");
        TempDir dir;
        test::writeBytes(dir.file("archive.zip"), bytes);
        std::filesystem::create_directory(dir.file("target"));
        Said said;
        ASSERT_EQ(zipExtract(dir.file("archive.zip"), dir.file("target"), said.out()), 0) << said.all();
        EXPECT_EQ(fileBytes(dir.file("target/small.txt")), fileBytes(src.file("small.txt")));
        EXPECT_EQ(fileBytes(dir.file("target/large.txt")), fileBytes(src.file("large.txt")));
        EXPECT_TRUE(said.any("Inflating: large.txt")) << said.all();
    }
}

class ZipAdd : public test::AddFixture<test::ZipArchiver> {};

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

// A member named in an Info-ZIP Unicode path field is extracted under that
// UTF-8 name, as unzip does; replaced, it keeps the field with its stored
// name bytes, so that every tool reads the same name again.
TEST_F(ZipAdd, AMemberNamedInAUnicodePathFieldKeepsIt) {
    const std::string hyo = "\xe8\xa1\xa8.txt";  // as the field says it
    std::filesystem::copy_file(test::fixture("zip/unicode-path.zip"), archive());
    const std::string raw = "\x95\\.txt";  // the stored bytes, Shift-JIS
    EXPECT_EQ(extracted(), (std::map<std::string, std::string>{{hyo, "hyo\r\n"}, {"README.TXT", "plain\r\n"}}));
    put(hyo, "changed by the program\r\n");
    ASSERT_EQ(add({hyo}), 0) << said_.all();
    expectSaidChanges("Updating", {hyo});
    EXPECT_EQ(test::ZipArchiver::storedNames(archive()), (std::vector<std::string>{hyo, "README.TXT"}));
    EXPECT_NE(fileBytes(archive()).find(raw), std::string::npos);  // the name bytes stay
    const std::map<std::string, std::string> now = {{hyo, "changed by the program\r\n"}, {"README.TXT", "plain\r\n"}};
    EXPECT_EQ(extracted(), now);
    for (const test::OutsideReader& reader : test::zipReaders()) {
        SCOPED_TRACE(reader.name);
        int status = 0;
        EXPECT_EQ(test::extractWith(reader, archive(), status, test::FileKeys::names).count("\xe8\xa1\xa8.TXT"), 1u);
        EXPECT_EQ(status, 0);
    }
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
    ArchiveResult<ZipDirectory> read = readZipDirectory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(read.ok()) << test::textOf(read);
    EXPECT_EQ(read->entries.size(), 65536u);
    EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
    const std::vector<std::vector<std::string>> checks = {
        {"unzip", "-tqq", archive()}, {"7z", "t", archive()}, {"bsdtar", "-tf", archive()}};
    for (const std::vector<std::string>& check : checks) {
        EXPECT_EQ(test::runProgram(check, root_.path()), 0) << check[0];
    }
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

}  // namespace
}  // namespace qlb
