// pkunzip ARCHIVE TARGET: every member into the target directory, in the
// folders it was stored in (none for a flat archive), on libzip.
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/archivers/archive_add_plan.h"
#include "platform/archivers/archive_files.h"
#include "platform/archivers/archive_paths.h"
#include "platform/archivers/archive_safety.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/member_target.h"
#include "platform/archivers/zip_archive_view.h"
#include "platform/archivers/zip_member_decoding.h"
#include "platform/archivers/zip_support.h"

namespace qlb {

namespace {

constexpr size_t kInflateChunkBytes = 256 * 1024;
// Deflate members up to this size (and stored in no more) are inflated whole
// with libdeflate, faster than zlib's streaming inflate (bench/inflate_bench);
// larger ones stream through libzip, so that memory stays bounded.
constexpr uint64_t kWholeMemberBytes = uint64_t{16} << 20;

struct DeflateDecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

class ZipExtraction {
public:
    ZipExtraction(zip_t* archive, const ZipDirectory* directory, int targetFd,
                  std::optional<FileIdentity> archiveItself, const ArchiverOutput& say)
        : archive_(archive), decoder_(archive, directory), folders_(targetFd), archiveItself_(archiveItself),
          say_(say), buffer_(kInflateChunkBytes) {}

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
        shown = displayName(placed.path.shown());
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
        const bool whole = !ours && st.comp_method == ZIP_CM_DEFLATE && (st.valid & ZIP_STAT_SIZE) &&
                           (st.valid & ZIP_STAT_CRC) && (st.valid & ZIP_STAT_COMP_SIZE) && st.size <= kWholeMemberBytes &&
                           st.comp_size <= kWholeMemberBytes;
        if (!ours) {
            in.reset(zip_fopen_index(archive_, index, whole ? ZIP_FL_COMPRESSED : 0));
            if (!in) {
                say_("  " + shown + ": " + zip_strerror(archive_));
                return MemberOutcome::failed;
            }
        }
        MemberFile member = openMemberFile(folders_, placed.path, shown, archiveItself_, "  ", say_);
        if (!member.file) return member.failure;
        CreatedMember& out = *member.file;
        MemberOutcome outcome = ours    ? decodeOut(index, out, st, shown)
                                : whole ? inflateWholeOut(in.get(), out, st, shown)
                                        : copyOut(in.get(), out, st, shown);
        if (outcome != MemberOutcome::extracted) {
            member.discard();
            return outcome;
        }
        say_("  " + std::string(zipMethodVerb(st.comp_method)) + ": " + shown);
        return outcome;
    }

private:
    MemberOutcome copyOut(zip_file_t* in, CreatedMember& out, const zip_stat_t& st, const std::string& shown) {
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
        return finishFile(out, st, shown);
    }

    // Inflates a Deflate member read raw, at most its recorded size, and
    // checks its length and CRC-32. The buffers serve every member.
    MemberOutcome inflateWholeOut(zip_file_t* in, CreatedMember& out, const zip_stat_t& st, const std::string& shown) {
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
        return finishFile(out, st, shown);
    }

    MemberOutcome decodeOut(zip_uint64_t index, CreatedMember& out, const zip_stat_t& st, const std::string& shown) {
        const int fd = out.fd.get();
        ZipMemberDecoder::Read read = decoder_.decode(index, st, [fd](std::span<const uint8_t> bytes) {
            return writeAll(fd, bytes);
        });
        if (read.outputError != DosError::none) {
            say_("  " + shown + ": write error - " + describeDosError(read.outputError));
            return MemberOutcome::stopAll;
        }
        if (!read.ok()) {
            say_("  " + shown + ": " + read.problem);
            return MemberOutcome::failed;
        }
        return finishFile(out, st, shown);
    }

    // Gives the file the member's date and closes it.
    MemberOutcome finishFile(CreatedMember& out, const zip_stat_t& st, const std::string& shown) {
        if (st.valid & ZIP_STAT_MTIME) {
            struct timespec times[2] = {{st.mtime, 0}, {st.mtime, 0}};
            ::futimens(out.fd.get(), times);
        }
        if (DosError e = out.fd.close(); e != DosError::none) {
            say_("  " + shown + ": write error - " + describeDosError(e));
            return MemberOutcome::stopAll;
        }
        return MemberOutcome::extracted;
    }

    zip_t* archive_;
    ZipMemberDecoder decoder_;
    MemberFolders folders_;
    std::optional<FileIdentity> archiveItself_;
    const ArchiverOutput& say_;
    std::vector<uint8_t> buffer_;
    std::unique_ptr<libdeflate_decompressor, DeflateDecompressorFree> inflater_;
    std::vector<uint8_t> compressed_;
    std::vector<uint8_t> inflated_;
};

}  // namespace

int zipExtract(const std::string& archivePath, const std::string& targetDir,
               const ArchiverOutput& say) {
    std::string path = archiveWithDefaultExtension(archivePath, ".zip");
    std::string shown = displayName(baseName(path));
    DosResult<UniqueFd> target = openDirectory(targetDir);
    if (!target.ok()) {
        say("PKUNZIP: cannot extract into the target directory - " + describeDosError(target.error));
        return 1;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        say("PKUNZIP: " + shown + ": not a plain file");
        return 1;
    }
    OpenedZip opened = openZipForReading(path);
    if (!opened.archive) {
        say("PKUNZIP: " + shown + ": " + opened.problem);
        return 1;
    }
    zip_int64_t count = zip_get_num_entries(opened.archive.get(), 0);
    ZipExtraction extraction(opened.archive.get(), opened.directoryRead ? &opened.directory : nullptr, target.value.get(),
                             identityOf(path), say);
    bool failed = false;
    for (zip_int64_t i = 0; i < count; ++i) {
        MemberOutcome outcome = extraction.extract(static_cast<zip_uint64_t>(i));
        if (outcome == MemberOutcome::failed) failed = true;
        if (outcome == MemberOutcome::stopAll) return 1;
    }
    return failed ? 1 : 0;
}

}  // namespace qlb
