#include "platform/archivers/lzh/lzh_member_encoder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/archivers/codecs/lh5_encoder.h"
#include "platform/archivers/codecs/lha_crc16.h"
#include "platform/archivers/codecs/lzss_parser.h"
#include "platform/archivers/lzh/lzh_format.h"

namespace qlb {

// As LHA 2.x: -lh5-, unless that is no smaller than the bytes themselves
// (already packed data, tiny files, empty files), which are stored -lh0-.
LzhEncoding encodeLzhMember(std::span<const uint8_t> original) {
    std::vector<uint8_t> packed = compressLh5(original);
    if (packed.size() >= original.size()) return LzhEncoding{kLzhMethodStored, {}, true};
    return LzhEncoding{kLzhMethodLh5, std::move(packed), false};
}

namespace {

// Pieces of the file read at a time, behind a window of the piece before.
constexpr size_t kPieceBytes = size_t{4} << 20;

}  // namespace

ArchiveResult<LzhStreamedMember> encodeLzhMemberFrom(int fd, uint64_t size_bytes, const LzhPackedOutput& packed) {
    auto changed = [] { return archiveError("changed while being packed", DosError::accessDenied); };
    LzhStreamedMember result;
    ArchiveStatus given;  // what `packed` said of the bytes last handed to it
    std::vector<uint8_t> buffer(kLh5WindowSize + kPieceBytes);
    std::vector<uint8_t> out;
    Lh5StreamEncoder encoder(out);
    LhaCrc16 crc;
    uint64_t read = 0;
    size_t history = 0;  // bytes of the previous piece at the front of the buffer
    bool packing = true;
    auto drain = [&]() {
        if (!packing || out.empty()) return true;
        result.packedSize_bytes += out.size();
        // Packing that has reached the original's size cannot win any more.
        if (result.packedSize_bytes >= size_bytes) {
            packing = false;
            return true;
        }
        given = packed(out);
        if (!given.ok()) return false;
        out.clear();
        return true;
    };
    for (;;) {
        size_t have = history;
        // One byte more than the file should hold tells a file that grew.
        while (have < buffer.size()) {
            const ssize_t got = ::read(fd, buffer.data() + have, buffer.size() - have);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return archiveError(dosErrorFromErrno(errno));
            if (got == 0) break;
            have += static_cast<size_t>(got);
        }
        const size_t fresh = have - history;
        read += fresh;
        if (read > size_bytes) return changed();
        if (fresh == 0) break;
        crc.update({buffer.data() + history, fresh});
        if (packing) {
            encoder.encode({buffer.data(), have}, history);
            if (!drain()) return given.error();
        }
        // The last window of this piece is the history of the next.
        history = std::min(have, kLh5WindowSize);
        std::memmove(buffer.data(), buffer.data() + have - history, history);
    }
    if (read != size_bytes) return changed();
    result.crc = crc.value();
    if (packing) {
        encoder.finish();
        if (!drain()) return given.error();
    }
    // As LHA 2.x: -lh5- only when it is smaller (empty files are stored).
    if (!packing || size_bytes == 0) result.storeInstead = true;
    return result;
}

}  // namespace qlb
