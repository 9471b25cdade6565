// The read-back that stands between a written archive and the old one:
// a member copied from the old archive must be the old member byte for
// byte, a member written anew must inflate to its CRC-32, and the bytes in
// front must be the old archive's. Each case changes one byte of a sound
// rewrite, or one expectation, and must be caught.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/common/little_endian.h"
#include "platform/archivers/zip/zip_archive_view.h"
#include "platform/archivers/zip/zip_central_directory.h"
#include "platform/archivers/zip/zip_written_check.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::fileBytes;
using test::Said;
using test::TempDir;

const std::string kNewContent = "written by the program\r\n" + std::string(3000, 's');

ZipDirectory directoryOf(const std::string& bytes) {
    ArchiveResult<ZipDirectory> read = readZipDirectory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_TRUE(read.ok()) << test::textOf(read);
    return read.ok() ? *read : ZipDirectory{};
}

// Where member `index`'s data starts in the file, behind its local header.
size_t dataStart(const std::string& bytes, const ZipDirectory& d, size_t index) {
    const size_t header = static_cast<size_t>(d.prefix_bytes + d.entries.at(index).localHeaderOffset);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + header;
    return header + 30 + le16(p + 26) + le16(p + 28);
}

class ZipWrittenCheck : public ::testing::Test {
protected:
    // OLD.ZIP is a self-extractor with a stub in front; GAME.ZIP is it
    // rezipped with NEW.TXT added.
    ZipWrittenCheck() {
        std::filesystem::copy_file(std::string(QLB_FIXTURES_DIR) + "/zip/sfx-glued.zip", oldPath());
        std::filesystem::copy_file(oldPath(), newPath());
        std::filesystem::create_directory(root_.file("src"));
        test::writeBytes(root_.file("src/NEW.TXT"), kNewContent);
        Said said;
        EXPECT_EQ(zipAdd(newPath(), root_.file("src"), {"NEW.TXT"}, said.out()), 0) << said.all();
        oldBytes_ = fileBytes(oldPath());
        newBytes_ = fileBytes(newPath());
        oldDirectory_ = directoryOf(oldBytes_);
        newDirectory_ = directoryOf(newBytes_);
        // Read through our opening: libzip alone does not see past the stub.
        ArchiveResult<OpenedZip> opened = openZipForReading(oldPath());
        zip_t* old = opened.ok() ? opened->archive.get() : nullptr;
        for (size_t i = 0; i < oldDirectory_.entries.size(); ++i) {
            const ZipCentralEntry& e = oldDirectory_.entries[i];
            const char* name = old ? zip_get_name(old, i, 0) : nullptr;
            expected_.push_back({name ? name : "?", e.originalSize_bytes, e.crc, i});
        }
        expected_.push_back({"NEW.TXT", kNewContent.size(), test::crc32Of(kNewContent), std::nullopt});
    }

    std::string oldPath() const { return root_.file("OLD.ZIP"); }
    std::string newPath() const { return root_.file("GAME.ZIP"); }
    std::string check(const std::string& bytes, const std::vector<ZipExpectedMember>& expected) const {
        test::writeBytes(root_.file("CHECKED.ZIP"), bytes);
        return test::textOf(
            checkWrittenZip(root_.file("CHECKED.ZIP"), expected, ZipCheckedAgainst{oldPath(), &oldDirectory_}));
    }

    TempDir root_;
    std::string oldBytes_, newBytes_;
    ZipDirectory oldDirectory_, newDirectory_;
    std::vector<ZipExpectedMember> expected_;
};

TEST_F(ZipWrittenCheck, ASoundRewriteReadsBack) {
    ASSERT_GE(oldDirectory_.entries.size(), 2u);
    EXPECT_EQ(check(newBytes_, expected_), "");
}

TEST_F(ZipWrittenCheck, OneChangedByteIsCaught) {
    const size_t last = newDirectory_.entries.size() - 1;  // NEW.TXT
    struct Case {
        std::string what;
        size_t at;  // in the new archive
        std::string said;
    } cases[] = {
        {"data of a copied member", dataStart(newBytes_, newDirectory_, 0) + 5, "differs from the old archive's member"},
        {"local header of a copied member (its date)",
         static_cast<size_t>(newDirectory_.entries[1].localHeaderOffset + 10), "differs from the old archive's member"},
        {"the stub in front", 3, "the bytes in front of its members differ"},
        {"data of the new member", dataStart(newBytes_, newDirectory_, last) + 4, "NEW.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = newBytes_;
        ASSERT_LT(c.at, bad.size());
        bad[c.at] = static_cast<char>(bad[c.at] ^ 0x20);
        std::string problem = check(bad, expected_);
        EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    }
}

TEST_F(ZipWrittenCheck, AMemberNotAsExpectedIsCaught) {
    struct Case {
        std::string what;
        void (*change)(std::vector<ZipExpectedMember>&);
        std::string said;
    } cases[] = {
        {"another CRC-32", [](std::vector<ZipExpectedMember>& e) { e[0].crc ^= 1; }, "misread"},
        {"another size", [](std::vector<ZipExpectedMember>& e) { e.back().size_bytes += 1; }, "NEW.TXT misread"},
        {"another name", [](std::vector<ZipExpectedMember>& e) { e.back().name = "OTHER.TXT"; }, "OTHER.TXT misread"},
        {"copied from another member", [](std::vector<ZipExpectedMember>& e) { std::swap(e[0], e[1]); }, "misread"},
        {"one member more", [](std::vector<ZipExpectedMember>& e) { e.push_back(e.back()); }, "wrong number of members"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ZipExpectedMember> expected = expected_;
        c.change(expected);
        std::string problem = check(newBytes_, expected);
        EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    }
}

}  // namespace
}  // namespace qlb
