// The LZH format's side of an add: the members of the archive as its
// headers list them, the new archive written member by member (the members
// kept copied byte for byte, the files packed with -lh5-) and read back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/archivers/codecs/lha_crc16.h"
#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/common/file_ranges.h"
#include "platform/archivers/lzh/lzh_archive_reader.h"
#include "platform/archivers/lzh/lzh_headers.h"
#include "platform/archivers/lzh/lzh_member_encoder.h"
#include "platform/archivers/lzh/lzh_members.h"
#include "platform/archivers/lzh/lzh_written_check.h"

namespace qlb {

namespace {

constexpr size_t kCopyChunkBytes = 1 << 20;
constexpr uint8_t kEndOfArchive = 0;

// What the new archive must read back as, member by member.
struct ExpectedMember {
    bool isFile = true;
    uint64_t length = 0;
    uint16_t crc = 0;
    std::optional<size_t> oldIndex;  // copied as stored from this member of the old archive
};

struct ExistingArchive {
    UniqueFd fd;
    LzhListing listing;
    bool exists = false;
};

std::vector<ExistingMember> describeMembers(const LzhListing& listing) {
    std::vector<ExistingMember> members;
    for (const LzhMember& m : listing.members) {
        members.push_back({m.storedPath(), !m.isDirectory(), m.isDirectory(), m.originalSize, m.crc, m.backslashes});
    }
    return members;
}

// The host's error of the last call.
ArchiveError lastError() { return archiveError(dosErrorFromErrno(errno)); }

// The level a written member gets: the one of the member it replaces, else
// the one the archive's last member uses; level 1 in a new archive, as LHA
// 2.x on DOS writes. Level 3 is read but not written; level 2 stands in.
int levelFor(const ExistingArchive& archive, std::optional<size_t> replaces) {
    const std::vector<LzhMember>& members = archive.listing.members;
    int level = kLzhDefaultLevel;
    if (replaces) {
        level = members[*replaces].level;
    } else if (!members.empty()) {
        level = members.back().level;
    }
    return level > 2 ? 2 : level;
}

class LzhUpdate final : public ArchiveUpdate {
public:
    // Takes the archive over.
    explicit LzhUpdate(ExistingArchive archive)
        : archive_(std::move(archive)), members_(describeMembers(archive_.listing)) {}

    bool exists() const override { return archive_.exists; }
    const std::vector<ExistingMember>& members() const override { return members_; }

    ArchiveStatus write(int out, int sourceDirFd, const std::vector<NewMember>& layout,
                        const ArchiverOutput& say) override {
        expected_.clear();
        const std::vector<LzhMember>& members = archive_.listing.members;
        FileRangeRun run(archive_.fd.get(), out);
        for (const NewMember& m : layout) {
            if (m.file == nullptr) {
                // Kept members keep their bytes exactly: header and data.
                const LzhMember& member = members[*m.oldIndex];
                if (ArchiveStatus copied = run.add(member.offset, member.end() - member.offset); !copied.ok()) {
                    return copied;
                }
                expected_.push_back({!member.isDirectory(), member.originalSize, member.crc, m.oldIndex});
                continue;
            }
            if (ArchiveStatus copied = run.flush(); !copied.ok()) return copied;
            // A replaced member keeps its name as it was stored.
            std::string directory;
            std::string fileName;
            if (m.oldIndex) {
                directory = members[*m.oldIndex].directory;
                fileName = members[*m.oldIndex].fileName;
            } else {
                const std::string& stored = m.file->storedPath;
                const size_t slash = stored.rfind('/');
                directory = slash == std::string::npos ? "" : stored.substr(0, slash);
                fileName = slash == std::string::npos ? stored : stored.substr(slash + 1);
            }
            ArchiveResult<std::string> packed =
                writeNew(out, sourceDirFd, *m.file, directory, fileName, levelFor(archive_, m.oldIndex));
            if (!packed.ok()) return packed.error();
            say((m.oldIndex ? "Updating: " : "Adding: ") + displayName(withDosSeparators(m.file->name)) + " (" +
                *packed + ")");
        }
        if (ArchiveStatus copied = run.flush(); !copied.ok()) return copied;
        uint8_t end = kEndOfArchive;
        return archiveStatus(writeAll(out, {&end, 1}));
    }

