#include "platform/archivers/codecs/lh5_decoder.h"

#include <algorithm>
#include <array>
#include <memory>
#include <cstring>

#include "platform/archivers/codecs/lh5_method_names.h"
#include "platform/archivers/codecs/lha_crc16.h"

namespace qlb {

namespace {

constexpr int kMaxHistoryBits = 17;
constexpr size_t kMaxHistory = size_t{1} << kMaxHistoryBits;
// Decoded bytes are handed out in pieces of this size; the history is moved
// down behind each piece.
constexpr size_t kOutputBytes = size_t{1} << 20;
constexpr int kMinCopy = 3;
constexpr int kMaxCopy = 511 - 256 + kMinCopy;  // the largest code a 9-bit count can name
// Copies are made 8 bytes at a time and may run that far past their end.
constexpr size_t kSlack = kMaxCopy + 8;
constexpr size_t kCompressedChunkBytes = 256 * 1024;

constexpr int kMaxLh5CodeBits = 16;
constexpr int kLengthCodes = 31;   // 5-bit count
constexpr int kLiteralCodes = 510; // literals and copy lengths
constexpr int kMaxOffsetCodes = 31;

}  // namespace

std::optional<int> lh5FamilyHistoryBits(std::string_view method) {
    if (method == kLzhMethodLh4 || method == kLzhMethodLh5) return 14;
    if (method == kLzhMethodLh6) return 16;
    if (method == kLzhMethodLh7) return 17;
    return std::nullopt;
}

// Canonical prefix codes as LHA assigns them: shorter codes first, and in
// symbol order within one length. Codes up to kFastBits long are found with
// one look-up; longer ones by their length's first code.
struct Lh5Decoder::Table {
    static constexpr uint16_t kNone = 0;       // no code starts with these bits
    static constexpr uint16_t kLonger = 0xFFFF; // a longer code starts with them
    int fastBits = 8;
    int single = -1;  // the one symbol of a table of no bits, or -1
    std::array<uint16_t, 1 << 12> fast{};  // (symbol << 5) | length
    std::array<uint16_t, kMaxLh5CodeBits + 1> firstCode{};
    std::array<uint16_t, kMaxLh5CodeBits + 1> firstIndex{};
    std::array<uint16_t, kMaxLh5CodeBits + 1> count{};
    std::array<uint16_t, kLiteralCodes> sorted{};  // symbols by length, then value

    void setSingle(int symbol) { single = symbol; }

    // False for lengths no prefix code can have (too long, too many).
    bool build(const uint8_t* lengths, int n, int bits) {
        fastBits = bits;
        single = -1;
        count.fill(0);
        for (int i = 0; i < n; ++i) {
            if (lengths[i] > kMaxLh5CodeBits) return false;
            ++count[lengths[i]];
        }
        count[0] = 0;
        int64_t left = 1;
        for (int len = 1; len <= kMaxLh5CodeBits; ++len) {
            left = (left << 1) - count[len];
            if (left < 0) return false;
        }
        std::array<uint16_t, kMaxLh5CodeBits + 2> next{};
        uint32_t code = 0;
        uint16_t index = 0;
        for (int len = 1; len <= kMaxLh5CodeBits; ++len) {
            firstCode[len] = static_cast<uint16_t>(code);
            firstIndex[len] = index;
            next[len] = static_cast<uint16_t>(code);
            code = (code + count[len]) << 1;
            index = static_cast<uint16_t>(index + count[len]);
        }
        const size_t fastSize = size_t{1} << fastBits;
        std::fill_n(fast.begin(), fastSize, kNone);
        std::array<uint16_t, kMaxLh5CodeBits + 1> slot = firstIndex;
        for (int symbol = 0; symbol < n; ++symbol) {
            const int len = lengths[symbol];
            if (len == 0) continue;
            sorted[slot[len]++] = static_cast<uint16_t>(symbol);
            const uint32_t c = next[len]++;
            if (len <= fastBits) {
                const size_t from = size_t{c} << (fastBits - len);
                std::fill_n(fast.begin() + static_cast<long>(from), size_t{1} << (fastBits - len),
                            static_cast<uint16_t>((symbol << 5) | len));
            } else {
                fast[c >> (len - fastBits)] = kLonger;
            }
        }
        return true;
    }
};

struct Lh5Decoder::BlockTables {
    Table lengths;
    Table literals;
    Table offsets;
};

namespace {

// MSB-first bits over the compressed bytes, read in chunks. Past the end of
// the data it supplies zero bytes and counts them: a stream whose codes took
// any of those bits was cut short.
struct BitReader {
    const Lh5Decoder::Input& input;
    std::vector<uint8_t>& chunk;
    const uint8_t* p = nullptr;
    const uint8_t* end = nullptr;
    uint64_t buffer = 0;  // the next bits, from the top
    int count = 0;        // how many of them are valid
    uint64_t padBytes = 0;
    bool ended = false;
    bool failed = false;

