// pkunzip ARCHIVE TARGET: every member into the target directory, in the
// folders it was stored in (none for a flat archive), on libzip; large
// Deflate members are read from the file here.
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/archivers/common/archive_add_plan.h"
#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_paths.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/common/member_target.h"
#include "platform/archivers/zip/zip_archive_view.h"
#include "platform/archivers/zip/zip_member_decoding.h"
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

class ZipExtraction {
public:
    // Borrows `archive`, `directory` (null when only libzip could read it),
    // `archiveFd` (the archive's file, read with it) and `targetFd`.
    ZipExtraction(zip_t* archive, const ZipDirectory* directory, int archiveFd, int targetFd,
                  std::optional<FileIdentity> archiveItself, ExtractedFiles extracted, const ArchiverOutput& say)
        : archive_(archive), directory_(directory), archiveFd_(archiveFd), decoder_(archive, directory),
          folders_(targetFd), archiveItself_(archiveItself), extracted_(std::move(extracted)), say_(say),
          buffer_(kInflateChunkBytes) {}

    MemberOutcome extract(zip_uint64_t index) {
        zip_stat_t st;
        if (zip_stat_index(archive_, index, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) {
            say_("PKUNZIP: member " + std::to_string(index + 1) + " cannot be read");
            return MemberOutcome::failed;
        }
        std::string stored(st.name, strnlen(st.name, kMaxStoredNameBytes + 1));
        std::string shown = displayName(stored);
        ZipEntryKind kind = zipEntryKind(archive_, index, st.name);
        switch (kind) {
            case ZipEntryKind::volumeLabel: return MemberOutcome::skipped;
            case ZipEntryKind::link:
                say_("Warning: " + shown + " is a link, skipped");
                return MemberOutcome::skipped;
            case ZipEntryKind::device:
                say_("Warning: " + shown + " is a device, skipped");
                return MemberOutcome::skipped;
            case ZipEntryKind::directory: case ZipEntryKind::file: break;
        }
        PlacedMember placed = placeMember(folders_, stored, kind == ZipEntryKind::directory, shown, "  ", say_);
        if (placed.done) return *placed.done;
        MemberOutcome outcome = extractFile(index, st, placed.path);
        if (outcome == MemberOutcome::failed || outcome == MemberOutcome::stopAll) {
            extracted_.failed(placed.path.joined());
        }
        return outcome;
    }

private:
    // The file member `index`, placed at `path`; recorded as written when
    // it was.
    MemberOutcome extractFile(zip_uint64_t index, const zip_stat_t& st, const MemberPath& path) {
        std::string shown = displayName(path.shown());
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            say_("  " + shown + ": encrypted, not extracted");
            return MemberOutcome::failed;
        }
        // Members of methods libzip cannot decompress are decoded here from
        // their stored bytes.
        const bool ours = isZipMethodDecodedHere(st.comp_method);
        if (!ours && !zip_compression_method_supported(st.comp_method, 0)) {
            say_("  " + shown + ": cannot extract - " + zipMethodLabel(st.comp_method) +
                 " members are not supported");
            return MemberOutcome::failed;
        }
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(nullptr, zip_fclose);
        const bool deflate = !ours && st.comp_method == ZIP_CM_DEFLATE && (st.valid & ZIP_STAT_SIZE) &&
                             (st.valid & ZIP_STAT_CRC) && (st.valid & ZIP_STAT_COMP_SIZE);
        const bool whole = deflate && st.size <= kWholeMemberBytes && st.comp_size <= kWholeMemberBytes;
        const std::optional<uint64_t> streamAt = deflate && !whole ? storedDataAt(index, st) : std::nullopt;
        if (!ours && !streamAt) {
            in.reset(zip_fopen_index(archive_, index, whole ? ZIP_FL_COMPRESSED : 0));
            if (!in) {
                say_("  " + shown + ": " + zip_strerror(archive_));
                return MemberOutcome::failed;
            }
        }
        MemberFile member = openMemberFile(folders_, path, shown, archiveItself_, "  ", say_);
        if (!member.file) return member.failure;
        CreatedMember& out = *member.file;
        std::optional<FileStamp> stamp;
        MemberOutcome outcome = ours       ? decodeOut(index, out, st, shown, stamp)
                                : whole    ? inflateWholeOut(in.get(), out, st, shown, stamp)
                                : streamAt ? inflateStreamOut(*streamAt, out, st, shown, stamp)
                                           : copyOut(in.get(), out, st, shown, stamp);
        if (outcome != MemberOutcome::extracted) {
            member.discard();
            extracted_.failed(member.hostPath);
            return outcome;
        }
        say_("  " + std::string(zipMethodVerb(st.comp_method)) + ": " + shown);
        extracted_.written(member.hostPath, stamp);
        return outcome;
    }

