// A member's stored bytes as the decoders take them: pulled a piece at a
// time, so that no member is ever held in memory whole and a decoder needs
// no more than its method's dictionary.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

namespace qlb {

// Fills up to `buffer.size()` bytes of the stored data; returns how many,
// 0 at its end, or -1 when it cannot be read.
using StoredInput = std::function<int64_t(std::span<uint8_t> buffer)>;

// Input that hands out `bytes` (which must outlive it).
inline StoredInput storedInputOver(std::span<const uint8_t> bytes) {
    return [bytes, at = size_t{0}](std::span<uint8_t> buffer) mutable -> int64_t {
        const size_t n = std::min(buffer.size(), bytes.size() - at);
        if (n != 0) std::memcpy(buffer.data(), bytes.data() + at, n);
        at += n;
        return static_cast<int64_t>(n);
    };
}

// The stored bytes one at a time or a run at a time, read ahead a chunk.
class StoredBytes {
public:
    static constexpr size_t kChunkBytes = 64 * 1024;

    // Borrows `input`, which must outlive this.
    explicit StoredBytes(const StoredInput& input) : input_(input), chunk_(kChunkBytes) {}

    // The next byte; false at the end of the data (or when it cannot be read).
    bool next(uint8_t& byte) {
        if (at_ == end_ && !refill()) return false;
        byte = chunk_[at_++];
        return true;
    }

    // What is read ahead, at least one byte unless the data has ended;
    // take() says how much of it was used.
    std::span<const uint8_t> ahead() {
        if (at_ == end_) refill();
        return {chunk_.data() + at_, end_ - at_};
    }
    void take(size_t count) { at_ += count; }

    // The input refused a read (as opposed to the data ending).
    bool failed() const { return failed_; }

private:
    bool refill() {
        if (failed_ || ended_) return false;
        const int64_t got = input_(chunk_);
        at_ = 0;
        end_ = got > 0 ? static_cast<size_t>(got) : 0;
        if (got < 0) failed_ = true;
        if (got == 0) ended_ = true;
        return end_ != 0;
    }

    const StoredInput& input_;
    std::vector<uint8_t> chunk_;
    size_t at_ = 0;
    size_t end_ = 0;
    bool failed_ = false;
    bool ended_ = false;
};

}  // namespace qlb
