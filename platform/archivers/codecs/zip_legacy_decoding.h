// What the three PKZIP 1.x decoders share: the bit reader (all three read
// their codes lowest bit first) and the output with its sliding window.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/archivers/codecs/zip_legacy_methods.h"
#include "platform/archivers/codecs/zip_stored_input.h"

namespace qlb {

class LsbBitReader {
public:
    // Borrows `data`, which must outlive the reader.
    explicit LsbBitReader(StoredBytes& data) : data_(data) {}

    // The next `count` bits (at most 24), the first one read in the lowest
    // place; false when the data ends first.
    bool read(unsigned count, uint32_t& value) {
        while (bitCount_ < count) {
            uint8_t byte = 0;
            if (!data_.next(byte)) return false;
            buffer_ |= static_cast<uint32_t>(byte) << bitCount_;
            bitCount_ += 8;
        }
        value = buffer_ & ((uint32_t{1} << count) - 1);
        buffer_ >>= count;
        bitCount_ -= count;
        return true;
    }

private:
    StoredBytes& data_;
    uint32_t buffer_ = 0;
    unsigned bitCount_ = 0;
};

// The decoded bytes on their way to a LegacyOutput. The ring also serves
// as the dictionary of Reduce and Implode, whose matches reach back 8 KiB at
// most; before the first byte it holds zeros, which is what PKZIP assumes
// for a match that reaches back past the start.
class LegacyOutputWindow {
public:
    static constexpr uint32_t kRingBytes = 64 * 1024;
    static constexpr uint32_t kLongestDistance = 8192;

    // Borrows `out`, which must outlive the window.
    LegacyOutputWindow(uint64_t limit_bytes, const LegacyOutput& out)
        : limit_(limit_bytes), ring_(kRingBytes, 0), tally_(out) {}

    bool full() const { return written_ == limit_; }

    // Adds one byte (ignored once the declared size is reached); false when
    // the output refused a piece.
    bool put(uint8_t byte) {
        if (full()) return true;
        ring_[written_ % kRingBytes] = byte;
        ++written_;
        return written_ % kRingBytes != 0 || flush();
    }

    // Repeats `length` bytes from `distance` (1 to kLongestDistance) back,
    // stopping at the declared size.
    bool copyBack(uint32_t distance, uint32_t length) {
        for (uint32_t i = 0; i < length && !full(); ++i) {
            if (!put(ring_[(written_ - distance) % kRingBytes])) return false;
        }
        return true;
    }

    // Hands over what is still held; false when the output refused it.
    bool finish() { return flush(); }

    uint64_t written() const { return written_; }
    uint32_t crc() const { return tally_.crc(); }
    // Why the output refused the bytes (after put, copyBack or finish
    // returned false).
    const ArchiveError& outputError() const { return tally_.outputError(); }

private:
    bool flush();

    uint64_t limit_;
    std::vector<uint8_t> ring_;
    uint64_t written_ = 0;
    uint64_t flushed_ = 0;
    LegacyOutputTally tally_;
};

// Each decodes the whole stream into `out`; damage is damagedStream(), an
// output that refused is its own error.
ArchiveStatus unshrink(StoredBytes& compressed, LegacyOutputWindow& out);
// `factor` 1 to 4 (methods 2 to 5).
ArchiveStatus unreduce(unsigned factor, StoredBytes& compressed, LegacyOutputWindow& out);
ArchiveStatus explode(bool window8k, bool literalTree, StoredBytes& compressed, LegacyOutputWindow& out);

}  // namespace qlb
