/*
 * Holds our decoder for -lh4- to -lh7- data against liblhasa on the same raw stream, against plain
 * files, and against inputs packed by our encoder or by jlha. decodeBytes turns a method name into
 * its history size and decodes from memory; decodeWithLiblhasa gives the reference. Two tests
 * drive Lh5Decoder through its callbacks, to reuse one decoder and to make either side fail.
 * Damaged streams are judged by the limits they must keep. The last test reads stored members
 * through LzhArchiveReader.
 */
#include "platform/archivers/codecs/lh5_decoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <lhasa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/codecs/lh5_encoder.h"
#include "platform/archivers/codecs/lha_crc16.h"
#include "platform/archivers/lzh/lzh_archive_reader.h"
#include "platform/archivers/lzh/lzh_headers.h"
#include "platform/lzh_test_archives.h"
#include "platform/archivers/codecs/msb_bit_writer.h"
#include "support/generated_inputs.h"
#include "platform/liblhasa_reading.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::Bytes;

struct Reference {
    Bytes data;
    bool whole = false;  // liblhasa gave `length` bytes
};

// liblhasa's decoder for `method` over a raw stream, stopping at `length`.
Reference decodeWithLiblhasa(const std::string& method, const Bytes& stream, uint64_t length) {
    test::StreamSource source{&stream};
    std::string name = method;
    Reference ref;
    LHADecoder* decoder = lha_decoder_new(lha_decoder_for_name(name.data()), test::readStream, &source, length);
    if (decoder == nullptr) return ref;
    Bytes buffer(64 * 1024);
    for (;;) {
        const size_t n = lha_decoder_read(decoder, buffer.data(), buffer.size());
        // Zero can mean the end or a failure, so the loop cannot tell a short result; the length
        // comparison after it does.
        if (n == 0) break;
        ref.data.insert(ref.data.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
    }
    ref.whole = lha_decoder_get_length(decoder) == length;
    lha_decoder_free(decoder);
    return ref;
}

// The method must be one that lh5FamilyHistoryBits knows, because its optional is dereferenced
// here. Tests pass the same `out` to call after call and compare its size with that of one stream,
// so they rely on each call starting it afresh.
Lh5Result decodeBytes(const std::string& method, const Bytes& stream, uint64_t length, Bytes& out) {
    return decodeLh5Family(*lh5FamilyHistoryBits(method), stream, length, out);
}

// Every -lh4- to -lh7- member of the test archives, made by a dozen
// archivers over thirty years: the same bytes as liblhasa, and the same
// verdict on its CRC.
TEST(Lh5Decoder, EveryMemberOfTheTestArchivesAsLiblhasaDecodesIt) {
    const std::string root = test::testdata("lzh/archives");
    int compared = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().filename().string().rfind("README", 0) == 0) continue;
        const std::string path = entry.path().string();
        const std::string all = test::fileBytes(path);
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid()) << path;
        // The filter below also keeps decodeBytes from getting a method without history bits.
        // Members above 64 MiB are skipped; both decoders' output is held in memory.
        for (const LzhMember& member : listLzhMembers(fd.get(), all.size()).members) {
            // MorphOS LhA's member of 4.4 GiB is left to the extraction tests.
            if (!lh5FamilyHistoryBits(member.method) || member.originalSize > (64u << 20)) continue;
            SCOPED_TRACE(path + ": " + member.fileName + " " + member.method);
            // The packed data follows the header. Copying just compressedSize bytes keeps both
            // decoders from reading on into the next member.
            const auto* start = reinterpret_cast<const uint8_t*>(all.data()) + member.offset + member.headerSize;
            const Bytes stream(start, start + member.compressedSize);
            const Reference ref = decodeWithLiblhasa(member.method, stream, member.originalSize);
            const bool liblhasaOk = ref.whole && lhaCrc16(ref.data) == member.crc;
            Bytes ours;
            const Lh5Result decoded = decodeBytes(member.method, stream, member.originalSize, ours);
            const bool oursOk = decoded.ok() && decoded->crc == member.crc && decoded->length == member.originalSize;
            // Agreement is required, not success: a damaged member passes when both decoders
            // reject it. The bytes are compared only if liblhasa's output matches the stored CRC,
            // since otherwise it is no reference.
            EXPECT_EQ(oursOk, liblhasaOk) << test::textOf(decoded);
            if (liblhasaOk) {
                EXPECT_TRUE(ours == ref.data);
            }
            if (decoded.ok()) {
                EXPECT_EQ(decoded->crc, lhaCrc16(ours));
                EXPECT_EQ(decoded->length, ours.size());
            }
            ++compared;
        }
    }
    // Without this the test would also pass if the listing returned no members.
    EXPECT_GT(compared, 60);
}