    bool nextChunk() {
        if (ended) return false;
        const long got = input(chunk.data(), chunk.size());
        if (got <= 0) {
            ended = true;
            failed = got < 0;
            return false;
        }
        p = chunk.data();
        end = p + got;
        return true;
    }

    // At least 57 valid bits afterwards.
    void refill() {
        if (end - p >= 8) {
            uint64_t word = 0;
            for (int i = 0; i < 8; ++i) word = (word << 8) | p[i];
            const int take = (63 - count) >> 3;
            buffer |= word >> count;
            p += take;
            count += take * 8;
            return;
        }
        while (count <= 56) {
            uint8_t byte = 0;
            if (p != end || nextChunk()) {
                byte = *p++;
            } else {
                ++padBytes;
            }
            buffer |= uint64_t{byte} << (56 - count);
            count += 8;
        }
    }
    uint32_t peek(int n) const { return static_cast<uint32_t>(buffer >> (64 - n)); }
    void skip(int n) {
        buffer <<= n;
        count -= n;
    }
    // 1..32 bits.
    uint32_t bits(int n) {
        if (count < n) refill();
        const uint32_t value = peek(n);
        skip(n);
        return value;
    }
    // Whether a code has taken a bit that was not in the data.
    bool overrun() const { return padBytes * 8 > static_cast<uint64_t>(count); }
};

// The symbol at the front of the bits, or -1 when no code matches.
inline int decodeSymbol(BitReader& in, const Lh5Decoder::Table& t) {
    if (t.single >= 0) return t.single;
    if (in.count < kMaxLh5CodeBits) in.refill();
    const uint16_t entry = t.fast[in.peek(t.fastBits)];
    if (entry != Lh5Decoder::Table::kLonger) {
        if (entry == Lh5Decoder::Table::kNone) return -1;
        in.skip(entry & 31);
        return entry >> 5;
    }
    const uint32_t front = in.peek(kMaxLh5CodeBits);
    for (int len = t.fastBits + 1; len <= kMaxLh5CodeBits; ++len) {
        const uint32_t code = front >> (kMaxLh5CodeBits - len);
        const uint32_t offset = code - t.firstCode[len];
        if (code >= t.firstCode[len] && offset < t.count[len]) {
            in.skip(len);
            return t.sorted[t.firstIndex[len] + offset];
        }
    }
    return -1;
}

// Three bits, and past 7 one more for every further 1 bit.
inline int readLength(BitReader& in) {
    int len = static_cast<int>(in.bits(3));
    if (len < 7) return len;
    in.refill();
    while (in.peek(1) == 1) {
        in.skip(1);
        if (++len > kMaxLh5CodeBits) return -1;
    }
    in.skip(1);
    return len;
}

bool readLengthTable(BitReader& in, Lh5Decoder::Table& t) {
    const int n = static_cast<int>(in.bits(5));
    if (n == 0) {
        t.setSingle(static_cast<int>(in.bits(5)));
        return true;
    }
    std::array<uint8_t, kLengthCodes + 3> lengths{};
    for (int i = 0; i < n; ++i) {
        const int len = readLength(in);
        if (len < 0) return false;
        lengths[i] = static_cast<uint8_t>(len);
        // After the third length, two bits tell how many of the next are 0.
        if (i == 2) i += static_cast<int>(in.bits(2));
    }
    return t.build(lengths.data(), n, 8);
}

bool readLiteralTable(BitReader& in, const Lh5Decoder::Table& lengthCodes, Lh5Decoder::Table& t) {
    int n = static_cast<int>(in.bits(9));
    if (n == 0) {
        t.setSingle(static_cast<int>(in.bits(9)));
        return true;
    }
    n = std::min(n, kLiteralCodes);
    std::array<uint8_t, kLiteralCodes> lengths{};
    int i = 0;
    while (i < n) {
        const int code = decodeSymbol(in, lengthCodes);
        if (code < 0) return false;
        if (code > 2) {
            lengths[i++] = static_cast<uint8_t>(std::min(code - 2, kMaxLh5CodeBits + 1));
            continue;
        }
        // 0, 1 and 2 are runs of unused codes: 1, 3..18 and 20..531 long.
        int run = 1;
        if (code == 1) run = static_cast<int>(in.bits(4)) + 3;
        if (code == 2) run = static_cast<int>(in.bits(9)) + 20;
        i = std::min(n, i + run);  // the lengths are zero already
    }
    return t.build(lengths.data(), n, 12);
}

bool readOffsetTable(BitReader& in, int countBits, Lh5Decoder::Table& t) {
    int n = static_cast<int>(in.bits(countBits));
    if (n == 0) {
        t.setSingle(static_cast<int>(in.bits(countBits)));
        return true;
    }
    n = std::min(n, (1 << countBits) - 1);
    std::array<uint8_t, kMaxOffsetCodes> lengths{};
    for (int i = 0; i < n; ++i) {
        const int len = readLength(in);
        if (len < 0) return false;
        lengths[i] = static_cast<uint8_t>(len);
    }
    return t.build(lengths.data(), n, 8);
}

}  // namespace

Lh5Decoder::Lh5Decoder() = default;
Lh5Decoder::~Lh5Decoder() = default;

Lh5Result Lh5Decoder::decode(int historyBits, uint64_t length, const Input& input, const Output& output) {
    auto damage = [] { return archiveError("data error"); };
    if (historyBits < 1 || historyBits > kMaxHistoryBits) return damage();
    Lh5Decoded result;
    const size_t history = size_t{1} << historyBits;
    if (window_.empty()) window_.resize(kMaxHistory + kOutputBytes + kSlack);
    if (compressed_.empty()) compressed_.resize(kCompressedChunkBytes);
    if (!tables_) tables_ = std::make_unique<BlockTables>();
    BlockTables& tables = *tables_;
    uint8_t* const area = window_.data() + kMaxHistory;
    // Copies reaching before the start of the data copy blanks.
    if (blankHistory_ < history) {
        std::memset(area - history, ' ', history);
        blankHistory_ = history;
    }

    BitReader in{input, compressed_};
    const int offsetCountBits = historyBits == 14 ? 4 : 5;
    LhaCrc16 crc;
    uint64_t left = length;  // bytes still to be decoded
    uint32_t blockLeft = 0;
    bool damaged = false;

    while (left > 0 && !damaged) {
        uint8_t* pos = area;
        uint8_t* const flushAt = area + kOutputBytes;
        while (pos < flushAt && left > 0) {
            // A block of no items starts the next block at once.
            while (blockLeft == 0 && !damaged) {
                blockLeft = in.bits(16);
                damaged = in.overrun() || !readLengthTable(in, tables.lengths) ||
                          !readLiteralTable(in, tables.lengths, tables.literals) ||
                          !readOffsetTable(in, offsetCountBits, tables.offsets);
            }
            if (damaged) break;
            --blockLeft;
            const int symbol = decodeSymbol(in, tables.literals);
            if (symbol < 0) {
                damaged = true;
                break;
            }
            if (symbol < 256) {
                *pos++ = static_cast<uint8_t>(symbol);
                --left;
                continue;
            }
            const size_t copy = static_cast<size_t>(std::min<uint64_t>(symbol - 256 + kMinCopy, left));
            const int bits = decodeSymbol(in, tables.offsets);
            size_t distance = static_cast<size_t>(bits);
            if (bits > 1) distance = (size_t{1} << (bits - 1)) + in.bits(bits - 1);
            if (bits < 0 || distance >= history) {
                damaged = true;
                break;
            }
            const uint8_t* from = pos - distance - 1;
            if (distance + 1 >= 8) {
                for (size_t done = 0; done < copy; done += 8) std::memcpy(pos + done, from + done, 8);
            } else {
                for (size_t done = 0; done < copy; ++done) pos[done] = from[done];
            }
            pos += copy;
            left -= copy;
        }
        // Bytes decoded from bits the data does not have are not handed out.
        if (damaged || in.overrun()) {
            damaged = true;
            break;
        }
        const std::span<const uint8_t> piece(area, static_cast<size_t>(pos - area));
        crc.update(piece);
        result.length += piece.size();
        if (!piece.empty()) {
            if (ArchiveStatus given = output(piece); !given.ok()) return given.error();
        }
        if (left > 0) {
            // Keep the history for the copies of the next piece.
            std::memmove(area - history, pos - history, history);
            blankHistory_ = 0;
        }
    }
    if (in.failed) return archiveError("read error");
    if (damaged) return damage();
    result.crc = crc.value();
    return result;
}

Lh5Result decodeLh5Family(int historyBits, std::span<const uint8_t> stream, uint64_t length,
                           std::vector<uint8_t>& out) {
    size_t offset = 0;
    Lh5Decoder decoder;
    out.clear();
    return decoder.decode(
        historyBits, length,
        [&](uint8_t* buffer, size_t size) {
            const size_t n = std::min(size, stream.size() - offset);
            if (n > 0) std::memcpy(buffer, stream.data() + offset, n);
            offset += n;
            return static_cast<long>(n);
        },
        [&](std::span<const uint8_t> bytes) {
            out.insert(out.end(), bytes.begin(), bytes.end());
            return ArchiveStatus();
        });
}

}  // namespace qlb
