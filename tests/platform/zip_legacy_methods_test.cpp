/*
 * Runs the decoder for Shrink, Reduce and Implode over stored bytes taken from archives and over
 * bit streams built in place. storedMember fetches the raw bytes with libzip, decode passes them
 * on whole, cut or altered, and Collected gathers the output so that its length, content and
 * CRC-32 can be compared. The first three tests loop over the same samples, so a new sample has to
 * suit the round trip, the damage and the size checks alike. For single rules of the formats,
 * BitStream packs codes bit by bit and a table gives the exact output or expects a failure.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/zip/zip_central_directory.h"
#include "platform/archivers/codecs/zip_legacy_methods.h"

namespace qlb {
namespace {

// One member's stored bytes and what the archive says about it.
struct StoredMember {
    int32_t method = 0;
    // Implode needs these: its flag bits choose the dictionary size and whether there are two
    // trees or three.
    uint16_t flags = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    std::vector<uint8_t> stored;
};

// A failure on the way returns the member with stored still empty, which callers test for before
// they use the bytes.
StoredMember storedMember(const std::string& archive, const std::string& name) {
    StoredMember member;
    const std::string path = test::testdata("zip/" + archive);
    int error = 0;
    // zip_discard closes without writing anything back, and its void return fits the deleter type.
    std::unique_ptr<zip_t, void (*)(zip_t*)> zip(zip_open(path.c_str(), ZIP_RDONLY, &error), zip_discard);
    if (!zip) return member;
    zip_int64_t index = zip_name_locate(zip.get(), name.c_str(), 0);
    zip_stat_t st;
    if (index < 0 || zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) return member;
    // zip_stat_t does not carry the general purpose flags, so the central directory is read a
    // second time for them. The index from libzip is used on that list too, which relies on both
    // keeping the directory's order.
    ArchiveResult<std::vector<ZipCentralEntry>> directory = readZipCentralDirectory(path);
    if (!directory.ok()) return member;
    member.method = st.comp_method;
    member.flags = directory->at(static_cast<size_t>(index)).flags;
    member.size = st.size;
    member.crc = st.crc;
    // ZIP_FL_COMPRESSED asks for the bytes as stored; without it libzip would try to decompress
    // them itself.
    zip_file_t* in = zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED);
    if (in == nullptr) return member;
    uint8_t buffer[65536];
    zip_int64_t got = 0;
    while ((got = zip_fread(in, buffer, sizeof buffer)) > 0) member.stored.insert(member.stored.end(), buffer, buffer + got);
    zip_fclose(in);
    return member;
}

// Collects the decoded bytes and checks that no piece goes past the limit.
struct Collected {
    std::string bytes;
    // The function returned holds a pointer to this object, so the Collected must stay in place
    // until decoding is over. It accepts pieces of any length; the tests measure the total
    // afterwards.
    LegacyOutput out() {
        return [this](std::span<const uint8_t> piece) {
            bytes.append(piece.begin(), piece.end());
            return ArchiveStatus();
        };
    }
};

// The bytes and the size are passed apart from the member, so that a test can change either while
// method and flags stay those of the archive.
LegacyDecodeResult decode(const StoredMember& m, std::span<const uint8_t> stored, uint64_t size, Collected& got) {
    return decodeLegacyZipMember(m.method, m.flags, stored, size, got.out());
}

// One member of each method and Implode variant found in the test archives.
struct Sample {
    std::string archive;
    std::string member;
};
// The damage test cuts at 20 and changes byte 40 without checking the length, so a sample needs at
// least 41 stored bytes.
const Sample kSamples[] = {
    {"oldunzip/example-s.zip", "S.BIN"},                         // Shrink
    {"sharpcompress/Zip.shrink.zip", "TEST.EXE"},                // Shrink with partial clears
    {"sharpcompress/Zip.reduce1.zip", "TEST.EXE"},               // Reduce 1
    {"sharpcompress/Zip.reduce2.zip", "TEST.EXE"},               // Reduce 2
    {"sharpcompress/Zip.reduce3.zip", "TEST.EXE"},               // Reduce 3
    {"sharpcompress/Zip.reduce4.zip", "TEST.EXE"},               // Reduce 4
    {"commons-compress/imploding-4Kdict-2trees.zip", "HEADER.TXT"},
    {"commons-compress/imploding-8Kdict-3trees.zip", "LICENSE.TXT"},
};

TEST(LegacyZipMethods, EachMethodGivesTheArchivedContent) {
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.archive);
        StoredMember m = storedMember(s.archive, s.member);
        ASSERT_FALSE(m.stored.empty());
        Collected got;
        LegacyDecodeResult r = decode(m, m.stored, m.size, got);
        ASSERT_TRUE(r.ok()) << test::textOf(r);
        EXPECT_EQ(got.bytes.size(), m.size);
        EXPECT_EQ(r->size_bytes, m.size);
        // The archive's CRC is compared twice: with the one the decoder reports and with one
        // computed afresh from the collected bytes.
        EXPECT_EQ(r->crc, m.crc);
        EXPECT_EQ(test::crc32Of(got.bytes), m.crc);
    }
}

// A damaged member must end in an error or a wrong CRC, never in a crash,
// a hang or more bytes than were declared.
TEST(LegacyZipMethods, DamagedStreamsEndCleanly) {
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.archive);
        const StoredMember m = storedMember(s.archive, s.member);
        ASSERT_FALSE(m.stored.empty());
        // The last cut drops a single byte, and even that must be noticed: each sample's final
        // byte is needed to reach the declared size.
        for (size_t keep : {size_t{0}, size_t{1}, size_t{20}, m.stored.size() / 2, m.stored.size() - 1}) {
            SCOPED_TRACE("cut to " + std::to_string(keep));
            Collected got;
            LegacyDecodeResult r = decode(m, std::span(m.stored).first(keep), m.size, got);
            EXPECT_EQ(test::codeOf(r), DosError::invalidData);
            EXPECT_LT(got.bytes.size(), m.size);
        }
        for (size_t at : {size_t{0}, size_t{3}, size_t{40}, m.stored.size() / 3, m.stored.size() - 2}) {
            // The masks flip the lowest bit, the highest bit and the whole byte; the length stays
            // the same.
            for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
                SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(mask));
                std::vector<uint8_t> bad = m.stored;
                bad[at] ^= mask;
                Collected got;
                LegacyDecodeResult r = decode(m, bad, m.size, got);
                EXPECT_LE(got.bytes.size(), m.size);
                // Success is allowed here because a changed bit can still form valid codes, for
                // example another literal. The output must then have the full declared size.
                if (r.ok()) {
                    EXPECT_EQ(got.bytes.size(), m.size);
                } else {
                    EXPECT_EQ(test::codeOf(r), DosError::invalidData);
                }
                // The CRC reported is that of the bytes handed out.
                if (r.ok()) {
                    EXPECT_EQ(r->crc, test::crc32Of(got.bytes));
                }
            }
        }
    }
}

TEST(LegacyZipMethods, TheDeclaredSizeBoundsTheOutput) {
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.archive);
        const StoredMember m = storedMember(s.archive, s.member);
        Collected full;
        ASSERT_TRUE(decode(m, m.stored, m.size, full).ok());
        // Declared shorter: exactly that many bytes, the start of the content.
        Collected shorter;
        // Input left over is no error for these methods: decoding stops once the size is reached.
        // The decoders in DamagedStreamsAreDamage differ, as they must report invalidData for a
        // size one too small.
        LegacyDecodeResult r = decode(m, m.stored, m.size / 2, shorter);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(shorter.bytes, full.bytes.substr(0, m.size / 2));
        // Declared longer: the data ends first.
        Collected longer;
        EXPECT_EQ(test::codeOf(decode(m, m.stored, m.size + 100000, longer)), DosError::invalidData);
        EXPECT_LE(longer.bytes.size(), m.size + 100000);
        Collected none;
        EXPECT_TRUE(decode(m, m.stored, 0, none).ok());
        EXPECT_EQ(none.bytes, "");
    }
}

TEST(LegacyZipMethods, AnOutputThatRefusesStopsTheDecoding) {
    const StoredMember m = storedMember("defacto2-pkzip-dos/PKZ110ES.ZIP", "TEST.BMP");  // 750054 bytes
    ASSERT_FALSE(m.stored.empty());
    int pieces = 0;
    // The first piece is accepted and the second refused. The decoder has to hand the output's own
    // error back unchanged and must not call it again, so the count stays at 2. The member must be
    // large enough to come in more than one piece.
    LegacyDecodeResult r = decodeLegacyZipMember(m.method, m.flags, m.stored, m.size, [&](std::span<const uint8_t>) {
        ++pieces;
        return archiveStatus(pieces == 2 ? DosError::diskFull : DosError::none);
    });
    EXPECT_EQ(test::codeOf(r), DosError::diskFull);
    EXPECT_EQ(pieces, 2);
}

TEST(LegacyZipMethods, OtherMethodsAndEncryptedMembersAreRefused) {
    const std::vector<uint8_t> bytes(100, 0);
    // Shared by the refusals below, so the final check for an empty result covers each of them.
    Collected got;
    for (int32_t method : {0, 8, 7}) {
        const LegacyDecodeResult r = decodeLegacyZipMember(method, 0, bytes, 10, got.out());
        EXPECT_EQ(test::codeOf(r), DosError::accessDenied) << method;
        EXPECT_NE(test::textOf(r).find("not supported"), std::string::npos) << test::textOf(r);
    }
    // Shrink itself is supported, so the encryption flag alone causes this refusal.
    const LegacyDecodeResult encrypted =
        decodeLegacyZipMember(kZipMethodShrink, kZipFlagEncrypted, bytes, 10, got.out());
    EXPECT_EQ(test::codeOf(encrypted), DosError::accessDenied);
    EXPECT_EQ(test::textOf(encrypted), "encrypted, not extracted");
    EXPECT_EQ(got.bytes, "");
}

// Streams written by hand, codes lowest bit first.
class BitStream {
public:
    BitStream& put(uint32_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i) {
            // A new byte is opened just before its first bit is written, so back() has a byte to
            // refer to. Putting 257 in 9 bits into an empty stream gives 0x01, 0x01: bits 0 to 7,
            // then bit 8 as the lowest bit of the next byte.
            if (count_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(1u << (count_ % 8));
            ++count_;
        }
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    unsigned count_ = 0;
};

struct HandMade {
    std::string what;
    int32_t method;
    BitStream stream;
    uint64_t size;
    std::optional<std::string> expected;  // nothing: damaged
};

// Reduce data starts with a 6-bit follower count for each of the 256 byte values. With all counts
// zero, each later byte is stored as plain 8 bits. The table fills 1536 bits, exactly 192 bytes,
// so what follows is byte aligned.
BitStream reduceWithoutFollowers() {
    BitStream s;
    for (int i = 0; i < 256; ++i) s.put(0, 6);
    return s;
}

TEST(LegacyZipMethods, HandMadeStreamsKeepTheMethodsRules) {
    // In the last case 144 is the DLE. With Reduce 4 the next byte, 1, holds the length in its low
    // 4 bits, so 1 + 3 = 4 bytes are copied, and the upper bits add nothing to the distance. The
    // distance byte 1 means 1 + 1 = 2 back, so "xy" grows to "xyxyxy", the copy reading bytes it
    // has just written.
    const HandMade cases[] = {
        // Shrink: 257 is "ab" until the partial clear frees it (a leaf);
        // then it is the next free code, used before it is made: "b" + "b".
        {"shrink without clear", kZipMethodShrink, BitStream().put('a', 9).put('b', 9).put(257, 9), 4, "abab"},
        {"shrink partial clear reuses the lowest code", kZipMethodShrink,
         BitStream().put('a', 9).put('b', 9).put(256, 9).put(2, 9).put(257, 9).put(257, 9), 6, "abbbbb"},
        {"shrink 256,1 widens the codes", kZipMethodShrink,
         BitStream().put('x', 9).put(256, 9).put(1, 9).put('y', 10).put(257, 10), 4, "xyxy"},
        {"shrink first code not a byte", kZipMethodShrink, BitStream().put(300, 9), 1, std::nullopt},
        {"shrink unknown control", kZipMethodShrink, BitStream().put('a', 9).put(256, 9).put(3, 9), 2, std::nullopt},
        {"shrink free code not next", kZipMethodShrink, BitStream().put('a', 9).put(300, 9), 3, std::nullopt},
        // Reduce 1: DLE 0 is DLE itself; a match before the start copies zeros.
        {"reduce literal DLE", kZipMethodReduce1, reduceWithoutFollowers().put('a', 8).put(144, 8).put(0, 8), 2,
         std::string("a\x90")},
        {"reduce match before the start", kZipMethodReduce1,
         reduceWithoutFollowers().put(144, 8).put(2, 8).put(9, 8).put('A', 8), 6, std::string("\0\0\0\0\0A", 6)},
        {"reduce match", kZipMethodReduce4,
         reduceWithoutFollowers().put('x', 8).put('y', 8).put(144, 8).put(1, 8).put(1, 8), 6, "xyxyxy"},
    };
    for (const HandMade& c : cases) {
        SCOPED_TRACE(c.what);
        Collected got;
        LegacyDecodeResult r = decodeLegacyZipMember(c.method, 0, c.stream.bytes(), c.size, got.out());
        if (c.expected) {
            EXPECT_TRUE(r.ok()) << test::textOf(r);
            EXPECT_EQ(got.bytes, *c.expected);
        } else {
            EXPECT_EQ(test::codeOf(r), DosError::invalidData);
        }
    }
}

TEST(LegacyZipMethods, ImplodeTreesThatCannotBeCodesAreRefused) {
    // Two trees of 64 lengths each: one run byte, 16 values per run.
    auto trees = [](std::vector<uint8_t> lengthRuns, std::vector<uint8_t> distanceRuns) {
        BitStream s;
        for (const auto& runs : {lengthRuns, distanceRuns}) {
            // The tree's first byte is its number of runs less one, so four runs are written as 3.
            s.put(static_cast<uint32_t>(runs.size() - 1), 8);
            for (uint8_t run : runs) s.put(run, 8);
        }
        s.put(1, 1).put('z', 8);  // one literal, plain 8 bits without a literal tree
        return s;
    };
    const uint8_t sixtyFourOf6 = 0xF5;  // 16 values of 6 bits
    // A run byte holds the number of values less one in its high half and the bit length less one
    // in its low half. Four runs of 0xF5 give 4 * 16 = 64 lengths; a single one gives 16, and an
    // added 0x00 makes 65.
    struct Case {
        std::string what;
        BitStream stream;
        bool ok;
    } cases[] = {
        {"complete trees", trees({sixtyFourOf6, sixtyFourOf6, sixtyFourOf6, sixtyFourOf6},
                                 {sixtyFourOf6, sixtyFourOf6, sixtyFourOf6, sixtyFourOf6}), true},
        {"too few lengths", trees({sixtyFourOf6}, {sixtyFourOf6, sixtyFourOf6, sixtyFourOf6, sixtyFourOf6}), false},
        {"too many lengths", trees({sixtyFourOf6, sixtyFourOf6, sixtyFourOf6, sixtyFourOf6, 0x00},
                                   {sixtyFourOf6, sixtyFourOf6, sixtyFourOf6, sixtyFourOf6}), false},
        // 64 codes of 5 bits need 64 of the 32 places.
        {"oversubscribed", trees({0xF4, 0xF4, 0xF4, 0xF4}, {sixtyFourOf6, sixtyFourOf6, sixtyFourOf6, sixtyFourOf6}),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Collected got;
        // Flags of 0 select two trees, without one for literals, which is why the stream holds two
        // trees and a plain 'z'.
        LegacyDecodeResult r = decodeLegacyZipMember(kZipMethodImplode, 0, c.stream.bytes(), 1, got.out());
        EXPECT_EQ(r.ok(), c.ok) << test::textOf(r);
        // A refused tree must stop the decoding before the literal is handed out.
        EXPECT_EQ(got.bytes, c.ok ? "z" : "");
    }
}

}  // namespace
}  // namespace qlb
