#include "platform/archivers/lzh/lzh_archive_reader.h"

#include <fcntl.h>
#include <lhasa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/archivers/common/archive_safety.h"
#include "platform/dos/dos_names.h"
#include "platform/archivers/codecs/lh5_decoder.h"
#include "platform/archivers/codecs/lha_crc16.h"
#include "platform/archivers/lzh/lzh_format.h"
#include "platform/archivers/lzh/lzh_headers.h"
#include "platform/archivers/lzh/macbinary_header.h"

namespace qlb {

namespace {

constexpr size_t kDecodeChunkBytes = 64 * 1024;
constexpr size_t kCompressedChunkBytes = 64 * 1024;

std::string boundedString(const char* text) {
    if (text == nullptr) return {};
    return std::string(text, strnlen(text, kMaxStoredNameBytes + 1));
}

LHAFileHeader* asHeader(void* header) { return static_cast<LHAFileHeader*>(header); }

// Whether decode() reads members of `method`: our own decoder's, the stored
// one, or one of liblhasa's.
bool decodedHere(std::string method) {
    return lh5FamilyHistoryBits(method.c_str()).has_value() || method == kLzhMethodStored ||
           lha_decoder_for_name(method.data()) != nullptr;
}

ArchiveError unknownMethod(const std::string& method) {
    return archiveError("unknown method " + displayName(method) + ", not extracted", DosError::accessDenied);
}

}  // namespace

// liblhasa reads through this, so that the reader always knows where in the
// file the current member's data begins. liblhasa reads each header in two
// small pieces and skips the data behind it: the file is read a large piece
// at a time, so that the headers of many small members come from one read.
struct LzhArchiveReader::Stream {
    int fd = -1;
    uint64_t position = 0;  // of the next byte liblhasa is handed
    std::vector<uint8_t> buffer;
    uint64_t bufferAt = 0;  // the file offset of buffer[0]
    size_t filled = 0;

    static int read(void* handle, void* out, size_t length) {
        auto* self = static_cast<Stream*>(handle);
        length = std::min<size_t>(length, INT_MAX);
        auto* to = static_cast<uint8_t*>(out);
        size_t done = 0;
        while (done < length) {
            size_t n = self->copyHeld(self->position, to + done, length - done);
            if (n == 0) {
                const int got = self->refill();
                if (got < 0) return done == 0 ? -1 : static_cast<int>(done);
                if (got == 0) break;  // the end of the file
                n = self->copyHeld(self->position, to + done, length - done);
            }
            self->position += n;
            done += n;
        }
        return static_cast<int>(done);
    }
    // What the buffer holds, from bufferAt on.
    std::span<const uint8_t> held() const { return {buffer.data(), filled}; }
    // Up to `want` bytes from file offset `at` that the buffer holds; 0
    // when it holds none of them.
    size_t copyHeld(uint64_t at, uint8_t* out, size_t want) const {
        if (at < bufferAt || at - bufferAt >= filled) return 0;
        const size_t from = static_cast<size_t>(at - bufferAt);
        const size_t n = std::min(want, filled - from);
        std::memcpy(out, buffer.data() + from, n);
        return n;
    }

    static int skip(void* handle, size_t bytes) {
        static_cast<Stream*>(handle)->position += bytes;
        return 1;
    }

    // The piece of the file from `position` on; 0 at its end, -1 when it
    // cannot be read.
    int refill() {
        if (buffer.empty()) buffer.resize(kCompressedChunkBytes);
        for (;;) {
            const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(position));
            if (got < 0 && errno == EINTR) continue;
            filled = got > 0 ? static_cast<size_t>(got) : 0;
            bufferAt = position;
            return got < 0 ? -1 : got == 0 ? 0 : 1;
        }
    }
};

namespace {

const LHAInputStreamType kStreamType = {LzhArchiveReader::Stream::read,
                                        LzhArchiveReader::Stream::skip, nullptr};

// Feeds a decoder the member's compressed bytes from the file. The decoders
// ask for a few bytes at a time, so the file is read in large pieces.
struct CompressedFeed {
    int fd;
    uint64_t next;  // file offset of the next byte not yet buffered
    uint64_t end;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kCompressedChunkBytes);
    size_t position = 0;
    size_t filled = 0;
    bool failed = false;

