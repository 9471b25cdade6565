// ZIP archives as other tools write them: methods libzip cannot read
// (Deflate64, LZMA, xz, Zstandard), stubs in front, Info-ZIP's piped Zip64,
// bsdtar's forced Zip64 (with a stub too), a member read from a pipe,
// padded extra fields; what stays refused says why; and a Rezip of each
// keeps what it did not change, stub included, readable by every tool.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/zip/zip_archive_view.h"
#include "platform/archivers/zip/zip_archive_writer.h"
#include "platform/archivers/zip/zip_member_decoding.h"
#include "platform/archivers/zip/zip_central_directory.h"
#include "platform/archivers/codecs/zip_inflate64.h"
#include "platform/archivers/zip/zip_modern_methods.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::fileBytes;
using test::Said;
using test::TempDir;

std::string fixture(const std::string& name) { return std::string(QLB_FIXTURES_DIR) + "/zip/" + name; }

// Each member's stored bytes, by name, as libzip reads the archive through
// our opening (which sees past bytes in front).
std::map<std::string, std::string> storedMembers(const std::string& path) {
    std::map<std::string, std::string> members;
    ArchiveResult<OpenedZip> opened = openZipForReading(path);
    if (!opened.ok()) return members;
    zip_t* archive = opened->archive.get();
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        std::string raw;
        if (zip_file_t* in = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENCRYPTED)) {
            char buffer[65536];
            zip_int64_t got = 0;
            while ((got = zip_fread(in, buffer, sizeof buffer)) > 0) raw.append(buffer, static_cast<size_t>(got));
            zip_fclose(in);
        }
        members[st.name] = raw;
    }
    return members;
}

struct ZipReadCase {
    std::string archive;
    std::vector<std::string> said;
    const char* reference;  // the tool whose extraction ours must equal
};

std::ostream& operator<<(std::ostream& os, const ZipReadCase& c) { return os << c.archive; }

class ZipMethodsRead : public ::testing::TestWithParam<ZipReadCase> {};

