#include "platform/archivers/codecs/lh5_encoder.h"

#include <gtest/gtest.h>
#include <lhasa.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/archivers/codecs/lha_crc16.h"
#include "support/generated_inputs.h"
#include "platform/liblhasa_reading.h"

namespace qlb {
namespace {

using test::ArchiveMember;
using test::Bytes;
using test::decodeLh5;
using test::mixed;
using test::randomBytes;
using test::repeated;
using test::text;
using test::readMembers;

struct RoundTripCase {
    std::string name;
    std::function<Bytes()> make;
    // The compressed size must stay at or below this share of the input
    // (plus a few bytes of tables): it catches a parse that stops finding
    // copies as well as blocks that blow up.
    double maxRatio;
};

std::ostream& operator<<(std::ostream& os, const RoundTripCase& c) { return os << c.name; }

class Lh5RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(Lh5RoundTrip, LiblhasaDecodesTheSameBytes) {
    const Bytes data = GetParam().make();
    const Bytes stream = compressLh5(data);
    EXPECT_LE(static_cast<double>(stream.size()), static_cast<double>(data.size()) * GetParam().maxRatio + 16);
    const Bytes decoded = decodeLh5(stream, data.size());
    ASSERT_EQ(decoded.size(), data.size());
    // Not EXPECT_EQ on the vectors: a mismatch of megabytes would flood the log.
    const auto mismatch = std::mismatch(data.begin(), data.end(), decoded.begin());
    EXPECT_TRUE(mismatch.first == data.end()) << "first difference at byte " << (mismatch.first - data.begin());
    EXPECT_EQ(lhaCrc16(decoded), lhaCrc16(data));
}

const RoundTripCase kRoundTripCases[] = {
    {"Empty", [] { return Bytes{}; }, 0.0},
    {"OneByte", [] { return Bytes{'A'}; }, 1.0},
    // Two literals of equal length and no gap: the "pt" table has one symbol.
    {"TwoBytesZeroOne", [] { return Bytes{0, 1}; }, 1.0},
    {"Zeros100K", [] { return Bytes(100000, 0); }, 0.01},
    {"Run300", [] { return Bytes(300, 'x'); }, 0.05},
    {"Text200K", [] { return text(200000); }, 0.40},
    // Uniform literals merge into blocks that reach the 16-bit item count.
    {"Random200K", [] { return randomBytes(200000, 1); }, 1.01},
    {"AllByteValues", [] {
         Bytes b(256);
         for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
         return b;
     }, 1.1},
    {"Mixed70K", [] { return mixed(70 * 1024); }, 0.7},
    // Copies from exactly the window's far end, and from one byte beyond it.
    {"RepeatAtWindowSize", [] { return repeated(randomBytes(8192, 2), 40000); }, 0.3},
    {"RepeatBeyondWindow", [] { return repeated(randomBytes(8193, 3), 40000); }, 1.01},
    // A period of three: copies of every length at distance 3.
    {"ShortPeriod", [] { return repeated(Bytes{'a', 'b', 'c'}, 100000); }, 0.01},
    {"Mixed3M", [] { return mixed(3 * 1024 * 1024); }, 0.7},
    {"Mixed17M", [] { return mixed(17 * 1024 * 1024, 5); }, 0.7},
};

INSTANTIATE_TEST_SUITE_P(Inputs, Lh5RoundTrip, ::testing::ValuesIn(kRoundTripCases),
                         [](const auto& info) { return info.param.name; });

TEST(Lh5Encoder, EmptyInputGivesAnEmptyStream) { EXPECT_TRUE(compressLh5({}).empty()); }

// The "c" table sends runs of unused codes in four forms (1-2 singly, 3-18,
// exactly 19, and 20 or more); literals `gap` byte values apart leave such a
// run between them, and the low first byte a leading run before them.
TEST(Lh5Encoder, EveryFormOfUnusedCodeRunDecodes) {
    for (const int gap : {1, 2, 3, 18, 19, 20, 21, 100}) {
        SCOPED_TRACE("gap " + std::to_string(gap));
        std::mt19937 rng(static_cast<uint32_t>(gap));
        const uint8_t first = static_cast<uint8_t>(gap % 7);
        Bytes data(3000);
        for (auto& b : data) b = static_cast<uint8_t>(first + (rng() % 3) * (gap + 1));
        const Bytes decoded = decodeLh5(compressLh5(data), data.size());
        EXPECT_TRUE(decoded == data);
    }
}

// Larger members (one archive holds 4.5 GB of zeros) are left out.
constexpr size_t kMaxRepackBytes = 64 * 1024 * 1024;

struct ExpectedContent {
    uint32_t crc32 = 0;
    size_t length = 0;
};

// expected-crc32.txt: "<archive> <crc32 hex> <length>" for the first file member.
std::map<std::string, ExpectedContent> readExpectedCrc32(const std::filesystem::path& file) {
    std::map<std::string, ExpectedContent> expected;
    std::ifstream in(file);
    std::string archive, crc;
    size_t length = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        if (fields >> archive >> crc >> length) {
            expected[archive] = {static_cast<uint32_t>(std::stoul(crc, nullptr, 16)), length};
        }
    }
    return expected;
}

uint32_t crc32Of(const Bytes& data) {
    uLong crc = crc32(0, nullptr, 0);
    size_t done = 0;
    while (done < data.size()) {
        const uInt n = static_cast<uInt>(std::min<size_t>(data.size() - done, 1u << 30));
        crc = crc32(crc, data.data() + done, n);
        done += n;
    }
    return static_cast<uint32_t>(crc);
}

// Every member of the real archives, whatever method packed it, re-packed
// -lh5- and decoded again; the first member of each archive with known
// contents is also checked against them.
TEST(Lh5Repack, RealArchivesRepackMemberByMember) {
    const std::filesystem::path lzh = std::filesystem::path(QLB_TESTDATA_DIR) / "lzh";
    const std::filesystem::path root = lzh / "archives";
    const auto expected = readExpectedCrc32(lzh / "expected-crc32.txt");
    ASSERT_FALSE(expected.empty());
    std::map<std::string, std::string> outcome;  // per archive of known contents
    size_t repacked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().filename().string().starts_with("README")) continue;
        const std::string archive = entry.path().lexically_relative(root).generic_string();
        const std::vector<ArchiveMember> members = readMembers(entry.path().string(), kMaxRepackBytes);
        const auto known = expected.find(archive);
        for (size_t i = 0; i < members.size(); ++i) {
            const ArchiveMember& member = members[i];
            SCOPED_TRACE(archive + ": " + member.name);
            const bool first = i == 0 && known != expected.end();
            if (!member.readable) {
                if (first) outcome[archive] = member.tooLarge ? "too large" : "unreadable";
                continue;
            }
            const Bytes again = decodeLh5(compressLh5(member.data), member.data.size());
            EXPECT_TRUE(again == member.data);
            ++repacked;
            if (first) {
                EXPECT_EQ(crc32Of(again), known->second.crc32);
                EXPECT_EQ(again.size(), known->second.length);
                outcome[archive] = "checked";
            }
        }
    }
    EXPECT_GT(repacked, expected.size());
    for (const auto& [archive, content] : expected) {
        const auto found = outcome.find(archive);
        const std::string result = found == outcome.end() ? "no member found" : found->second;
        // Only the 4.5 GB member is beyond what this test re-packs, and
        // liblhasa 0.3.1 does not find the archive inside the two ExpLZH
        // self-extractors (newer lhasa does).
        const bool sfx = archive.starts_with("explzh_723/declha_sfx");
        EXPECT_TRUE(result == "checked" || result == "too large" || (sfx && result == "no member found"))
            << archive << ": " << result;
    }
}

}  // namespace
}  // namespace qlb
