// Reads an LZH archive member by member through liblhasa, which knows every
// method (-lh0- to -lh7-, -lh1-, -lz4-/-lz5-/-lzs-, -pm0- to -pm2-) and every
// header level, and finds archives behind a self-extractor. Each member is
// decoded with its CRC-16 and length checked against the header, and the
// archive must end cleanly (end mark or end of file) where the last member
// ends: liblhasa alone stops silently at a damaged header, and searches
// silently over a first member whose method it does not know.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/archivers/common/archive_error.h"
#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_safety.h"

namespace qlb {

class Lh5Decoder;
struct LzhMember;

struct LzhEntry {
    std::string method;
    std::string directory;  // as liblhasa gives it, '/'-separated, may be empty
    std::string fileName;   // empty for a directory
    bool isDirectory = false;
    bool isLink = false;
    bool isDevice = false;  // a Unix device, pipe or socket entry
    bool executable = false;  // Unix permissions with an execute bit
    // liblhasa 0.3.1 reads only the 32-bit sizes and misses the 64-bit ones
    // of a member of 4 GiB or more; such a member must not be extracted cut.
    bool sizeMisread = false;
    uint64_t length = 0;
    uint16_t crc = 0;
    uint8_t level = 0;
    uint32_t timestamp = 0;  // Unix time, 0 when unknown
    // inName: a '\' left in the names is a byte of a Shift-JIS character.
    Backslashes backslashes = Backslashes::separate;
    std::string storedPath() const;
};

class LzhArchiveReader {
public:
    // Opens `archivePath`; error fileNotFound when missing, accessDenied when
    // it is not a plain file.
    static ArchiveResult<std::unique_ptr<LzhArchiveReader>> open(const std::string& archivePath);
    ~LzhArchiveReader();
    LzhArchiveReader(const LzhArchiveReader&) = delete;
    LzhArchiveReader& operator=(const LzhArchiveReader&) = delete;

    // The next member, or nothing at the end (see `damage`).
    std::optional<LzhEntry> next();
    // Decodes the current member, handing the data to `output` in pieces; an
    // output that returns an error stops the decoding, which returns it.
    // Otherwise a failure is accessDenied for a method not read here ("unknown
    // method -lzx-, not extracted") and invalidData for a damaged member
    // ("CRC error, member damaged").
    using Output = std::function<ArchiveStatus(std::span<const uint8_t>)>;
    ArchiveStatus decode(const Output& output);
    // Whether the current member's method is one `decode` reads, known
    // before anything is decoded: success, or decode's accessDenied.
    ArchiveStatus canDecode() const;
    // After `next` has returned nothing: a success when the archive ended
    // cleanly, else what is wrong with it ("last member cut short").
    ArchiveStatus damage() const;

    struct Stream;

private:
    LzhArchiveReader() = default;
    bool startLibraryAt(uint64_t offset);
    void stopLibrary();
    std::optional<LzhEntry> stepOverUnreadableDirectory();
    std::optional<LzhEntry> passedOverMember(uint64_t at);
    void takeWalkedMember(const LzhMember& member);
    bool resumeLibrary();
    UniqueFd fd_;
    uint64_t size_ = 0;
    std::unique_ptr<Stream> stream_;
    void* input_ = nullptr;   // LHAInputStream
    void* reader_ = nullptr;  // LHAReader
    void* header_ = nullptr;  // the current LHAFileHeader, owned by the reader
    uint64_t dataStart_ = 0;
    uint64_t dataEnd_ = 0;
    int members_ = 0;
    bool resumeLibrary_ = false;  // liblhasa is to start again at dataEnd_
    std::string unknownMethod_;  // of a current member liblhasa passed over, which nothing here decodes
    std::unique_ptr<Lh5Decoder> lh5_;  // made at the first member that needs it, kept for the others
    std::vector<uint8_t> stored_;      // the copy buffer of stored members
};

}  // namespace qlb
