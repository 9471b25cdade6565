// Decoding of the static-Huffman LZSS streams of LHA 2.x and later: -lh4-,
// -lh5-, -lh6- and -lh7- differ only in how far back a copy may reach. The
// stream has no end marker; decoding stops at the member's original size.
// It decodes what liblhasa decodes, byte for byte, on every stream a real
// archiver writes: the same history (filled with blanks at the start, 16, 64
// or 128 KiB), a block size of 0 starting the next block, and table sizes
// clamped as liblhasa clamps them. Streams that liblhasa would only misread
// (codes outside any table, copies from beyond the history, bits past the
// end of the data) are damaged here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/archivers/common/archive_error.h"

namespace qlb {

// The history a method's copies reach back into, in bits of its size; none
// for the methods this decoder does not read.
std::optional<int> lh5FamilyHistoryBits(std::string_view method);

struct Lh5Decoded {
    uint64_t length = 0;  // bytes handed to the output
    uint16_t crc = 0;     // LHA's CRC-16 of them
};
// A decoding that fails is invalidData, "data error" for a damaged stream
// and "read error" when the input failed, or the output's own error.
using Lh5Result = ArchiveResult<Lh5Decoded>;

// One decoder serves the members of an archive one after the other and
// keeps its buffers between them.
class Lh5Decoder {
public:
    // Fills the buffer with the next compressed bytes; the count, 0 at the
    // end of the data, -1 on a read error.
    using Input = std::function<long(uint8_t* buffer, size_t size)>;
    // Takes decoded bytes; an error stops the decoding and is its result.
    using Output = std::function<ArchiveStatus(std::span<const uint8_t>)>;

    Lh5Decoder();
    ~Lh5Decoder();
    Lh5Decoder(const Lh5Decoder&) = delete;
    Lh5Decoder& operator=(const Lh5Decoder&) = delete;

    // Decodes one stream of `length` original bytes. Never hands out more
    // than `length` bytes; a success only when all of them came from the data.
    Lh5Result decode(int historyBits, uint64_t length, const Input& input, const Output& output);

    // A prefix code's decoding table, and the three of a block (defined in
    // the source).
    struct Table;
    struct BlockTables;

private:
    std::unique_ptr<BlockTables> tables_;
    std::vector<uint8_t> window_;     // history, then the output area
    std::vector<uint8_t> compressed_; // the bytes read from the input
    size_t blankHistory_ = 0;         // bytes of the history known to hold blanks
};

// The whole stream at once: for tests and for data already in memory.
Lh5Result decodeLh5Family(int historyBits, std::span<const uint8_t> stream, uint64_t length,
                           std::vector<uint8_t>& out);

}  // namespace qlb