    // Every member where it should be and a clean end; a member copied
    // from the old archive must hold the old member's bytes exactly (header
    // and data, which says more than its CRC-16 would), a member written
    // anew is decoded and its CRC-16 checked.
    ArchiveStatus check(const std::string& path) override {
        ArchiveResult<std::unique_ptr<LzhArchiveReader>> opened = LzhArchiveReader::open(path);
        if (!opened.ok()) return opened.error();
        LzhArchiveReader& reader = **opened;
        const auto misread = [](size_t index) { return archiveError("member " + std::to_string(index) + " misread"); };
        size_t index = 0;
        while (std::optional<LzhEntry> entry = reader.next()) {
            if (index == expected_.size()) return archiveError("more members than written");
            const ExpectedMember& want = expected_[index++];
            if (entry->isDirectory || entry->isLink) {
                if (want.isFile && want.length != 0) return misread(index);
                continue;
            }
            if (entry->sizeMisread || entry->length != want.length || entry->crc != want.crc) return misread(index);
            if (want.oldIndex) continue;  // compared below
            ArchiveStatus decoded = reader.decode([](std::span<const uint8_t>) { return ArchiveStatus(); });
            if (!decoded.ok() && decoded.error().code == DosError::accessDenied) {
                return archiveError("cannot check " + displayName(entry->storedPath()) + " (method " +
                                    displayName(entry->method) + ")");
            }
            if (!decoded.ok()) return archiveError("CRC error in " + displayName(entry->storedPath()));
        }
        if (index != expected_.size()) return archiveError("members missing");
        if (ArchiveStatus ended = reader.damage(); !ended.ok()) return ended;
        std::vector<std::optional<size_t>> oldIndexes;
        for (const ExpectedMember& m : expected_) oldIndexes.push_back(m.oldIndex);
        return checkCopiedLzhMembers(path, oldIndexes, archive_.fd.get(), archive_.listing);
    }

private:
    // The member is packed straight from its file into `out` behind a
    // header written ahead and rewritten at the end with the packed size
    // and the CRC, so that no file is ever held whole in memory. Returns
    // the method it was stored with.
    ArchiveResult<std::string> writeNew(int out, int sourceDirFd, const PlannedSource& source,
                                        const std::string& directory, const std::string& fileName, int level) {
        const std::string shown = displayName(withDosSeparators(source.name));
        const ArchiveError changed = archiveError(shown + " changed while being packed");
        ArchiveResult<SourceFile> file = reopenPlannedSource(sourceDirFd, source);
        if (!file.ok()) {
            if (file.error().code == DosError::accessDenied) return changed;
            return ArchiveError{file.error().code, shown + ": " + file.error().text()};
        }
        LzhHeaderFields fields;
        fields.directory = directory;
        fields.fileName = fileName;
        fields.method = kLzhMethodLh5;
        // The packed data is never larger than the original: the header's
        // layout is the final one.
        fields.compressedSize = source.size_bytes;
        fields.originalSize = source.size_bytes;
        fields.mtime = source.mtime;
        fields.level = level;
        ArchiveResult<std::vector<uint8_t>> built = buildLzhHeader(fields);
        if (!built.ok() && level < 2) {
            fields.level = 2;  // a name too long for a level 0 or 1 header
            built = buildLzhHeader(fields);
        }
        if (!built.ok()) return ArchiveError{built.error().code, shown + ": " + built.error().text()};
        const std::vector<uint8_t>& header = *built;
        const off_t headerAt = ::lseek(out, 0, SEEK_CUR);
        if (headerAt < 0) return lastError();
        if (DosError e = writeAll(out, header); e != DosError::none) return archiveError(e);
        const off_t dataAt = headerAt + static_cast<off_t>(header.size());

        const int in = file->fd.get();
        DosError writeError = DosError::none;
        ArchiveResult<LzhStreamedMember> packed =
            encodeLzhMemberFrom(in, source.size_bytes, [out, &writeError](std::span<const uint8_t> bytes) {
                writeError = writeAll(out, bytes);
                return archiveStatus(writeError);
            });
        if (!packed.ok()) {
            if (writeError != DosError::none) return archiveError(writeError);
            if (packed.error().code == DosError::accessDenied) return changed;
            return ArchiveError{packed.error().code, shown + ": " + packed.error().text()};
        }
        fields.crc = packed->crc;
        fields.compressedSize = packed->packedSize_bytes;
        if (packed->storeInstead) {
            // Stored as it is: what was packed goes, the file is copied again.
            fields.method = kLzhMethodStored;
            fields.compressedSize = source.size_bytes;
            if (::ftruncate(out, dataAt) != 0 || ::lseek(out, dataAt, SEEK_SET) != dataAt) return lastError();
            if (ArchiveResult<bool> copied = copyStored(in, source.size_bytes, packed->crc, out); !copied.ok()) {
                return copied.error();
            } else if (!*copied) {
                return changed;
            }
        }
        ArchiveResult<std::vector<uint8_t>> final = buildLzhHeader(fields);
        if (!final.ok() || final->size() != header.size()) return archiveError(shown + ": the header changed its size");
        if (DosError e = writeAllAt(out, static_cast<uint64_t>(headerAt), *final); e != DosError::none) {
            return archiveError(e);
        }
        expected_.push_back({true, fields.originalSize, fields.crc, std::nullopt});
        return fields.method;
    }

