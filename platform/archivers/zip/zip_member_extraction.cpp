// The ZIP format's side of an extraction: the members as libzip lists them,
// each decoded by its method (libzip's, libdeflate for Deflate members
// that fit in memory, zlib over the file's bytes for larger ones, the old
// and modern methods decoded here), its length and CRC-32 checked.
#include <libdeflate.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/zip/zip_member_decoding.h"
#include "platform/archivers/zip/zip_members.h"
#include "platform/archivers/zip/zip_support.h"

namespace qlb {

namespace {

constexpr size_t kInflateChunkBytes = 256 * 1024;
// Deflate members up to this size (and stored in no more) are inflated whole
// with libdeflate, faster than zlib's streaming inflate (bench/inflate_bench);
// larger ones are read from the file a piece at a time into zlib, so that
// memory stays bounded.
constexpr uint64_t kWholeMemberBytes = uint64_t{16} << 20;

struct DeflateDecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// A raw Deflate stream (no zlib header: the ZIP form) for one member.
struct RawInflater {
    z_stream stream{};
    bool ready = false;
    RawInflater() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~RawInflater() {
        if (ready) inflateEnd(&stream);
    }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;
};

class ZipReading final : public ArchiveReading {
public:
    // Takes the opened archive over.
    explicit ZipReading(OpenedZip opened)
        : opened_(std::move(opened)), archive_(opened_.archive.get()),
          directory_(opened_.directoryRead ? &opened_.directory : nullptr), archiveFd_(opened_.file.get()),
          decoder_(archive_, directory_), count_(zip_get_num_entries(archive_, 0)), buffer_(kInflateChunkBytes) {}

    ArchiveResult<std::optional<ListedMember>> next() override {
        in_.reset();
        storedAt_.reset();
        if (next_ >= count_) return std::optional<ListedMember>();
        index_ = static_cast<zip_uint64_t>(next_++);
        if (zip_stat_index(archive_, index_, 0, &st_) != 0 || (st_.valid & ZIP_STAT_NAME) == 0) {
            return archiveError("member " + std::to_string(index_ + 1) + " cannot be read");
        }
        ListedMember member;
        ZipStoredPath stored = zipStoredPath(archive_, index_);
        member.storedPath = std::move(stored.path);
        member.backslashes = stored.backslashes;
        switch (zipEntryKind(archive_, index_, st_)) {
            case ZipEntryKind::volumeLabel: member.kind = MemberKind::ignored; break;
            case ZipEntryKind::link: member.kind = MemberKind::link; break;
            case ZipEntryKind::device: member.kind = MemberKind::device; break;
            case ZipEntryKind::directory: member.kind = MemberKind::folder; break;
            case ZipEntryKind::file: member.kind = MemberKind::file; break;
        }
        if (st_.valid & ZIP_STAT_MTIME) member.mtime = st_.mtime;
        member.verb = zipMethodVerb(st_.comp_method);
        return std::optional<ListedMember>(std::move(member));
    }

    // Picks how the member is read, and opens it where libzip reads it.
    ArchiveStatus canDecode() override {
        const zip_stat_t& st = st_;
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            return archiveError("encrypted, not extracted");
        }
        // Members of methods libzip cannot decompress are decoded here from
        // their stored bytes.
        ours_ = isZipMethodDecodedHere(st.comp_method);
        if (!ours_ && !zip_compression_method_supported(st.comp_method, 0)) {
            return archiveError("cannot extract - " + zipMethodLabel(st.comp_method) + " members are not supported");
        }
        const bool deflate = !ours_ && st.comp_method == ZIP_CM_DEFLATE && (st.valid & ZIP_STAT_SIZE) &&
                             (st.valid & ZIP_STAT_CRC) && (st.valid & ZIP_STAT_COMP_SIZE);
        whole_ = deflate && st.size <= kWholeMemberBytes && st.comp_size <= kWholeMemberBytes;
        // The stored bytes are read from the file here where the directory
        // read here finds them: libzip's open of a member costs a seek and
        // a read of its local header more.
        storedAt_ = deflate ? storedDataAt(index_, st) : std::nullopt;
        if (!ours_ && !storedAt_) {
            in_.reset(zip_fopen_index(archive_, index_, whole_ ? ZIP_FL_COMPRESSED : 0));
            if (!in_) return archiveError(zip_strerror(archive_));
        }
        return {};
    }