    MemberOutcome copyOut(zip_file_t* in, CreatedMember& out, const zip_stat_t& st, const std::string& shown,
                          std::optional<FileStamp>& stamp) {
        uint64_t total = 0;
        for (;;) {
            zip_int64_t got = zip_fread(in, buffer_.data(), buffer_.size());
            if (got < 0) {
                // libzip checks the CRC-32 as the end of the data is read.
                say_("  " + shown + ": " + zip_file_strerror(in) + ", member damaged");
                return MemberOutcome::failed;
            }
            if (got == 0) break;
            total += static_cast<uint64_t>(got);
            DosError e = writeAll(out.fd.get(), {buffer_.data(), static_cast<size_t>(got)});
            if (e != DosError::none) {
                say_("  " + shown + ": write error - " + describeDosError(e));
                return MemberOutcome::stopAll;
            }
        }
        if ((st.valid & ZIP_STAT_SIZE) && total != st.size) {
            say_("  " + shown + ": length error, member damaged");
            return MemberOutcome::failed;
        }
        return finishFile(out, st, shown, stamp);
    }

    // Inflates a Deflate member read raw, at most its recorded size, and
    // checks its length and CRC-32. The buffers serve every member.
    MemberOutcome inflateWholeOut(zip_file_t* in, CreatedMember& out, const zip_stat_t& st, const std::string& shown,
                                  std::optional<FileStamp>& stamp) {
        if (!inflater_) inflater_.reset(libdeflate_alloc_decompressor());
        if (!inflater_) {
            say_("  " + shown + ": out of memory");
            return MemberOutcome::failed;
        }
        // The recorded compressed size bounds the read; libzip stops at it.
        compressed_.resize(static_cast<size_t>(st.comp_size) + 1);
        size_t have = 0;
        for (;;) {
            const zip_int64_t got = zip_fread(in, compressed_.data() + have, compressed_.size() - have);
            if (got < 0) {
                say_("  " + shown + ": " + zip_file_strerror(in) + ", member damaged");
                return MemberOutcome::failed;
            }
            if (got == 0) break;
            have += static_cast<size_t>(got);
            if (have == compressed_.size()) break;
        }
        if (have != st.comp_size) {
            say_("  " + shown + ": length error, member damaged");
            return MemberOutcome::failed;
        }
        inflated_.resize(static_cast<size_t>(st.size));
        size_t produced = 0;
        const libdeflate_result result = libdeflate_deflate_decompress(
            inflater_.get(), compressed_.data(), have, inflated_.data(), inflated_.size(), &produced);
        if (result == LIBDEFLATE_BAD_DATA) {
            say_("  " + shown + ": data error, member damaged");
            return MemberOutcome::failed;
        }
        if (result != LIBDEFLATE_SUCCESS || produced != st.size) {
            say_("  " + shown + ": length error, member damaged");
            return MemberOutcome::failed;
        }
        if (libdeflate_crc32(0, inflated_.data(), produced) != st.crc) {
            say_("  " + shown + ": CRC error, member damaged");
            return MemberOutcome::failed;
        }
        if (DosError e = writeAll(out.fd.get(), {inflated_.data(), produced}); e != DosError::none) {
            say_("  " + shown + ": write error - " + describeDosError(e));
            return MemberOutcome::stopAll;
        }
        return finishFile(out, st, shown, stamp);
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
    MemberOutcome inflateStreamOut(uint64_t dataAt, CreatedMember& out, const zip_stat_t& st, const std::string& shown,
                                   std::optional<FileStamp>& stamp) {
        RawInflater inflater;
        if (!inflater.ready) {
            say_("  " + shown + ": out of memory");
            return MemberOutcome::failed;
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
                    say_("  " + shown + ": data error, member damaged");
                    return MemberOutcome::failed;
                }
                const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, compressed_.size()));
                if (readExactlyAt(archiveFd_, dataAt + (st.comp_size - left), {compressed_.data(), piece}) !=
                    DosError::none) {
                    say_("  " + shown + ": read error, member damaged");
                    return MemberOutcome::failed;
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
                say_("  " + shown + ": data error, member damaged");
                return MemberOutcome::failed;
            }
            const size_t got = buffer_.size() - z.avail_out;
            if (got > st.size - produced) {
                say_("  " + shown + ": length error, member damaged");
                return MemberOutcome::failed;
            }
            if (got != 0) {
                crc = libdeflate_crc32(crc, buffer_.data(), got);
                produced += got;
                if (DosError e = writeAll(out.fd.get(), {buffer_.data(), got}); e != DosError::none) {
                    say_("  " + shown + ": write error - " + describeDosError(e));
                    return MemberOutcome::stopAll;
                }
            }
            if (status == Z_STREAM_END) break;
        }
        if (produced != st.size) {
            say_("  " + shown + ": length error, member damaged");
            return MemberOutcome::failed;
        }
        if (crc != st.crc) {
            say_("  " + shown + ": CRC error, member damaged");
            return MemberOutcome::failed;
        }
        return finishFile(out, st, shown, stamp);
    }

    MemberOutcome decodeOut(zip_uint64_t index, CreatedMember& out, const zip_stat_t& st, const std::string& shown,
                            std::optional<FileStamp>& stamp) {
        const int fd = out.fd.get();
        DosError writeError = DosError::none;
        ArchiveStatus read = decoder_.decode(index, st, [fd, &writeError](std::span<const uint8_t> bytes) {
            writeError = writeAll(fd, bytes);
            return archiveStatus(writeError);
        });
        if (writeError != DosError::none) {
            say_("  " + shown + ": write error - " + describeDosError(writeError));
            return MemberOutcome::stopAll;
        }
        if (!read.ok()) {
            say_("  " + shown + ": " + read.error().text());
            return MemberOutcome::failed;
        }
        return finishFile(out, st, shown, stamp);
    }

    // Gives the file the member's date and closes it; `stamp` is the file
    // as it was then.
    MemberOutcome finishFile(CreatedMember& out, const zip_stat_t& st, const std::string& shown,
                             std::optional<FileStamp>& stamp) {
        std::optional<time_t> mtime;
        if (st.valid & ZIP_STAT_MTIME) mtime = st.mtime;
        stamp = dateMemberFile(out.fd.get(), mtime);
        if (DosError e = out.fd.close(); e != DosError::none) {
            say_("  " + shown + ": write error - " + describeDosError(e));
            return MemberOutcome::stopAll;
        }
        return MemberOutcome::extracted;
    }

    zip_t* archive_;
    const ZipDirectory* directory_;
    int archiveFd_;
    ZipMemberDecoder decoder_;
    MemberFolders folders_;
    std::optional<FileIdentity> archiveItself_;
    ExtractedFiles extracted_;
    const ArchiverOutput& say_;
    std::vector<uint8_t> buffer_;
    std::unique_ptr<libdeflate_decompressor, DeflateDecompressorFree> inflater_;
    std::vector<uint8_t> compressed_;
    std::vector<uint8_t> inflated_;
};

}  // namespace