    // Fills `out` whole unless the member's data ends first: some decoders
    // (-lz5-) take a short read for the end of the data.
    static size_t read(void* out, size_t length, void* handle) {
        auto* self = static_cast<CompressedFeed*>(handle);
        auto* to = static_cast<uint8_t*>(out);
        size_t done = 0;
        while (done < length) {
            if (self->position == self->filled && !self->refill()) break;
            size_t n = std::min(length - done, self->filled - self->position);
            std::memcpy(to + done, self->buffer.data() + self->position, n);
            self->position += n;
            done += n;
        }
        return done;
    }

    bool refill() {
        size_t want = static_cast<size_t>(std::min<uint64_t>(end - next, buffer.size()));
        if (want == 0) return false;
        ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(next));
        if (got <= 0) {
            failed = true;
            return false;
        }
        next += static_cast<uint64_t>(got);
        position = 0;
        filled = static_cast<size_t>(got);
        return true;
    }
};

}  // namespace

std::string LzhEntry::storedPath() const {
    if (directory.empty()) return fileName;
    if (directory.back() == '/') return directory + fileName;
    return directory + "/" + fileName;
}

ArchiveResult<std::unique_ptr<LzhArchiveReader>> LzhArchiveReader::open(const std::string& archivePath) {
    // O_NONBLOCK: opening a FIFO of that name would wait for a writer.
    int fd = ::open(archivePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return archiveError(dosErrorFromErrno(errno));
    std::unique_ptr<LzhArchiveReader> reader(new LzhArchiveReader());
    reader->fd_ = UniqueFd(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return archiveError(dosErrorFromErrno(errno));
    if (!S_ISREG(st.st_mode)) return archiveError(DosError::accessDenied);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    reader->size_ = static_cast<uint64_t>(st.st_size);
    reader->stream_ = std::make_unique<Stream>();
    reader->stream_->fd = fd;
    if (!reader->startLibraryAt(0)) return archiveError(DosError::writeFault);
    return reader;
}

LzhArchiveReader::~LzhArchiveReader() { stopLibrary(); }

bool LzhArchiveReader::startLibraryAt(uint64_t offset) {
    stopLibrary();
    stream_->position = offset;
    LHAInputStream* input = lha_input_stream_new(&kStreamType, stream_.get());
    if (input == nullptr) return false;
    input_ = input;
    LHAReader* lha = lha_reader_new(input);
    if (lha == nullptr) return false;
    reader_ = lha;
    return true;
}

void LzhArchiveReader::stopLibrary() {
    if (reader_ != nullptr) lha_reader_free(static_cast<LHAReader*>(reader_));
    if (input_ != nullptr) lha_input_stream_free(static_cast<LHAInputStream*>(input_));
    reader_ = nullptr;
    input_ = nullptr;
    header_ = nullptr;
}

// liblhasa 0.3.1 gives up at a directory entry without a name (LHA for
// Unix and OS-9 write them at level 0) and at Amiga LhA's directories stored
// as empty -lh0- members, and then loses every member after it. Such an entry
// is stepped over with our own header walker and liblhasa started again
// behind it; anything else unreadable stays damage.
std::optional<LzhEntry> LzhArchiveReader::stepOverUnreadableDirectory() {
    if (reader_ == nullptr) return std::nullopt;
    uint64_t at = members_ == 0 ? 0 : dataEnd_;
    std::optional<LzhMember> member = readLzhMemberAt(fd_.get(), size_, at, stream_->held(), stream_->bufferAt);
    if (!member) return std::nullopt;
    bool emptyStored = member->method == kLzhMethodStored && member->originalSize == 0 &&
                       member->compressedSize == 0 && member->fileName.empty();
    if (!member->isDirectory() && !emptyStored) return std::nullopt;
    takeWalkedMember(*member);
    dataStart_ = dataEnd_;
    LzhEntry entry;
    entry.method = member->method;
    entry.directory = member->directory;
    entry.backslashes = member->backslashes;
    entry.isDirectory = true;
    entry.level = member->level;
    return entry;
}

// Takes `member`, read by our own walker, as the current one. liblhasa is
// started again behind it when the next member is asked for, unless that one
// too is handed out from our walker: each start may search 64 KiB for a
// header, which must not happen once for every member of an archive that
// holds nothing else.
void LzhArchiveReader::takeWalkedMember(const LzhMember& member) {
    stopLibrary();
    ++members_;
    dataStart_ = member.offset + member.headerSize;
    dataEnd_ = member.end();
    resumeLibrary_ = true;
}

// Starts liblhasa again where the last member ended; false when the archive
// ends there or liblhasa cannot be started.
bool LzhArchiveReader::resumeLibrary() {
    resumeLibrary_ = false;
    uint8_t mark = 0;
    const bool atEnd =
        dataEnd_ >= size_ || (readExactlyAt(fd_.get(), dataEnd_, {&mark, 1}) == DosError::none && mark == 0);
    // At the end mark liblhasa must not start again: it would search the
    // bytes behind it for something that looks like a header.
    return !atEnd && startLibraryAt(dataEnd_);
}

// liblhasa finds its first header by searching for a method name it knows
// ("-lh?-", "-lz4-", "-pm0-" and their kin), so that it finds the archive
// behind a self-extractor; the same search runs each time it is started
// again behind a member stepped over. A member of any other method is
// searched over without a word there, and its file would be missing from the
// extraction with nobody told. The member our own walker reads where the
// last one ended is handed out instead, as a method decode() does not read,
// and liblhasa goes on behind it.
std::optional<LzhEntry> LzhArchiveReader::passedOverMember(uint64_t at) {
    std::optional<LzhMember> member = readLzhMemberAt(fd_.get(), size_, at, stream_->held(), stream_->bufferAt);
    if (!member || member->isDirectory() || decodedHere(member->method)) return std::nullopt;
    takeWalkedMember(*member);
    unknownMethod_ = member->method;
    LzhEntry entry;
    entry.method = member->method;
    entry.directory = member->directory;
    entry.fileName = member->fileName;
    entry.backslashes = member->backslashes;
    entry.length = member->originalSize;
    entry.crc = member->crc;
    entry.level = member->level;
    return entry;
}

std::optional<LzhEntry> LzhArchiveReader::next() {
    unknownMethod_.clear();
    header_ = nullptr;
    // Where this member's header must start: a self-extractor's program
    // may stand before the first.
    const uint64_t expectedAt = members_ == 0 ? 0 : dataEnd_;
    if (resumeLibrary_) {
        if (std::optional<LzhEntry> passed = passedOverMember(expectedAt)) return passed;
        if (!resumeLibrary()) return std::nullopt;
    }
    if (reader_ == nullptr) return std::nullopt;
    LHAFileHeader* header = lha_reader_next_file(static_cast<LHAReader*>(reader_));
    const bool found = header != nullptr && header->raw_data_len <= stream_->position;
    const uint64_t headerAt = found ? stream_->position - header->raw_data_len : 0;
    if (!found || headerAt != expectedAt) {
        if (std::optional<LzhEntry> passed = passedOverMember(expectedAt)) return passed;
    }
    if (found && members_ != 0 && headerAt != expectedAt) {
        // liblhasa, started again, searched over bytes that are no member:
        // the archive is damaged there (see `damage`).
        stopLibrary();
        return std::nullopt;
    }
    header_ = header;
    if (header == nullptr) {
        if (!damage().ok()) return stepOverUnreadableDirectory();
        return std::nullopt;
    }
    ++members_;
    // The header has just been read whole: its data follows.
    dataStart_ = stream_->position;
    dataEnd_ = dataStart_ + header->compressed_length;

    LzhEntry entry;
    entry.method.assign(header->compress_method, strnlen(header->compress_method, 5));
    entry.directory = boundedString(header->path);
    entry.fileName = boundedString(header->filename);
    entry.length = header->length;
    entry.crc = header->crc;
    entry.level = header->header_level;
    entry.timestamp = header->timestamp;
    bool directoryMethod = std::strcmp(header->compress_method, LHA_COMPRESS_TYPE_DIR) == 0;
    entry.isLink = header->symlink_target != nullptr;
    entry.isDirectory = directoryMethod && !entry.isLink;
    if (header->raw_data_len <= dataStart_) {
        std::optional<LzhMember> ours = readLzhMemberAt(fd_.get(), size_, dataStart_ - header->raw_data_len, stream_->held(), stream_->bufferAt);
        if (ours && !ours->isDirectory() && ours->originalSize != header->length) entry.sizeMisread = true;
        // liblhasa lower-cases the all-capital names of DOS archives; a host
        // program in the archive opens its files by the names it stored, so
        // the member keeps the case it was stored with.
        if (ours && equalsIgnoringCase(ours->fileName, entry.fileName)) entry.fileName = ours->fileName;
        // The same for the folders: DATA\LEVEL.DAT stays DATA, not data.
        std::string_view path = entry.directory;
        const bool slashed = !path.empty() && path.back() == '/';
        if (slashed) path.remove_suffix(1);
        if (ours && !ours->directory.empty() && equalsIgnoringCase(ours->directory, path)) {
            entry.directory = ours->directory + (slashed ? "/" : "");
        }
        // liblhasa takes every '\' of a level 0 or 1 name for a separator,
        // also the second byte of a Shift-JIS character (0x95 0x5C), and
        // loses what it took for a folder when extended header 0x02 names
        // one: the member keeps its names as our own reading has them.
        if (ours && ours->backslashes == Backslashes::inName) {
            entry.directory = ours->directory;
            entry.fileName = ours->fileName;
            entry.backslashes = Backslashes::inName;
        }
    }
    if (LHA_FILE_HAVE_EXTRA(header, LHA_FILE_UNIX_PERMS)) {
        unsigned type = header->unix_perms & S_IFMT;
        if (type == S_IFLNK) entry.isLink = true;
        if (type == S_IFCHR || type == S_IFBLK || type == S_IFIFO || type == S_IFSOCK) entry.isDevice = true;
        entry.executable = (header->unix_perms & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    }
    return entry;
}

namespace {

// Passes on the decoded stream, all of it unless MacLHA wrapped the file in
// MacBinary: then the payload alone. The first bytes are held back until the
// MacBinary header is whole.
class MacBinaryFilter {
public:
    MacBinaryFilter(const LHAFileHeader& header, const LzhArchiveReader::Output& output)
        : header_(header), output_(output),
          macOs_(header.os_type == LHA_OS_TYPE_MACOS && header.length >= kMacBinaryHeaderBytes) {}

    ArchiveStatus take(std::span<const uint8_t> bytes) {
        if (macOs_ && decoded_ == 0) {
            const size_t want = kMacBinaryHeaderBytes - pending_.size();
            const size_t n = std::min(want, bytes.size());
            pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<long>(n));
            if (pending_.size() < kMacBinaryHeaderBytes) return {};
            macOs_ = false;
            auto payload = macBinaryPayloadSize(
                std::span<const uint8_t, kMacBinaryHeaderBytes>(pending_.data(), kMacBinaryHeaderBytes),
                boundedString(header_.filename), header_.length, header_.timestamp);
            if (payload) {
                skip_ = kMacBinaryHeaderBytes;
                keep_ = *payload;
            }
            std::vector<uint8_t> held = std::move(pending_);
            if (ArchiveStatus passed = pass(held); !passed.ok()) return passed;
            return pass(bytes.subspan(n));
        }
        return pass(bytes);
    }
    // At the end of the stream: what is still held back.
    ArchiveStatus finish() {
        if (pending_.empty()) return {};
        macOs_ = false;
        std::vector<uint8_t> held = std::move(pending_);
        return pass(held);
    }

private:
    // Passes on the part of [decoded, decoded + size) inside [skip, skip + keep).
    ArchiveStatus pass(std::span<const uint8_t> bytes) {
        const uint64_t from = std::max(decoded_, skip_);
        const uint64_t to = std::min(decoded_ + bytes.size(), keep_ == UINT64_MAX ? UINT64_MAX : skip_ + keep_);
        const uint64_t at = decoded_;
        decoded_ += bytes.size();
        if (to <= from) return {};
        return output_(bytes.subspan(static_cast<size_t>(from - at), static_cast<size_t>(to - from)));
    }

    const LHAFileHeader& header_;
    const LzhArchiveReader::Output& output_;
    bool macOs_;
    std::vector<uint8_t> pending_;
    uint64_t decoded_ = 0;
    uint64_t skip_ = 0;
    uint64_t keep_ = UINT64_MAX;
};

}  // namespace

ArchiveStatus LzhArchiveReader::decode(const Output& output) {
    // Made only when a member fails: most never do.
    auto damaged = [] { return archiveError("CRC error, member damaged"); };
    if (!unknownMethod_.empty()) return unknownMethod(unknownMethod_);
    LHAFileHeader* header = asHeader(header_);
    if (header == nullptr) return damaged();
    if (dataEnd_ > size_) return damaged();
    MacBinaryFilter filter(*header, output);
    // The common methods through our own decoder, the rare ones through liblhasa's.
    if (std::optional<int> historyBits = lh5FamilyHistoryBits(header->compress_method)) {
        if (!lh5_) lh5_ = std::make_unique<Lh5Decoder>();
        uint64_t next = dataStart_;
        const int fd = fd_.get();
        const uint64_t end = dataEnd_;
        bool refused = false;
        const Stream& stream = *stream_;
        Lh5Result decoded = lh5_->decode(
            *historyBits, header->length,
            [fd, &next, end, &stream](uint8_t* buffer, size_t size) -> long {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(end - next, size));
                if (want == 0) return 0;
                // A small member's data has mostly been read with its header.
                if (const size_t n = stream.copyHeld(next, buffer, want); n != 0) {
                    next += n;
                    return static_cast<long>(n);
                }
                for (;;) {
                    const ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(next));
                    if (got < 0 && errno == EINTR) continue;
                    if (got <= 0) return -1;  // the file is shorter than its headers say
                    next += static_cast<uint64_t>(got);
                    return static_cast<long>(got);
                }
            },
            [&filter, &refused](std::span<const uint8_t> bytes) {
                ArchiveStatus taken = filter.take(bytes);
                refused = !taken.ok();
                return taken;
            });
        if (refused) return decoded.error();
        if (!decoded.ok()) return damaged();
        if (ArchiveStatus finished = filter.finish(); !finished.ok()) return finished;
        if (decoded->length != header->length || decoded->crc != header->crc) return damaged();
        return {};
    }
    // Stored members are copied here: liblhasa would set up a decoder and
    // its buffers for each of them.
    if (std::strcmp(header->compress_method, kLzhMethodStored) == 0) {
        if (stored_.empty()) stored_.resize(kCompressedChunkBytes);
        const uint64_t length = std::min<uint64_t>(header->length, dataEnd_ - dataStart_);
        LhaCrc16 crc;
        for (uint64_t done = 0; done < length;) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(length - done, stored_.size()));
            std::span<uint8_t> bytes(stored_.data(), piece);
            if (readExactlyAt(fd_.get(), dataStart_ + done, bytes) != DosError::none) return damaged();
            crc.update(bytes);
            if (ArchiveStatus taken = filter.take(bytes); !taken.ok()) return taken;
            done += piece;
        }
        if (ArchiveStatus finished = filter.finish(); !finished.ok()) return finished;
        if (length != header->length || crc.value() != header->crc) return damaged();
        return {};
    }
    LHADecoderType* type = lha_decoder_for_name(header->compress_method);
    if (type == nullptr) return unknownMethod(std::string(header->compress_method, strnlen(header->compress_method, 5)));
    CompressedFeed feed{fd_.get(), dataStart_, dataEnd_};
    LHADecoder* decoder = lha_decoder_new(type, CompressedFeed::read, &feed, header->length);
    if (decoder == nullptr) return damaged();
    std::unique_ptr<LHADecoder, void (*)(LHADecoder*)> owner(decoder, lha_decoder_free);

    std::vector<uint8_t> buffer(kDecodeChunkBytes);
    for (;;) {
        const size_t got = lha_decoder_read(decoder, buffer.data(), buffer.size());
        if (got == 0) break;
        if (ArchiveStatus taken = filter.take(std::span<const uint8_t>(buffer.data(), got)); !taken.ok()) return taken;
    }
    if (ArchiveStatus finished = filter.finish(); !finished.ok()) return finished;
    if (feed.failed) return damaged();
    if (lha_decoder_get_length(decoder) != header->length || lha_decoder_get_crc(decoder) != header->crc) {
        return damaged();
    }
    return {};
}

ArchiveStatus LzhArchiveReader::canDecode() const {
    if (!unknownMethod_.empty()) return unknownMethod(unknownMethod_);
    const LHAFileHeader* header = asHeader(header_);
    if (header == nullptr) return {};
    const std::string method(header->compress_method, strnlen(header->compress_method, 5));
    if (!decodedHere(method)) return unknownMethod(method);
    return {};
}

ArchiveStatus LzhArchiveReader::damage() const {
    if (members_ == 0) {
        if (size_ == 0) return archiveError("empty file");
        uint8_t first = 0;
        if (size_ == 1 && readExactlyAt(fd_.get(), 0, {&first, 1}) == DosError::none && first == 0) {
            return {};  // an archive holding nothing but its end mark
        }
        return archiveError("no LHA header found");
    }
    if (dataEnd_ > size_) return archiveError("last member cut short");
    if (dataEnd_ == size_) return {};
    uint8_t mark = 0;
    if (readExactlyAt(fd_.get(), dataEnd_, {&mark, 1}) != DosError::none) return archiveError("unreadable");
    if (mark == 0) return {};
    return archiveError("damaged header at offset " + std::to_string(dataEnd_));
}

}  // namespace qlb