    ArchiveStatus decode(const MemberOutput& output) override {
        return ours_       ? decodeOut(output)
               : whole_    ? inflateWholeOut(output)
               : storedAt_ ? inflateStreamOut(*storedAt_, output)
                           : copyOut(output);
    }

    ArchiveStatus end() override { return {}; }

private:
    struct ZipFileClose {
        void operator()(zip_file_t* file) const { zip_fclose(file); }
    };

    ArchiveStatus copyOut(const MemberOutput& output) {
        zip_file_t* in = in_.get();
        const zip_stat_t& st = st_;
        uint64_t total = 0;
        for (;;) {
            zip_int64_t got = zip_fread(in, buffer_.data(), buffer_.size());
            if (got < 0) {
                // libzip checks the CRC-32 as the end of the data is read.
                return archiveError(std::string(zip_file_strerror(in)) + ", member damaged");
            }
            if (got == 0) break;
            total += static_cast<uint64_t>(got);
            DosError e = output({buffer_.data(), static_cast<size_t>(got)});
            if (e != DosError::none) return archiveError(e);
        }
        if ((st.valid & ZIP_STAT_SIZE) && total != st.size) {
            return archiveError("length error, member damaged");
        }
        return {};
    }

    // Inflates a Deflate member read raw, at most its recorded size, and
    // checks its length and CRC-32. The buffers serve every member.
    ArchiveStatus inflateWholeOut(const MemberOutput& output) {
        zip_file_t* in = in_.get();
        const zip_stat_t& st = st_;
        if (!inflater_) inflater_.reset(libdeflate_alloc_decompressor());
        if (!inflater_) {
            return archiveError("out of memory");
        }
        // The recorded compressed size bounds the read; libzip stops at it.
        compressed_.resize(static_cast<size_t>(st.comp_size) + 1);
        size_t have = 0;
        if (storedAt_) {
            if (readExactlyAt(archiveFd_, *storedAt_, {compressed_.data(), static_cast<size_t>(st.comp_size)}) !=
                DosError::none) {
                return archiveError("read error, member damaged");
            }
            have = static_cast<size_t>(st.comp_size);
        }
        for (; in != nullptr;) {
            const zip_int64_t got = zip_fread(in, compressed_.data() + have, compressed_.size() - have);
            if (got < 0) {
                return archiveError(std::string(zip_file_strerror(in)) + ", member damaged");
            }
            if (got == 0) break;
            have += static_cast<size_t>(got);
            if (have == compressed_.size()) break;
        }
        if (have != st.comp_size) {
            return archiveError("length error, member damaged");
        }
        inflated_.resize(static_cast<size_t>(st.size));
        size_t produced = 0;
        const libdeflate_result result = libdeflate_deflate_decompress(
            inflater_.get(), compressed_.data(), have, inflated_.data(), inflated_.size(), &produced);
        if (result == LIBDEFLATE_BAD_DATA) {
            return archiveError("data error, member damaged");
        }
        if (result != LIBDEFLATE_SUCCESS || produced != st.size) {
            return archiveError("length error, member damaged");
        }
        if (libdeflate_crc32(0, inflated_.data(), produced) != st.crc) {
            return archiveError("CRC error, member damaged");
        }
        if (DosError e = output({inflated_.data(), produced}); e != DosError::none) return archiveError(e);
        return {};
    }