TEST_P(ZipMethodsRead, ExtractsWhatTheReferenceToolExtracts) {
    const ZipReadCase& c = GetParam();
    TempDir out;
    Said said;
    ASSERT_EQ(zipExtract(fixture(c.archive), out.path(), said.out()), 0) << said.all();
    EXPECT_EQ(said.lines, c.said);
    const auto& readers = c.reference == std::string("unzip") ? test::zipReaders() : test::zipReaders();
    const test::OutsideReader* reference = nullptr;
    for (const test::OutsideReader& r : readers) {
        if (r.name == c.reference) reference = &r;
    }
    ASSERT_NE(reference, nullptr);
    int status = 0;
    const std::map<std::string, std::string> theirs = test::extractWith(*reference, fixture(c.archive), status);
    EXPECT_LE(status, 1);  // unzip warns (1) of bytes in front
    const std::map<std::string, std::string> ours = test::filesBelow(out.path());
    ASSERT_EQ(ours.size(), theirs.size());
    for (const auto& [name, bytes] : theirs) {
        ASSERT_TRUE(ours.count(name)) << name;
        EXPECT_TRUE(ours.at(name) == bytes) << name << " differs";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ZipMethodsRead,
    ::testing::Values(
        ZipReadCase{"deflate64.zip", {"  Inflating: FAR.DAT", "  Extracting: HELLO.TXT", "  Inflating: SAVE.DAT"}, "7z"},
        ZipReadCase{"lzma-7z.zip", {"  Extracting: HELLO.TXT", "  Unzipping LZMA: SAVE.DAT"}, "7z"},
        ZipReadCase{"lzma-python.zip", {"  Unzipping LZMA: SAVE.DAT"}, "7z"},  // with the end marker
        ZipReadCase{"xz.zip", {"  Extracting: HELLO.TXT", "  Unzipping xz: SAVE.DAT"}, "7z"},
        ZipReadCase{"zstd.zip", {"  Unzipping Zstandard: SAVE.DAT", "  Extracting: HELLO.TXT"}, "7z"},
        // Decoded by libzip, and not "Inflating" for it.
        ZipReadCase{"bzip2.zip", {"  Unzipping bzip2: SAVE.DAT", "  Extracting: HELLO.TXT"}, "unzip"},
        ZipReadCase{"sfx-glued.zip", {"  Inflating: SAVE.DAT", "  Extracting: HELLO.TXT"}, "unzip"},
        ZipReadCase{"sfx-adjusted.zip", {"  Inflating: SAVE.DAT", "  Extracting: HELLO.TXT"}, "unzip"},
        ZipReadCase{"extra-padding.zip", {"  Extracting: HELLO.TXT"}, "unzip"},
        // Zip64 end records behind an end record whose fields all fit.
        ZipReadCase{"zip64-bsdtar.zip", {"  Inflating: HELLO.TXT", "  Inflating: SAVE.DAT"}, "unzip"},
        ZipReadCase{"sfx-zip64.zip", {"  Inflating: HELLO.TXT", "  Inflating: SAVE.DAT"}, "unzip"},
        // Read from a pipe: the mode says FIFO, the member holds data.
        ZipReadCase{"fifo-stdin.zip", {"  Inflating: -"}, "unzip"}),
    [](const ::testing::TestParamInfo<ZipReadCase>& info) {
        std::string name = info.param.archive.substr(0, info.param.archive.find('.'));
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// Info-ZIP's zip -fz into a pipe marks its end record Zip64 and writes no
// Zip64 record; the directory is still where the end record says it ends.
TEST(ZipMethods, InfoZipsPipedZip64IsRead) {
    TempDir out;
    Said said;
    ASSERT_EQ(zipExtract(fixture("zip64-piped.zip"), out.path(), said.out()), 0) << said.all();
    const std::map<std::string, std::string> zstd = test::filesBelow(out.path());
    TempDir reference;
    ASSERT_EQ(zipExtract(fixture("deflate64.zip"), reference.path(), said.out()), 0);
    EXPECT_TRUE(zstd.at("SAVE.DAT") == fileBytes(reference.file("SAVE.DAT")));
    EXPECT_EQ(zstd.at("HELLO.TXT"), "hello world\r\n");
}

TEST(ZipMethods, WhatCannotBeReadSaysWhy) {
    struct Case {
        std::string archive;
        std::vector<std::string> said;
        std::vector<std::string> extracted;
    } cases[] = {
        {"ppmd.zip", {"  Extracting: HELLO.TXT", "  SAVE.DAT: cannot extract - PPMd members are not supported"},
         {"HELLO.TXT"}},
        {"method200.zip", {"  LINK: cannot extract - Method 200 members are not supported", "  Extracting: HELLO.TXT"},
         {"HELLO.TXT"}},
        {"overlapping.zip", {"PKUNZIP: overlapping.zip: damaged (members overlap)"}, {}},
        {"encrypted.zip", {"  SAVE.DAT: encrypted, not extracted", "  HELLO.TXT: encrypted, not extracted"}, {}},
        {"split.zip", {"PKUNZIP: split.zip: part of a multi-disk archive, which cannot be read"}, {}},
        {"encrypted-directory.zip", {"PKUNZIP: encrypted-directory.zip: its central directory is encrypted"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir out;
        Said said;
        EXPECT_EQ(zipExtract(fixture(c.archive), out.path(), said.out()), 1);
        EXPECT_EQ(said.lines, c.said);
        EXPECT_EQ(out.list(), c.extracted);
    }
}

class ZipMethodsRezip : public ::testing::TestWithParam<std::string> {};

// A changed file goes in; every other member keeps its stored bytes (those
// nobody here decodes included), bytes in front of the archive stay in
// front, and every tool that read the archive before reads it after.
TEST_P(ZipMethodsRezip, KeepsWhatDidNotChangeAndReadsBackEverywhere) {
    TempDir root;
    const std::string archive = root.file("GAME.ZIP");
    std::filesystem::copy_file(fixture(GetParam()), archive);
    std::filesystem::permissions(archive, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string original = fileBytes(archive);
    const ArchiveResult<ZipDirectory> old =
        readZipDirectory({reinterpret_cast<const uint8_t*>(original.data()), original.size()});
    ASSERT_TRUE(old.ok()) << test::textOf(old);
    const uint64_t stub = old->prefix_bytes + old->firstMemberOffset();
    std::map<std::string, std::string> kept = storedMembers(archive);
    ASSERT_FALSE(kept.empty());
    TempDir ourBefore;
    Said ignored;
    zipExtract(archive, ourBefore.path(), ignored.out());
    // What each tool made of the archive before.
    struct Before {
        int status = 0;
        std::map<std::string, std::string> files;
    };
    std::vector<Before> before(test::zipReaders().size());
    for (size_t i = 0; i < before.size(); ++i) {
        before[i].files = test::extractWith(test::zipReaders()[i], archive, before[i].status);
    }

    std::filesystem::create_directory(root.file("src"));
    test::writeBytes(root.file("src/NEW.TXT"), "written by the program\r\n");
    Said said;
    ASSERT_EQ(zipAdd(archive, root.file("src"), {"NEW.TXT"}, said.out()), 0) << said.all();
    EXPECT_EQ(said.lines, std::vector<std::string>{"  Adding: NEW.TXT  Deflating"});

    const std::string after = fileBytes(archive);
    ASSERT_GE(after.size(), stub);
    EXPECT_TRUE(after.compare(0, stub, original, 0, stub) == 0) << "the bytes in front changed";
    std::map<std::string, std::string> now = storedMembers(archive);
    for (const auto& [name, raw] : kept) {
        ASSERT_TRUE(now.count(name)) << name;
        EXPECT_TRUE(now.at(name) == raw) << name << " was not kept as stored";
    }
    EXPECT_TRUE(now.count("NEW.TXT"));
    // Each tool that read the archive reads the same files and the new one.
    // With a stub in front the offsets now count it, so that every tool
    // reads it (unzip without its warning); what a tool could not read
    // before it now gives as we do.
    for (size_t i = 0; i < before.size(); ++i) {
        const test::OutsideReader& reader = test::zipReaders()[i];
        SCOPED_TRACE(reader.name);
        if (before[i].status != 0 && stub == 0) continue;
        // unzip's 1 is a warning (of bytes in front); any other tool's is a failure.
        const bool readBefore = before[i].status == 0 || (reader.name == "unzip" && before[i].status == 1);
        std::map<std::string, std::string> expected =
            readBefore ? before[i].files : test::filesBelow(ourBefore.path());
        expected["NEW.TXT"] = "written by the program\r\n";
        test::expectEveryReaderGives({reader}, archive, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ZipMethodsRezip,
                         ::testing::Values("deflate64.zip", "lzma-7z.zip", "xz.zip", "zstd.zip", "ppmd.zip",
                                           "method200.zip", "encrypted.zip", "sfx-glued.zip", "sfx-adjusted.zip", "zip64-piped.zip",
                                           "extra-padding.zip", "zip64-bsdtar.zip", "sfx-zip64.zip",
                                           "fifo-stdin.zip"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(0, info.param.find('.'));
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// An end record whose fields are in range must say what the Zip64 record
// behind it says: where they differ, one of them is damaged and the
// archive is not rewritten from either.
TEST(ZipMethods, AnEndRecordThatDisagreesWithItsZip64RecordIsDamaged) {
    const std::string good = fileBytes(fixture("zip64-bsdtar.zip"));
    const size_t end = good.rfind(std::string("PK\x05\x06", 4));
    const size_t record = good.rfind(std::string("PK\x06\x06", 4));
    ASSERT_NE(end, std::string::npos);
    ASSERT_NE(record, std::string::npos);
    const struct {
        std::string what;
        std::vector<size_t> at;  // each byte there one more
    } cases[] = {
        {"the end record's count", {end + 8, end + 10}},
        {"the end record's directory size", {end + 12}},
        {"the end record's directory offset", {end + 16}},
        {"the Zip64 record's count", {record + 24, record + 32}},
        {"the Zip64 record's directory size", {record + 40}},
        {"the Zip64 record's directory offset", {record + 48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        for (size_t at : c.at) bytes[at] = static_cast<char>(bytes[at] + 1);
        const ArchiveResult<ZipDirectory> read =
            readZipDirectory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().text(), "damaged (inconsistent)");
        TempDir root;
        test::writeBytes(root.file("GAME.ZIP"), bytes);
        test::writeBytes(root.file("NEW.TXT"), "new");
        Said said;
        EXPECT_EQ(zipAdd(root.file("GAME.ZIP"), root.path(), {"NEW.TXT"}, said.out()), 1);
        EXPECT_EQ(said.lines, std::vector<std::string>{"PKZIP: GAME.ZIP cannot be updated: damaged (inconsistent)"});
        EXPECT_TRUE(fileBytes(root.file("GAME.ZIP")) == bytes);
    }
}

// The stored bytes of one member of a fixture, found by name.
std::string storedBytesOf(const std::string& archive, const std::string& name) {
    return storedMembers(fixture(archive))[name];
}

// Damaged streams stop with `damaged`, never produce more than declared
// and never crash: cut short, a byte changed, a declared size too small.
TEST(ZipMethods, DamagedStreamsAreDamage) {
    using Decoder = LegacyDecodeResult (*)(const StoredInput&, uint64_t, const LegacyOutput&);
    struct Case {
        std::string what;
        std::string archive;
        Decoder decode;
    } cases[] = {
        {"Deflate64", "deflate64.zip", inflate64},
        {"LZMA", "lzma-7z.zip", unlzma},
        {"xz", "xz.zip", unxz},
        {"Zstandard", "zstd.zip", unzstd},
    };
    const std::string save = [] {
        TempDir out;
        Said said;
        zipExtract(fixture("deflate64.zip"), out.path(), said.out());
        return fileBytes(out.file("SAVE.DAT"));
    }();
    ASSERT_FALSE(save.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stored = storedBytesOf(c.archive, "SAVE.DAT");
        ASSERT_GT(stored.size(), 100u);
        std::string got;
        auto out = [&](std::span<const uint8_t> bytes) {
            got.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return ArchiveStatus();
        };
        auto run = [&](const std::string& bytes, uint64_t size) {
            got.clear();
            return c.decode(storedInputOver({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}), size, out);
        };
        LegacyDecodeResult sound = run(stored, save.size());
        ASSERT_TRUE(sound.ok()) << test::textOf(sound);
        EXPECT_TRUE(got == save);

        EXPECT_EQ(test::codeOf(run(stored.substr(0, stored.size() / 2), save.size())), DosError::invalidData);
        EXPECT_LE(got.size(), save.size());
        EXPECT_EQ(test::codeOf(run(stored, save.size() - 1)), DosError::invalidData);
        EXPECT_LE(got.size(), save.size() - 1);
        std::string changed = stored;
        changed[changed.size() / 3] ^= 0x55;
        LegacyDecodeResult r = run(changed, save.size());
        // A changed byte either breaks the stream or gives other bytes,
        // which the CRC-32 catches.
        EXPECT_TRUE(test::codeOf(r) == DosError::invalidData || (r.ok() && r->crc != sound->crc));
        EXPECT_LE(got.size(), save.size());
    }
}

// A full disk is a DOS error the caller can tell from damage, on the way
// into an archive and out of one: diskFull, said as "Disk full".
TEST(ZipMethods, AFullDiskComesBackAsDiskFull) {
    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!full.valid()) GTEST_SKIP() << "no /dev/full";

    TempDir src;
    test::writeBytes(src.file("GAME.DAT"), test::noiseBytes(70'000, 5));
    ArchiveResult<UniqueFd> srcFd = openDirectory(src.path());
    ASSERT_TRUE(srcFd.ok());
    Said said;
    const MemberChecksum crc32 = [](uint32_t running, std::span<const uint8_t> bytes) -> uint32_t {
        return static_cast<uint32_t>(::crc32(running, bytes.data(), static_cast<uInt>(bytes.size())));
    };
    const AddPlan plan = planAdd(srcFd->get(), {"GAME.DAT"}, {}, crc32, UINT32_MAX, std::nullopt, said.out());
    ASSERT_EQ(plan.sources.size(), 1u) << said.all();
    const ArchiveStatus written = writeZipArchive(full.get(), std::nullopt, srcFd->get(),
                                                  {ZipNewMember{std::nullopt, &plan.sources[0]}});
    EXPECT_EQ(test::codeOf(written), DosError::diskFull);
    EXPECT_EQ(test::textOf(written), "Disk full");

    // A member decoded here (Deflate64) into an output that is full.
    ArchiveResult<OpenedZip> opened = openZipForReading(fixture("deflate64.zip"));
    ASSERT_TRUE(opened.ok()) << test::textOf(opened);
    const zip_int64_t index = zip_name_locate(opened->archive.get(), "SAVE.DAT", 0);
    ASSERT_GE(index, 0);
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(opened->archive.get(), static_cast<zip_uint64_t>(index), 0, &st), 0);
    ZipMemberDecoder decoder(opened->archive.get(), opened->directoryRead ? &opened->directory : nullptr);
    const ArchiveStatus decoded = decoder.decode(static_cast<zip_uint64_t>(index), st, [](std::span<const uint8_t>) {
        return archiveStatus(DosError::diskFull);
    });
    EXPECT_EQ(test::codeOf(decoded), DosError::diskFull);
}

}  // namespace
}  // namespace qlb
