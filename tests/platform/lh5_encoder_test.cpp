#include "platform/archivers/lh5_encoder.h"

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

#include "platform/archivers/lha_crc16.h"

namespace qlb {
namespace {

using Bytes = std::vector<uint8_t>;

struct StreamSource {
    const Bytes* stream;
    size_t position = 0;
};

size_t readStream(void* buffer, size_t size, void* user) {
    auto* source = static_cast<StreamSource*>(user);
    const size_t n = std::min(size, source->stream->size() - source->position);
    std::memcpy(buffer, source->stream->data() + source->position, n);
    source->position += n;
    return n;
}

// liblhasa's own -lh5- decoder over a raw stream, stopping at `size` bytes.
Bytes decodeLh5(const Bytes& stream, size_t size) {
    StreamSource source{&stream};
    static char method[] = "-lh5-";
    LHADecoder* decoder = lha_decoder_new(lha_decoder_for_name(method), readStream, &source, size);
    if (decoder == nullptr) return {};
    Bytes out;
    out.reserve(size);
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
        const size_t n = lha_decoder_read(decoder, buffer.data(), buffer.size());
        if (n == 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
    }
    lha_decoder_free(decoder);
    return out;
}

Bytes randomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// English-like text: words of a small vocabulary, skewed toward the first
// ones, in CR LF lines.
Bytes text(size_t size, uint32_t seed = 7) {
    static const char* const kWords[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
        "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
        "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
        "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "program",
        "archive", "menu", "directory", "compression", "window", "dictionary", "Huffman"};
    constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
    std::mt19937 rng(seed);
    std::string s;
    size_t column = 0;
    while (s.size() < size) {
        const size_t pick = std::min<size_t>(rng() % kWordCount, rng() % kWordCount);
        s += kWords[pick];
        column += std::strlen(kWords[pick]) + 1;
        if (column > 64) {
            s += rng() % 3 == 0 ? ".\r\n" : "\r\n";
            column = 0;
        } else {
            s += ' ';
        }
    }
    s.resize(size);
    return Bytes(s.begin(), s.end());
}

// Stretches of text, zeros, random bytes and a repeated record, as in an
// executable or a data file.
Bytes mixed(size_t size, uint32_t seed = 11) {
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size + 40000);
    while (out.size() < size) {
        const size_t length = 500 + rng() % 20000;
        switch (rng() % 4) {
            case 0: {
                const Bytes t = text(length, rng());
                out.insert(out.end(), t.begin(), t.end());
                break;
            }
            case 1: out.insert(out.end(), length, 0); break;
            case 2: {
                const Bytes r = randomBytes(length, rng());
                out.insert(out.end(), r.begin(), r.end());
                break;
            }
            default:
                for (size_t i = 0; i < length; ++i) out.push_back(static_cast<uint8_t>("\x10\x20\x00\xff\x7f"[i % 5] + i / 5 % 3));
                break;
        }
    }
    out.resize(size);
    return out;
}

// `record` repeated until `size`: every copy is exactly one record back.
Bytes repeated(const Bytes& record, size_t size) {
    Bytes out;
    out.reserve(size);
    while (out.size() < size) out.insert(out.end(), record.begin(), record.end());
    out.resize(size);
    return out;
}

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

struct ArchiveMember {
    std::string name;
    Bytes data;
    bool readable = false;  // liblhasa extracted it whole
    bool tooLarge = false;
};

// Larger members (one archive holds 4.5 GB of zeros) are left out.
constexpr size_t kMaxRepackBytes = 64 * 1024 * 1024;

// The file members of an archive in order, as liblhasa extracts them. A
// member counts as read when its size and CRC-16 come out right, or, for
// Macintosh members (which liblhasa hands over without their MacBinary
// header, so shorter than the header says), when the data came out at all.
std::vector<ArchiveMember> readMembers(const std::string& path) {
    std::vector<ArchiveMember> members;
    LHAInputStream* input = lha_input_stream_from(const_cast<char*>(path.c_str()));
    if (input == nullptr) return members;
    LHAReader* reader = lha_reader_new(input);
    while (LHAFileHeader* header = lha_reader_next_file(reader)) {
        if (lha_reader_current_is_fake(reader) || std::strcmp(header->compress_method, "-lhd-") == 0) continue;
        ArchiveMember member;
        member.name = header->filename != nullptr ? header->filename : "";
        member.tooLarge = header->length > kMaxRepackBytes;
        if (!member.tooLarge) {
            member.data.resize(header->length);
            size_t got = 0;
            while (got < member.data.size()) {
                const size_t n = lha_reader_read(reader, member.data.data() + got, member.data.size() - got);
                if (n == 0) break;
                got += n;
            }
            const bool macBinary = header->os_type == LHA_OS_TYPE_MACOS && got > 0 && got < header->length;
            member.data.resize(got);
            member.readable = (got == header->length && lhaCrc16(member.data) == header->crc) || macBinary;
        }
        members.push_back(std::move(member));
    }
    lha_reader_free(reader);
    lha_input_stream_free(input);
    return members;
}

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
        const std::vector<ArchiveMember> members = readMembers(entry.path().string());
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
        // liblhasa's reader does not find the archive inside the two
        // ExpLZH self-extractors (the `lha` program does).
        const bool sfx = archive.starts_with("explzh_723/declha_sfx");
        EXPECT_TRUE(result == "checked" || result == "too large" || (sfx && result == "no member found"))
            << archive << ": " << result;
    }
}

}  // namespace
}  // namespace qlb