    // Where member `index`'s stored bytes start in the archive's file, when
    // the directory read here is the one libzip read; nullopt otherwise
    // (then libzip reads the member).
    std::optional<uint64_t> storedDataAt(zip_uint64_t index, const zip_stat_t& st) const {
        if (directory_ == nullptr || archiveFd_ < 0 || index >= directory_->entries.size()) return std::nullopt;
        const ZipCentralEntry& entry = directory_->entries[index];
        if (entry.method != st.comp_method || entry.crc != st.crc || entry.packedSize_bytes != st.comp_size ||
            entry.originalSize_bytes != st.size || (entry.flags & kZipFlagEncrypted) != 0) {
            return std::nullopt;
        }
        return zipMemberDataAt(archiveFd_, *directory_, entry);
    }

    // Inflates a Deflate member too large to hold whole: its stored bytes
    // read from `dataAt` in large pieces, at most its recorded compressed
    // size, into zlib; no more than its recorded size is written, and its
    // length and CRC-32 are checked.
    ArchiveStatus inflateStreamOut(uint64_t dataAt, const MemberOutput& output) {
        const zip_stat_t& st = st_;
        RawInflater inflater;
        if (!inflater.ready) {
            return archiveError("out of memory");
        }
        z_stream& z = inflater.stream;
        compressed_.resize(kInflateChunkBytes);
        uint64_t left = st.comp_size;  // stored bytes not yet read
        uint64_t produced = 0;
        uint32_t crc = 0;
        for (;;) {
            if (z.avail_in == 0) {
                if (left == 0) {
                    // The stored bytes end before the stream's last block.
                    return archiveError("data error, member damaged");
                }
                const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, compressed_.size()));
                if (readExactlyAt(archiveFd_, dataAt + (st.comp_size - left), {compressed_.data(), piece}) !=
                    DosError::none) {
                    return archiveError("read error, member damaged");
                }
                left -= piece;
                z.next_in = compressed_.data();
                z.avail_in = static_cast<uInt>(piece);
            }
            z.next_out = buffer_.data();
            z.avail_out = static_cast<uInt>(buffer_.size());
            const int status = ::inflate(&z, Z_NO_FLUSH);
            // With input and room for output, anything but progress is damage.
            if (status != Z_OK && status != Z_STREAM_END) {
                return archiveError("data error, member damaged");
            }
            const size_t got = buffer_.size() - z.avail_out;
            if (got > st.size - produced) {
                return archiveError("length error, member damaged");
            }
            if (got != 0) {
                crc = libdeflate_crc32(crc, buffer_.data(), got);
                produced += got;
                if (DosError e = output({buffer_.data(), got}); e != DosError::none) return archiveError(e);
            }
            if (status == Z_STREAM_END) break;
        }
        if (produced != st.size) {
            return archiveError("length error, member damaged");
        }
        if (crc != st.crc) {
            return archiveError("CRC error, member damaged");
        }
        return {};
    }

    ArchiveStatus decodeOut(const MemberOutput& output) {
        return decoder_.decode(index_, st_, [&output](std::span<const uint8_t> bytes) {
            return archiveStatus(output(bytes));
        });
    }

    OpenedZip opened_;
    zip_t* archive_;
    const ZipDirectory* directory_;
    int archiveFd_;
    ZipMemberDecoder decoder_;
    zip_int64_t count_;
    zip_int64_t next_ = 0;
    // The current member and how it is read.
    zip_uint64_t index_ = 0;
    zip_stat_t st_{};
    bool ours_ = false;
    bool whole_ = false;
    // Where the member's stored bytes start in the file, when they are read
    // here rather than through libzip.
    std::optional<uint64_t> storedAt_;
    std::unique_ptr<zip_file_t, ZipFileClose> in_;
    std::vector<uint8_t> buffer_;
    std::unique_ptr<libdeflate_decompressor, DeflateDecompressorFree> inflater_;
    std::vector<uint8_t> compressed_;
    std::vector<uint8_t> inflated_;
};

}  // namespace

ArchiveResult<std::unique_ptr<ArchiveReading>> openZipForExtraction(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return archiveError("not a plain file");
    ArchiveResult<OpenedZip> opened = openZipForReading(path);
    if (!opened.ok()) return opened.error();
    return std::unique_ptr<ArchiveReading>(std::make_unique<ZipReading>(std::move(*opened)));
}

}  // namespace qlb
