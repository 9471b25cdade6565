// A kept member's directory entry moved to its place in the new archive:
// the offset in its 32-bit field while it fits, in the Zip64 extra field
// (after the sizes that field already holds) once it does not, and every
// other byte of the entry as it was stored.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/archivers/common/little_endian.h"
#include "platform/archivers/zip/zip_archive_writer.h"

namespace qlb {
namespace {

constexpr uint32_t kMasked32 = 0xFFFFFFFF;

// An extra field: its id and its data.
struct Extra {
    uint16_t id;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> zip64Data(std::initializer_list<uint64_t> values) {
    std::vector<uint8_t> data;
    for (uint64_t v : values) putLe64(data, v);
    return data;
}

// A central directory entry of "SAVE.DAT" with a comment.
std::vector<uint8_t> entryWith(uint32_t packed32, uint32_t size32, uint32_t offset32, const std::vector<Extra>& extras) {
    std::vector<uint8_t> extra;
    for (const Extra& e : extras) {
        putLe16(extra, e.id);
        putLe16(extra, static_cast<uint16_t>(e.data.size()));
        extra.insert(extra.end(), e.data.begin(), e.data.end());
    }
    const std::string name = "SAVE.DAT", comment = "kept";
    std::vector<uint8_t> entry;
    putLe32(entry, 0x02014b50);
    putLe16(entry, 0x0314);  // made on Unix
    putLe16(entry, 20);
    putLe16(entry, 0);
    putLe16(entry, 8);
    putLe32(entry, 0x12345678);  // time and date
    putLe32(entry, 0xCAFEF00D);  // CRC-32
    putLe32(entry, packed32);
    putLe32(entry, size32);
    putLe16(entry, static_cast<uint16_t>(name.size()));
    putLe16(entry, static_cast<uint16_t>(extra.size()));
    putLe16(entry, static_cast<uint16_t>(comment.size()));
    putLe16(entry, 0);
    putLe16(entry, 1);
    putLe32(entry, 0x81A40000);
    putLe32(entry, offset32);
    entry.insert(entry.end(), name.begin(), name.end());
    entry.insert(entry.end(), extra.begin(), extra.end());
    entry.insert(entry.end(), comment.begin(), comment.end());
    return entry;
}

// The extra fields of an entry, in order.
std::vector<Extra> extrasOf(const std::vector<uint8_t>& entry) {
    std::vector<Extra> extras;
    const size_t at = 46 + le16(entry.data() + 28);
    const size_t length = le16(entry.data() + 30);
    for (size_t i = 0; i + 4 <= length;) {
        const size_t size = le16(entry.data() + at + i + 2);
        extras.push_back({le16(entry.data() + at + i), {entry.begin() + at + i + 4, entry.begin() + at + i + 4 + size}});
        i += 4 + size;
    }
    return extras;
}

struct MoveCase {
    std::string what;
    std::vector<uint8_t> entry;
    uint64_t offset;
    uint32_t offset32;              // the 32-bit field after the move
    std::vector<Extra> extras;      // the extra fields after the move
    bool zip64Version;              // version needed raised to 4.5
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.what; }

class ZipCentralEntryMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(ZipCentralEntryMove, PutsTheOffsetWhereReadersLookAndKeepsTheRest) {
    const MoveCase& c = GetParam();
    std::optional<std::vector<uint8_t>> moved = zipCentralEntryAt(c.entry, c.offset);
    ASSERT_TRUE(moved.has_value());
    const std::vector<uint8_t>& m = *moved;
    EXPECT_EQ(le32(m.data() + 42), c.offset32);
    const std::vector<Extra> extras = extrasOf(m);
    ASSERT_EQ(extras.size(), c.extras.size());
    for (size_t i = 0; i < extras.size(); ++i) {
        EXPECT_EQ(extras[i].id, c.extras[i].id) << i;
        EXPECT_EQ(extras[i].data, c.extras[i].data) << i;
    }
    EXPECT_EQ(le16(m.data() + 6), c.zip64Version ? 45 : 20);
    // Everything but the version, the extra length and the offset is as stored.
    for (size_t i : {0u, 4u, 8u, 10u, 12u, 16u, 20u, 24u, 28u, 32u, 34u, 36u, 38u}) {
        EXPECT_EQ(m[i], c.entry[i]) << "byte " << i;
    }
    EXPECT_EQ(std::string(m.begin() + 46, m.begin() + 54), "SAVE.DAT");
    EXPECT_EQ(std::string(m.end() - 4, m.end()), "kept");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZipCentralEntryMove,
    ::testing::Values(
        MoveCase{"fits in 32 bits", entryWith(10, 20, 1000, {}), 5000, 5000, {}, false},
        MoveCase{"past 4 GiB, no extra field", entryWith(10, 20, 1000, {}), 5'000'000'000, kMasked32,
                 {{1, zip64Data({5'000'000'000})}}, true},
        MoveCase{"past 4 GiB, Zip64 sizes and a time stamp",
                 entryWith(kMasked32, kMasked32, 1000, {{0x5455, {1, 2, 3, 4, 5}}, {1, zip64Data({7'000'000'000, 6'000'000'000})}}),
                 5'000'000'000, kMasked32,
                 {{1, zip64Data({7'000'000'000, 6'000'000'000, 5'000'000'000})}, {0x5455, {1, 2, 3, 4, 5}}}, true},
        MoveCase{"already in the Zip64 field",
                 entryWith(10, kMasked32, kMasked32, {{1, zip64Data({7'000'000'000, 9'000'000'000})}}), 300, kMasked32,
                 {{1, zip64Data({7'000'000'000, 300})}}, false}),
    [](const ::testing::TestParamInfo<MoveCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(ZipCentralEntryMoveRefused, AnEntryThatCannotHoldTheOffset) {
    // The offset field says Zip64 but no Zip64 field holds it.
    EXPECT_FALSE(zipCentralEntryAt(entryWith(10, 20, kMasked32, {}), 100).has_value());
    // The sizes say Zip64 but no Zip64 field holds them.
    EXPECT_FALSE(zipCentralEntryAt(entryWith(kMasked32, 20, 1000, {}), 5'000'000'000).has_value());
    // Cut short.
    std::vector<uint8_t> cut = entryWith(10, 20, 1000, {});
    cut.resize(40);
    EXPECT_FALSE(zipCentralEntryAt(cut, 100).has_value());
}

}  // namespace
}  // namespace qlb
