/*
 * Packs LZH members piece by piece and checks the result at three levels. Whole archives go
 * through lhaAdd, are listed again, and are then extracted by four outside tools whose output must
 * equal the source data. Below that, Lh5StreamEncoder is fed overlapping slices and its stream is
 * compared in size with a one-call compression, then decoded by two separate decoders. At the
 * lowest level encodeLzhMemberFrom gets a descriptor, a planned size and an output callback, and
 * must fail when the size or the callback does not agree.
 */
#include "platform/archivers/lzh/lzh_member_encoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/codecs/lh5_decoder.h"
#include "platform/archivers/codecs/lh5_encoder.h"
#include "platform/archivers/codecs/lha_crc16.h"
#include "platform/archivers/lzh/lzh_headers.h"
#include "platform/archivers/codecs/lzss_parser.h"
#include "support/generated_inputs.h"
#include "platform/liblhasa_reading.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::Bytes;
using test::fileBytes;
using test::Said;
using test::TempDir;

constexpr size_t kMiB = size_t{1} << 20;

// Members packed from their files in pieces, larger and smaller than one
// piece, that pay and that do not: what lhasa, jlha, bsdtar and 7-Zip extract
// is the file.
TEST(LzhStreamedMember, ArchivesOfLargeAndSmallFilesReadBackWithTheRealTools) {
    // The expected method follows from whether packing pays: repetitive text shrinks and is -lh5-,
    // while noise, a single byte and an empty file are stored as -lh0-. The tails of 123 and 7
    // bytes keep the big sizes off a whole number of MiB.
    const struct {
        const char* name;
        Bytes data;
        const char* method;
    } cases[] = {
        {"TEXT.TXT", test::text(9 * kMiB + 123), "-lh5-"},
        {"NOISE.DAT", test::randomBytes(5 * kMiB + 7, 3), "-lh0-"},
        {"LATE.DAT", [] {  // found not to pay only after its first piece was packed
             Bytes b = test::text(1000);
             const Bytes noise = test::randomBytes(6 * kMiB, 4);
             b.insert(b.end(), noise.begin(), noise.end());
             return b;
         }(),
         "-lh0-"},
        {"SMALL.TXT", test::text(70'000), "-lh5-"},
        {"ONE.B", {'Z'}, "-lh0-"},
        {"EMPTY.DAT", {}, "-lh0-"},
    };
    TempDir root;
    std::filesystem::create_directory(root.file("src"));
    std::vector<std::string> names;
    for (const auto& c : cases) {
        test::writeBytes(root.file(std::string("src/") + c.name), std::string(c.data.begin(), c.data.end()));
        // Names go in the order of the table, because the listing is later compared with it index
        // by index.
        names.emplace_back(c.name);
    }
    Said said;
    ASSERT_EQ(lhaAdd(root.file("GAME.LZH"), root.file("src"), names, said.out()), 0) << said.all();

    const std::string archive = fileBytes(root.file("GAME.LZH"));
    UniqueFd fd(::open(root.file("GAME.LZH").c_str(), O_RDONLY | O_CLOEXEC));
    const LzhListing listing = listLzhMembers(fd.get(), archive.size());
    ASSERT_TRUE(listing.walk.ok()) << test::textOf(listing.walk);
    ASSERT_EQ(listing.members.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const LzhMember& m = listing.members[i];
        EXPECT_EQ(m.method, cases[i].method) << cases[i].name;
        EXPECT_EQ(m.originalSize, cases[i].data.size()) << cases[i].name;
        EXPECT_EQ(m.crc, lhaCrc16(cases[i].data)) << cases[i].name;
        // A stored member must record equal sizes. For LATE.DAT this shows that the packed attempt
        // left no trace in the header once the member fell back to -lh0-.
        if (m.method == "-lh0-") {
            EXPECT_EQ(m.compressedSize, m.originalSize) << cases[i].name;
        }
    }
    const struct {
        const char* dir;
        std::vector<std::string> command;
    } readers[] = {{"lhasa", {"lhasa", "xq", "../GAME.LZH"}},
                   {"jlha", {"jlha", "xq", "../GAME.LZH"}},
                   {"bsdtar", {"bsdtar", "-xf", "../GAME.LZH"}},
                   {"7z", {"7z", "x", "-y", "../GAME.LZH"}}};
    // Each tool runs inside its own directory, so its files cannot be mistaken for another tool's
    // and ../GAME.LZH reaches the one shared archive.
    for (const auto& reader : readers) {
        std::filesystem::create_directory(root.file(reader.dir));
        ASSERT_EQ(test::runProgram(reader.command, root.file(reader.dir)), 0) << reader.dir;
        for (const auto& c : cases) {
            // The tools may lower-case a DOS name.
            std::string got = fileBytes(root.file(std::string(reader.dir) + "/" + c.name));
            // An empty read for a case that has data means trying the other spelling, TEXT.TXT as
            // text.txt.
            if (got.empty() && !c.data.empty()) {
                std::string lower = c.name;
                // std::tolower is undefined for negative values, hence the detour through unsigned
                // char.
                for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                got = fileBytes(root.file(std::string(reader.dir) + "/" + lower));
            }
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
            EXPECT_TRUE(got == std::string(c.data.begin(), c.data.end())) << reader.dir << ": " << c.name;
        }
    }
}

// In pieces the stream costs next to nothing in size, and decodes as one.
TEST(LzhStreamedMember, PiecesPackAsWellAsTheWhole) {
    const Bytes data = test::mixed(10 * kMiB, 5);
    const Bytes whole = compressLh5(data);
    Bytes pieces;
    Lh5StreamEncoder encoder(pieces);
    constexpr size_t kPiece = 3 * kMiB;
    // With 10 MiB of data, pieces start at 0, 3, 6 and 9 MiB, and the last holds only 1 MiB.
    for (size_t at = 0; at < data.size(); at += kPiece) {
        // Later slices begin one window early so that matches can reach back into the piece
        // before. The second argument of encode, at - from, counts those lead-in bytes: 0 for the
        // first piece, kLh5WindowSize afterwards.
        const size_t from = at >= kLh5WindowSize ? at - kLh5WindowSize : 0;
        const size_t to = std::min(data.size(), at + kPiece);
        encoder.encode(std::span<const uint8_t>(data).subspan(from, to - from), at - from);
    }
    encoder.finish();
    // Allows 0.2 percent of growth: against a whole of 5,000,000 bytes the pieces must stay below
    // 5,010,000.
    EXPECT_LT(static_cast<double>(pieces.size()), 1.002 * static_cast<double>(whole.size()));
    Bytes back;
    EXPECT_TRUE(decodeLh5Family(14, pieces, data.size(), back).ok());
    EXPECT_TRUE(back == data);
    // A second opinion from liblhasa, since an encoder and a decoder of our own could share a
    // mistake and still agree.
    EXPECT_TRUE(test::decodeLh5(pieces, data.size()) == data);
}

// A file that no longer holds the size it was planned with is not packed.
TEST(LzhStreamedMember, AFileOfAnotherSizeThanPlannedIsRefused) {
    TempDir dir;
    const Bytes data = test::text(5 * kMiB);
    test::writeBytes(dir.file("F"), std::string(data.begin(), data.end()));
    // One byte short, one byte over, nothing planned, and far too little: the file's real size is
    // 5 MiB.
    for (uint64_t planned : {uint64_t{data.size() - 1}, uint64_t{data.size() + 1}, uint64_t{0}, uint64_t{kMiB}}) {
        // Opened anew for each size, so no round depends on a file offset left by the one before.
        UniqueFd fd(::open(dir.file("F").c_str(), O_RDONLY | O_CLOEXEC));
        uint64_t written = 0;
        const ArchiveResult<LzhStreamedMember> result =
            encodeLzhMemberFrom(fd.get(), planned, [&](std::span<const uint8_t> bytes) {
                written += bytes.size();
                return ArchiveStatus();
            });
        EXPECT_EQ(test::codeOf(result), DosError::accessDenied) << planned;
        EXPECT_EQ(test::textOf(result), "changed while being packed") << planned;
    }
    // A refusing output stops the packing.
    UniqueFd fd(::open(dir.file("F").c_str(), O_RDONLY | O_CLOEXEC));
    // The planned size is right here, so the callback's error is the only one expected, and it
    // must come back unchanged as diskFull.
    const ArchiveResult<LzhStreamedMember> refused = encodeLzhMemberFrom(
        fd.get(), data.size(), [](std::span<const uint8_t>) { return archiveStatus(DosError::diskFull); });
    EXPECT_EQ(test::codeOf(refused), DosError::diskFull);
}

}  // namespace
}  // namespace qlb
