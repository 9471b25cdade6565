/*
 * Checks adding files to LZH archives and the headers written for them. The LhaAdd tests start
 * from an existing, hand-built or new archive, put a file in the source folder, call add(), then
 * read the listing and the extracted files back. Where old members must survive, their bytes are
 * captured before add() and compared afterwards. The LzhHeaders tests leave the archiver out and
 * hold two independent readers against each other: listLzhMembers, which walks the headers through
 * a file descriptor, and LzhArchiveReader, which goes through liblhasa.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/archiver_test_support.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/lzh/lzh_archive_reader.h"
#include "platform/archivers/lzh/lzh_headers.h"
#include "platform/dos/dos_names.h"
#include "platform/lzh_test_archives.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::fileBytes;
using test::Said;
using test::TempDir;

// Adds to archives of every header level, made by other archivers.
class LhaAdd : public test::AddFixture<test::LhaArchiver> {
protected:
    LzhListing listing() const { return test::LhaArchiver::listing(archive()); }

    // The content of the extracted file of that path, case ignored: each
    // archiver stores its own case.
    std::string extractedIgnoringCase(const std::string& path) const {
        // The first match wins. A path that is absent gives "(missing)" rather than an empty
        // string, so it can't pass for an extracted empty file and shows up plainly in a failed
        // comparison.
        for (const auto& [host, bytes] : extracted()) {
            if (equalsIgnoringCase(host, path)) return bytes;
        }
        return "(missing)";
    }
};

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
        // Must be read before add() changes the archive, since the count and the first member's
        // bytes are compared with it below.
        const std::vector<test::Stored> before = members();
        put("NEW.TXT", "added to an old archive");
        ASSERT_EQ(add({"NEW.TXT"}), 0) << said_.all();
        const LzhListing after = listing();
        ASSERT_EQ(after.members.size(), before.size() + 1);
        // The new member is expected behind the old ones, so back() is the added one. For the
        // level 3 archive it must be level 2, which leaves one archive holding members of two
        // levels.
        EXPECT_EQ(after.members.back().level, c.level);
        EXPECT_TRUE(members().front().bytes == before.front().bytes);
        expectOtherToolsAgree();
        // One checksum serves all four archives, as each holds the same GPL-2 text under its own
        // spelling of the name.
        EXPECT_EQ(test::crc32Of(extractedIgnoringCase("gpl-2")), 0x4e46f4a1u);
        EXPECT_EQ(extractedIgnoringCase("NEW.TXT"), "added to an old archive");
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
        const LzhListing after = listing();
        ASSERT_EQ(after.members.size(), 3u);
        // Index 2 is the file; the two folders stand before it. The spelling in the archive wins
        // over the one on disk: HELLO.TXT under SUBDIR goes in, yet the member must still read
        // hello.txt in subdir/subdir2.
        const LzhMember& replaced = after.members[2];
        EXPECT_EQ(replaced.directory, "subdir/subdir2");
        EXPECT_EQ(replaced.fileName, "hello.txt");
        EXPECT_EQ(replaced.level, c.level);
        expectOtherToolsAgree();
        EXPECT_EQ(extractedIgnoringCase("subdir/subdir2/hello.txt"), "hello again, changed");
    }
}

TEST_F(LhaAdd, ANameTooLongForALevelOneHeaderGetsALevelTwoOne) {
    // A level 1 header gives its size in one byte, which covers 25 bytes besides the name: 240 +
    // 25 = 265 is over the limit of 255. Level 2 has a two-byte size and keeps the name in an
    // extended header.
    const std::string name(240, 'n');
    put(name, "long name");
    ASSERT_EQ(add({name}), 0) << said_.all();
    const LzhListing after = listing();
    ASSERT_EQ(after.members.size(), 1u);
    EXPECT_EQ(after.members[0].level, 2);
    EXPECT_EQ(after.members[0].fileName, name);
    expectOtherToolsAgree();
}

// A member of a method nothing here decodes is copied byte for byte like
// any other, first in the archive (where liblhasa searches past it) or not.
TEST_F(LhaAdd, AMemberOfAMethodNotReadHereIsKeptAsItWas) {
    const std::string odd = test::level0Member("ODD.DAT", "packed by nothing we know", "-qq1-");
    const std::string good = test::level0Member("GOOD.TXT", "good", "-lh0-");
    struct Case {
        const char* label;
        std::string archive;
        std::map<std::string, std::string> othersExtracted;  // by lhasa, with NEW.TXT
    };
    const Case cases[] = {
        {"first", odd + good + test::kLzhEnd, {{"GOOD.TXT", "good"}}},
        {"between", good + odd + test::level0Member("LAST.TXT", "last", "-lh0-") + test::kLzhEnd,
         {{"GOOD.TXT", "good"}, {"LAST.TXT", "last"}}},
    };
    for (const auto& [label, archiveBytes, othersExtracted] : cases) {
        SCOPED_TRACE(label);
        // Both rounds share the fixture's archive path, so each one begins by writing its own
        // bytes there.
        test::writeBytes(archive(), archiveBytes);
        const std::vector<test::Stored> before = members();
        put("NEW.TXT", "added beside it");
        ASSERT_EQ(add({"NEW.TXT"}), 0) << said_.all();
        const std::vector<test::Stored> after = members();
        ASSERT_EQ(after.size(), before.size() + 1);
        // Comparing index by index also pins the order: old members keep their places and NEW.TXT
        // comes last, making three members in the first case and four in the second.
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(after[i].name, before[i].name);
            EXPECT_TRUE(after[i].bytes == before[i].bytes) << before[i].name << " changed";
        }
        EXPECT_EQ(after.back().name, "NEW.TXT");
        // lhasa extracts the others; it passes the odd member over.
        int status = 0;
        const std::map<std::string, std::string> theirs = test::extractWith(test::lzhReaders().front(), archive(), status);
        std::map<std::string, std::string> expected = othersExtracted;
        expected["NEW.TXT"] = "added beside it";
        // The whole map is compared, so an ODD.DAT written by the other tool would fail this as
        // surely as a lost member would.
        EXPECT_EQ(theirs, expected);
        TempDir out;
        Said said;
        // The result is 1 because of the odd member alone. The others are still extracted, which
        // is why NEW.TXT is checked in spite of the failure.
        EXPECT_EQ(lhaExtract(archive(), out.path(), said.out()), 1);
        EXPECT_TRUE(said.any("ODD.DAT: unknown method -qq1-, not extracted")) << said.all();
        EXPECT_EQ(fileBytes(out.file("NEW.TXT")), "added beside it");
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
            // With -lh0- the data is stored unpacked, so both sizes are equal and the plain bytes
            // can follow the header directly.
            fields.compressedSize = fields.originalSize = data.size();
            fields.crc = test::referenceLhaCrc16(data);
            fields.mtime = 1700000000;
            fields.level = level;
            ArchiveResult<std::vector<uint8_t>> built = buildLzhHeader(fields);
            ASSERT_TRUE(built.ok()) << test::textOf(built);
            const std::vector<uint8_t>& header = *built;
            TempDir dir;
            test::writeBytes(dir.file("a.lzh"), std::string(header.begin(), header.end()) + data + test::kLzhEnd);

            int fd = ::open(dir.file("a.lzh").c_str(), O_RDONLY);
            // The second argument is the file's size: header, data, and one byte for the end mark.
            LzhListing listing = listLzhMembers(fd, header.size() + data.size() + 1);
            ::close(fd);
            ASSERT_TRUE(listing.walk.ok()) << test::textOf(listing.walk);
            ASSERT_EQ(listing.members.size(), 1u);
            EXPECT_EQ(listing.members[0].level, level);
            EXPECT_EQ(listing.members[0].directory, directory);
            EXPECT_EQ(listing.members[0].fileName, "LEVEL.DAT");
            EXPECT_EQ(listing.members[0].originalSize, data.size());
            // This size must cover any extended headers too, because the member's data begins
            // right behind it.
            EXPECT_EQ(listing.members[0].headerSize, header.size());

            auto reader = LzhArchiveReader::open(dir.file("a.lzh"));
            ASSERT_TRUE(reader.ok());
            std::optional<LzhEntry> entry = (*reader)->next();
            ASSERT_TRUE(entry.has_value());
            EXPECT_TRUE(equalsIgnoringCase(entry->fileName, "LEVEL.DAT"));
            // The two readers differ in form: liblhasa's side ends a directory with a slash
            // ("GAMES/DATA/"), the walker's does not ("GAMES/DATA"). An empty directory stays
            // empty in both.
            EXPECT_TRUE(equalsIgnoringCase(entry->directory, directory.empty() ? "" : directory + "/"));
            std::string decoded;
            // decode() works on the entry the last next() returned, so it has to run before next()
            // is called again. Data may arrive in several pieces, hence the append; the default
            // ArchiveStatus reports success.
            EXPECT_TRUE((*reader)->decode([&](std::span<const uint8_t> b) {
                decoded.append(b.begin(), b.end());
                return ArchiveStatus();
            }).ok());
            EXPECT_EQ(decoded, data);
            EXPECT_FALSE((*reader)->next().has_value());
            // next() gives nothing at a proper end and may also do so on damage, so damage() has
            // to tell the two apart.
            EXPECT_TRUE((*reader)->damage().ok());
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
        // Pairs the nth entry from liblhasa with the nth member of the walker; both are expected
        // in archive order.
        size_t index = 0;
        while (std::optional<LzhEntry> entry = (*reader)->next()) {
            // Has to stop the test, not just record a failure: the next line would index past the
            // end if liblhasa found more members than the walker.
            ASSERT_LT(index, listing.members.size());
            const LzhMember& ours = listing.members[index++];
            // The index has already moved on, so skipped entries still use up their partner and
            // later pairs stay aligned.
            if (entry->isDirectory || entry->isLink || entry->sizeMisread) continue;
            EXPECT_EQ(ours.originalSize, entry->length) << ours.fileName;
            EXPECT_EQ(ours.crc, entry->crc) << ours.fileName;
            EXPECT_TRUE(equalsIgnoringCase(ours.fileName, entry->fileName)) << ours.fileName;
        }
        // A walk that broke off, as in a cut archive, may stop at another member than liblhasa
        // does. Counts are compared only after a complete walk, though the pairs found before the
        // break were still checked.
        if (listing.walk.ok()) {
            EXPECT_EQ(index, listing.members.size());
        }
    }
    // Archives with an empty listing are skipped above, so a walker that found nothing anywhere
    // would otherwise pass without a single comparison.
    EXPECT_GT(walked, 190);
}

}  // namespace
}  // namespace qlb