int zipExtract(const std::string& archivePath, const std::string& targetDir,
               const ArchiverOutput& say, HeldFiles* held) {
    std::string path = archiveWithDefaultExtension(archivePath, ".zip");
    std::string shown = displayName(baseName(path));
    ArchiveResult<UniqueFd> target = openDirectory(targetDir);
    if (!target.ok()) {
        say("PKUNZIP: cannot extract into the target directory - " + target.error().text());
        return 1;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        say("PKUNZIP: " + shown + ": not a plain file");
        return 1;
    }
    ArchiveResult<OpenedZip> reading = openZipForReading(path);
    if (!reading.ok()) {
        say("PKUNZIP: " + shown + ": " + reading.error().text());
        return 1;
    }
    OpenedZip& opened = *reading;
    zip_int64_t count = zip_get_num_entries(opened.archive.get(), 0);
    ZipExtraction extraction(opened.archive.get(), opened.directoryRead ? &opened.directory : nullptr,
                             opened.file.get(), target->get(), identityOf(path), ExtractedFiles(held, targetDir),
                             say);
    bool failed = false;
    for (zip_int64_t i = 0; i < count; ++i) {
        MemberOutcome outcome = extraction.extract(static_cast<zip_uint64_t>(i));
        if (outcome == MemberOutcome::failed) failed = true;
        if (outcome == MemberOutcome::stopAll) return 1;
    }
    return failed ? 1 : 0;
}

}  // namespace qlb
