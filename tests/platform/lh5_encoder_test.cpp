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

}  // namespace
}  // namespace qlb