    // Copies the file from its start to `out`; false when it no longer
    // holds the bytes its CRC was taken of.
    static ArchiveResult<bool> copyStored(int in, uint64_t size, uint16_t crc, int out) {
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(size, 1), kCopyChunkBytes)));
        LhaCrc16 check;
        uint64_t done = 0;
        while (done < size) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - done, buffer.size()));
            std::span<uint8_t> piece(buffer.data(), chunk);
            if (readExactlyAt(in, done, piece) != DosError::none) return false;
            check.update(piece);
            if (DosError e = writeAll(out, piece); e != DosError::none) return archiveError(e);
            done += chunk;
        }
        return check.value() == crc;
    }

    ExistingArchive archive_;
    std::vector<ExistingMember> members_;
    std::vector<ExpectedMember> expected_;
};

// Opens and walks an existing archive; the error says why it cannot be
// updated.
ArchiveResult<ExistingArchive> openExisting(const std::string& path) {
    ExistingArchive archive;
    // O_NONBLOCK: opening a FIFO of that name would wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) return lastError();
        return archive;
    }
    archive.fd = UniqueFd(fd);
    archive.exists = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return archiveError("not a plain file", DosError::accessDenied);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    archive.listing = listLzhMembers(fd, static_cast<uint64_t>(st.st_size));
    if (!archive.listing.walk.ok()) return archiveError("damaged (" + archive.listing.walk.error().text() + ")");
    // A self-extractor, say: rewriting it as an archive would lose it.
    if (archive.listing.members.empty() && st.st_size > 1) return archiveError("not an LHA archive");
    return archive;
}

}  // namespace

ArchiveResult<std::unique_ptr<ArchiveUpdate>> openLzhForUpdate(const std::string& path) {
    ArchiveResult<ExistingArchive> archive = openExisting(path);
    if (!archive.ok()) return archive.error();
    return std::unique_ptr<ArchiveUpdate>(std::make_unique<LzhUpdate>(std::move(*archive)));
}

}  // namespace qlb