// The raw streams of the test data decode to the plain file beside them.
TEST(Lh5Decoder, RawStreamsGiveThePlainData) {
    const std::string dir = test::testdata("lzh/compressed/");
    const std::string plain = test::fileBytes(dir + "lh0.bin");
    for (const char* method : {"-lh5-", "-lh6-", "-lh7-"}) {
        SCOPED_TRACE(method);
        const std::string file = dir + std::string(method).substr(1, 3) + ".bin";
        const std::string raw = test::fileBytes(file);
        const Bytes stream(raw.begin(), raw.end());
        Bytes ours;
        const Lh5Result decoded = decodeBytes(method, stream, plain.size(), ours);
        EXPECT_TRUE(decoded.ok());
        EXPECT_EQ(std::string(ours.begin(), ours.end()), plain);
    }
}

struct Generated {
    const char* what;
    Bytes data;
};

// The records of 5 and 9 lie on either side of distance 8, below which a copy of eight bytes at a
// time would read bytes not yet written: at distance 5, the last three. One repeated byte is the
// extreme case, where copies feed on the byte just before them.
std::vector<Generated> generatedInputs() {
    return {
        {"empty", {}},
        {"one byte", {'x'}},
        {"text across several output pieces", test::text(2'500'000)},
        {"mixed data", test::mixed(700'000)},
        {"random bytes", test::randomBytes(300'000, 5)},
        {"one byte repeated (copies of distance 0)", Bytes(400'000, 0x41)},
        {"a record of 5 (copies shorter than 8 back)", test::repeated({1, 2, 3, 4, 5}, 100'000)},
        {"a record of 9", test::repeated({1, 2, 3, 4, 5, 6, 7, 8, 9}, 100'000)},
    };
}

// Our -lh5- encoder's streams, with liblhasa as the judge of the encoder.
TEST(Lh5Decoder, GeneratedLh5StreamsGiveTheirInput) {
    for (const Generated& g : generatedInputs()) {
        SCOPED_TRACE(g.what);
        const Bytes stream = compressLh5(g.data);
        Bytes ours;
        const Lh5Result decoded = decodeBytes("-lh5-", stream, g.data.size(), ours);
        EXPECT_TRUE(decoded.ok());
        EXPECT_TRUE(ours == g.data);
        EXPECT_EQ(decoded->crc, lhaCrc16(g.data));
    }
}

// -lh6- and -lh7- streams with copies from far back, written by jlha.
TEST(Lh5Decoder, JlhaStreamsOfTheLargerWindows) {
    test::TempDir dir;
    Bytes data = test::mixed(1'500'000, 3);
    // The same stretch again 100 KB later: copies from near the end of the
    // larger windows.
    const Bytes repeat(data.begin() + 200'000, data.begin() + 260'000);
    // The stretch sits in a vector of its own because insert must not be given a range of the
    // vector it changes.
    data.insert(data.begin() + 360'000, repeat.begin(), repeat.end());
    test::writeBytes(dir.file("DATA.BIN"), std::string(data.begin(), data.end()));
    for (const char* option : {"5", "6", "7"}) {
        const std::string archive = std::string("LH") + option + ".LZH";
        ASSERT_EQ(test::runProgram({"jlha", std::string("ao") + option + "q", archive, "DATA.BIN"}, dir.path()), 0);
        const std::string all = test::fileBytes(dir.file(archive));
        UniqueFd fd(::open(dir.file(archive).c_str(), O_RDONLY | O_CLOEXEC));
        const LzhListing listing = listLzhMembers(fd.get(), all.size());
        ASSERT_EQ(listing.members.size(), 1u) << archive;
        const LzhMember& member = listing.members.front();
        SCOPED_TRACE(member.method);
        // Confirms that the option chose the method; a member stored or packed in another way
        // would leave the wanted window size untested.
        ASSERT_EQ(member.method, std::string("-lh") + option + "-");
        const auto* start = reinterpret_cast<const uint8_t*>(all.data()) + member.offset + member.headerSize;
        const Bytes stream(start, start + member.compressedSize);
        Bytes ours;
        const Lh5Result decoded = decodeBytes(member.method, stream, member.originalSize, ours);
        EXPECT_TRUE(decoded.ok());
        EXPECT_TRUE(ours == data);
        // This CRC was written by jlha, so the check does not rest on lhaCrc16.
        EXPECT_EQ(decoded->crc, member.crc);
    }
}

// A hand-made block of tables of one symbol each, which take no bits: every
// item is the copy `literal` names, from `offsetCode`'s distance (its extra
// bits zero). Copies from before the start of the data give blanks.
Bytes singleSymbolBlock(int countBits, unsigned literal, unsigned offsetCode, unsigned items) {
    // A count of zero followed by a symbol is the form for a table with one symbol; it is used
    // here for lengths, literals and offsets in turn. With countBits 4 the header takes 16 + 10 +
    // 18 + 8 = 52 bits, so the data need not end on a byte boundary.
    Bytes out;
    MsbBitWriter bits(out);
    bits.put(16, items);
    bits.put(5, 0);
    bits.put(5, 0);  // the length table's one symbol (unused)
    bits.put(9, 0);
    bits.put(9, literal);
    bits.put(countBits, 0);
    bits.put(countBits, offsetCode);
    // Offset codes 0 and 1 have no extra bits, higher ones have code - 1. Code 14 therefore adds
    // 13 bits per item, or 520 for 40 items.
    for (unsigned i = 0; i < items; ++i) bits.put(offsetCode > 1 ? offsetCode - 1 : 0, 0);
    bits.flush();
    return out;
}

TEST(Lh5Decoder, CopiesFromBeforeTheStartAreBlanksEvenAfterALargeMember) {
    Lh5Decoder decoder;
    // All runs share one decoder, so that bytes left over from an earlier stream would show up in
    // a later one. The read position and the output belong to a single stream and start again with
    // each run.
    auto run = [&](int historyBits, const Bytes& stream, uint64_t length, Bytes& out) {
        size_t offset = 0;
        out.clear();
        return decoder.decode(
            historyBits, length,
            [&](uint8_t* buffer, size_t size) {
                const size_t n = std::min(size, stream.size() - offset);
                std::copy_n(stream.begin() + static_cast<long>(offset), n, buffer);
                offset += n;
                return static_cast<long>(n);
            },
            [&](std::span<const uint8_t> bytes) {
                out.insert(out.end(), bytes.begin(), bytes.end());
                return ArchiveStatus();
            });
    };
    const struct {
        const char* method;
        unsigned offsetCode;  // the farthest code of the method: 2^(code-1) back
    } cases[] = {{"-lh5-", 14}, {"-lh6-", 16}, {"-lh7-", 17}};
    Bytes out;
    // A large member first leaves its own bytes in the history.
    const Bytes big = test::randomBytes(2'200'000, 9);
    const Bytes stream = compressLh5(big);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const int historyBits = *lh5FamilyHistoryBits(c.method);
        // Fills the history with random bytes again before each method. On a decoder not used
        // before, blanks would not show that old history is out of reach.
        ASSERT_TRUE(run(14, stream, big.size(), out).ok());
        for (unsigned code : {0u, 1u, c.offsetCode}) {
            // Symbol 256 + 7 is a copy of 10 bytes, as the shortest copy is 3, so 40 items give
            // the 400 bytes declared. With offset code 0 the first copy takes a blank from before
            // the start and the later ones repeat it.
            const Bytes block = singleSymbolBlock(historyBits == 14 ? 4 : 5, 256 + 7, code, 40);
            const Lh5Result decoded = run(historyBits, block, 400, out);
            EXPECT_TRUE(decoded.ok()) << code;
            EXPECT_EQ(std::string(out.begin(), out.end()), std::string(400, ' ')) << code;
            const Reference ref = decodeWithLiblhasa(c.method, block, 400);
            EXPECT_TRUE(ref.data == out) << code;
        }
    }
}

// What a damaged stream may do: stop with "damaged", never hand out more
// than the declared size, never read or write outside its buffers (the
// sanitizer build runs this too).
TEST(Lh5Decoder, CutAndFlippedStreamsStopCleanly) {
    const Bytes data = test::mixed(200'000, 21);
    const Bytes stream = compressLh5(data);
    Bytes out;
    for (size_t cut : {size_t{0}, size_t{1}, size_t{5}, stream.size() / 3, stream.size() - 2}) {
        const Bytes shorter(stream.begin(), stream.begin() + static_cast<long>(cut));
        const Lh5Result decoded = decodeBytes("-lh5-", shorter, data.size(), out);
        EXPECT_EQ(test::textOf(decoded), "data error") << "cut at " << cut;
        EXPECT_LT(out.size(), data.size()) << "cut at " << cut;
        // The reference decoder has to fall short too, which shows that the cut removed bits the
        // data needs.
        EXPECT_FALSE(decodeWithLiblhasa("-lh5-", shorter, data.size()).whole) << "cut at " << cut;
    }
    for (size_t at = 0; at < stream.size(); at += 997) {
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            Bytes changed = stream;
            changed[at] ^= flip;
            // As -lh7- the stream is misread even apart from the flip, since the count in its
            // offset table takes 5 bits instead of 4.
            for (const char* method : {"-lh5-", "-lh7-"}) {
                const Lh5Result decoded = decodeBytes(method, changed, data.size(), out);
                EXPECT_LE(out.size(), data.size()) << at;
                // Success is possible, because a flipped bit may just turn one symbol into another
                // and the decoder is given no CRC to compare. It must then have produced exactly
                // the declared size.
                if (decoded.ok()) {
                    EXPECT_EQ(decoded->length, out.size()) << at;
                    EXPECT_EQ(out.size(), data.size());
                }
            }
        }
    }
    // Garbage of every kind of byte.
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        const Bytes noise = test::randomBytes(64 + seed * 7, seed);
        // Either verdict will do for noise of 71 to 1464 bytes, so the result is dropped and only
        // the size limit is checked.
        static_cast<void>(decodeBytes("-lh6-", noise, 100'000, out));
        EXPECT_LE(out.size(), 100'000u) << seed;
    }
}

TEST(Lh5Decoder, OutputStopsAtTheDeclaredSize) {
    const Bytes data = test::text(1'300'000);
    const Bytes stream = compressLh5(data);
    Bytes out;
    // The last two sizes lie at 2^20 and one byte past it; with 0 the output must stay empty
    // although the stream holds data.
    for (uint64_t declared : {uint64_t{0}, uint64_t{1}, uint64_t{1000}, uint64_t{1'048'576}, uint64_t{1'048'577}}) {
        const Lh5Result decoded = decodeBytes("-lh5-", stream, declared, out);
        EXPECT_TRUE(decoded.ok()) << declared;
        ASSERT_EQ(out.size(), declared);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << declared;
    }
    // More than the stream holds: it runs out of bits.
    const Lh5Result longer = decodeBytes("-lh5-", stream, data.size() + 10'000'000, out);
    EXPECT_EQ(test::textOf(longer), "data error");
    EXPECT_LE(out.size(), data.size() + 10'000'000);
}

TEST(Lh5Decoder, AReadErrorAndARefusingOutputStopTheDecoding) {
    const Bytes data = test::text(3'000'000);
    const Bytes stream = compressLh5(data);
    Lh5Decoder decoder;
    size_t offset = 0;
    int pieces = 0;
    // The first call delivers data and later ones return -1 for a failed read. That must be
    // reported apart from a stream that merely ends too early, which gives "data error".
    auto feedThenFail = [&](uint8_t* buffer, size_t size) -> long {
        if (offset > 0) return -1;
        const size_t n = std::min(size, stream.size());
        std::copy_n(stream.begin(), n, buffer);
        offset += n;
        return static_cast<long>(n);
    };
    auto count = [&](std::span<const uint8_t>) { return ++pieces, ArchiveStatus(); };
    EXPECT_EQ(test::textOf(decoder.decode(14, data.size(), feedThenFail, count)), "read error");

    // The next reader shares this offset and would otherwise start in the middle of the stream.
    // The decoder is shared as well, so a failed run must leave it fit for another.
    offset = 0;
    auto feed = [&](uint8_t* buffer, size_t size) -> long {
        const size_t n = std::min(size, stream.size() - offset);
        std::copy_n(stream.begin() + static_cast<long>(offset), n, buffer);
        offset += n;
        return static_cast<long>(n);
    };
    pieces = 0;
    // Accepts the first piece and refuses the second. A count of 2 afterwards shows that no
    // further piece was offered, and the code shows that the refusal came back as the result.
    auto refuseSecond = [&](std::span<const uint8_t>) {
        return archiveStatus(++pieces < 2 ? DosError::none : DosError::diskFull);
    };
    EXPECT_EQ(test::codeOf(decoder.decode(14, data.size(), feed, refuseSecond)), DosError::diskFull);
    EXPECT_EQ(pieces, 2);
}

TEST(Lh5Decoder, OnlyTheStaticHuffmanMethods) {
    // The whole name has to match: -lh5 without its last dash gives nullopt. The test over the
    // archives relies on nullopt to pass over members of other methods.
    const struct {
        const char* method;
        std::optional<int> bits;
    } cases[] = {{"-lh4-", 14}, {"-lh5-", 14}, {"-lh6-", 16}, {"-lh7-", 17},  {"-lh0-", std::nullopt},
                 {"-lh1-", std::nullopt}, {"-lhx-", std::nullopt}, {"-lk7-", std::nullopt}, {"-lh5", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(lh5FamilyHistoryBits(c.method), c.bits) << c.method;
}

}  // namespace
}  // namespace qlb

namespace qlb {
namespace {

// Stored members are copied by the reader itself: checked all the same.
TEST(LzhArchiveReaderStored, AStoredMemberIsCheckedAsItIsCopied) {
    const std::string data = test::noiseBytes(300'000, 8);
    const std::string good = test::level0Member("GAME.DAT", data) + test::kLzhEnd;
    std::string flipped = good;
    // One bit of the data changes while the header, with the CRC stored there, stays as it was.
    flipped[flipped.size() - 1000] ^= 0x01;
    const struct {
        const char* what;
        std::string archive;
        DosError code;  // none: read whole
    } cases[] = {
        {"whole", good, DosError::none},
        {"a data byte changed", flipped, DosError::invalidData},
        {"cut inside the data", good.substr(0, good.size() - 5000), DosError::invalidData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        test::writeBytes(dir.file("A.LZH"), c.archive);
        ArchiveResult<std::unique_ptr<LzhArchiveReader>> reader = LzhArchiveReader::open(dir.file("A.LZH"));
        ASSERT_TRUE(reader.ok());
        // The member has to be fetched with next() before decode() can read it. The cut archive
        // gets this far as well, since its header is whole and the loss shows only while decoding.
        std::optional<LzhEntry> entry = (*reader)->next();
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->method, "-lh0-");
        std::string out;
        const ArchiveStatus decoded = (*reader)->decode([&](std::span<const uint8_t> bytes) {
            out.append(bytes.begin(), bytes.end());
            return ArchiveStatus();
        });
        EXPECT_EQ(test::codeOf(decoded), c.code);
        // Pieces may already have been handed out when the error is found, so a failed member is
        // held to an upper limit and only the whole one to its exact content.
        EXPECT_LE(out.size(), data.size());
        if (c.code == DosError::none) {
            EXPECT_TRUE(out == data);
        }
    }
}

}  // namespace
}  // namespace qlb
