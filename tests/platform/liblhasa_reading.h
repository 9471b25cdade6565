// Reading through liblhasa, the reference reader the tests hold our LZH
// output against: its raw -lh5- decoder and its archive reader.
#pragma once

#include <lhasa.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/archivers/codecs/lha_crc16.h"

namespace qlb::test {

using Bytes = std::vector<uint8_t>;

struct StreamSource {
    const Bytes* stream;
    size_t position = 0;
};

inline size_t readStream(void* buffer, size_t size, void* user) {
    auto* source = static_cast<StreamSource*>(user);
    const size_t n = std::min(size, source->stream->size() - source->position);
    if (n > 0) std::memcpy(buffer, source->stream->data() + source->position, n);
    source->position += n;
    return n;
}

// liblhasa's own -lh5- decoder over a raw stream, stopping at `size` bytes.
inline Bytes decodeLh5(const Bytes& stream, size_t size) {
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

struct ArchiveMember {
    std::string name;
    std::string method;
    Bytes data;
    bool readable = false;  // liblhasa extracted it whole
    bool tooLarge = false;
};

// The file members of an archive in order, as liblhasa extracts them; those
// above `maxMemberBytes` are only named. A member counts as read when its
// size and CRC-16 come out right, or, for Macintosh members (which liblhasa
// hands over without their MacBinary header, so shorter than the header
// says), when the data came out at all.
inline std::vector<ArchiveMember> readMembers(const std::string& path, size_t maxMemberBytes) {
    std::vector<ArchiveMember> members;
    LHAInputStream* input = lha_input_stream_from(const_cast<char*>(path.c_str()));
    if (input == nullptr) return members;
    LHAReader* reader = lha_reader_new(input);
    while (LHAFileHeader* header = lha_reader_next_file(reader)) {
        if (lha_reader_current_is_fake(reader) || std::strcmp(header->compress_method, "-lhd-") == 0) continue;
        ArchiveMember member;
        member.name = header->filename != nullptr ? header->filename : "";
        member.method = header->compress_method;
        member.tooLarge = header->length > maxMemberBytes;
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

}  // namespace qlb::test
