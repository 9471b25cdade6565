// lha a: the named files are added to the archive, replacing members of the
// same name and keeping the others byte for byte; a missing archive is made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/archivers/common/archive_add_plan.h"
#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_paths.h"
#include "platform/archivers/common/archive_replacement.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/common/file_ranges.h"
#include "platform/archivers/codecs/lha_crc16.h"
#include "platform/archivers/lzh/lzh_archive_reader.h"
#include "platform/archivers/lzh/lzh_headers.h"
#include "platform/archivers/lzh/lzh_member_encoder.h"
#include "platform/archivers/lzh/lzh_written_check.h"

namespace qlb {

namespace {

constexpr uint64_t kLargestMember_bytes = 0xFFFFFFFFu;  // 32-bit size fields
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

// The level a written member gets: the one of the member it replaces, else
// the one the archive's last member uses; level 1 in a new archive, as LHA
// 2.x on DOS writes. Level 3 is read but not written; level 2 stands in.
int levelFor(const ExistingArchive& archive, const PlannedSource& source) {
    const std::vector<LzhMember>& members = archive.listing.members;
    int level = kLzhDefaultLevel;
    if (source.replaces) {
        level = members[*source.replaces].level;
    } else if (!members.empty()) {
        level = members.back().level;
    }
    return level > 2 ? 2 : level;
}

class LhaUpdate {
public:
    LhaUpdate(int sourceDirFd, const ArchiverOutput& say) : sourceDirFd_(sourceDirFd), say_(say) {}

    // Writes every member to `out`; returns the problem, empty on success.
    std::string write(int out, const ExistingArchive& archive, const AddPlan& plan) {
        const std::vector<LzhMember>& members = archive.listing.members;
        std::vector<const PlannedSource*> replacing(members.size(), nullptr);
        for (const PlannedSource& source : plan.sources) {
            if (source.replaces && !source.unchanged) replacing[*source.replaces] = &source;
        }
        FileRangeRun run(archive.fd.get(), out);
        for (size_t i = 0; i < members.size(); ++i) {
            const LzhMember& member = members[i];
            if (replacing[i] != nullptr) {
                if (ArchiveStatus copied = run.flush(); !copied.ok()) return copied.error().text();
                std::string problem = writeNew(out, *replacing[i], member.directory, member.fileName,
                                               levelFor(archive, *replacing[i]), "Updating: ");
                if (!problem.empty()) return problem;
                continue;
            }
            // Unchanged members keep their bytes exactly: header and data.
            if (ArchiveStatus copied = run.add(member.offset, member.end() - member.offset); !copied.ok()) {
                return copied.error().text();
            }
            expected_.push_back({!member.isDirectory(), member.originalSize, member.crc, i});
        }
        if (ArchiveStatus copied = run.flush(); !copied.ok()) return copied.error().text();
        for (const PlannedSource& source : plan.sources) {
            if (source.replaces) continue;
            size_t slash = source.storedPath.rfind('/');
            std::string directory = slash == std::string::npos ? "" : source.storedPath.substr(0, slash);
            std::string fileName = slash == std::string::npos ? source.storedPath : source.storedPath.substr(slash + 1);
            std::string problem = writeNew(out, source, directory, fileName, levelFor(archive, source), "Adding: ");
            if (!problem.empty()) return problem;
        }
        uint8_t end = kEndOfArchive;
        if (DosError e = writeAll(out, {&end, 1}); e != DosError::none) return describeDosError(e);
        return {};
    }

    // Reads the written archive back whole: every member where it should be
    // and a clean end; a member copied from the old archive must hold the
    // old member's bytes exactly (header and data, which says more than its
    // CRC-16 would), a member written anew is decoded and its CRC-16 checked.
    std::string verify(const std::string& path, const ExistingArchive& old) const {
        ArchiveResult<std::unique_ptr<LzhArchiveReader>> opened = LzhArchiveReader::open(path);
        if (!opened.ok()) return opened.error().text();
        LzhArchiveReader& reader = **opened;
        size_t index = 0;
        while (std::optional<LzhEntry> entry = reader.next()) {
            if (index == expected_.size()) return "more members than written";
            const ExpectedMember& want = expected_[index++];
            if (entry->isDirectory || entry->isLink) {
                if (want.isFile && want.length != 0) return "member " + std::to_string(index) + " misread";
                continue;
            }
            if (entry->sizeMisread || entry->length != want.length || entry->crc != want.crc) {
                return "member " + std::to_string(index) + " misread";
            }
            if (want.oldIndex) continue;  // compared below
            ArchiveStatus decoded = reader.decode([](std::span<const uint8_t>) { return ArchiveStatus(); });
            if (!decoded.ok() && decoded.error().code == DosError::accessDenied) {
                return "cannot check " + displayName(entry->storedPath()) + " (method " +
                       displayName(entry->method) + ")";
            }
            if (!decoded.ok()) return "CRC error in " + displayName(entry->storedPath());
        }
        if (index != expected_.size()) return "members missing";
        if (ArchiveStatus ended = reader.damage(); !ended.ok()) return ended.error().text();
        std::vector<std::optional<size_t>> oldIndexes;
        for (const ExpectedMember& m : expected_) oldIndexes.push_back(m.oldIndex);
        if (ArchiveStatus copied = checkCopiedLzhMembers(path, oldIndexes, old.fd.get(), old.listing); !copied.ok()) {
            return copied.error().text();
        }
        return {};
    }

private:
    // The member is packed straight from its file into `out` behind a
    // header written ahead and rewritten at the end with the packed size
    // and the CRC, so that no file is ever held whole in memory.
    std::string writeNew(int out, const PlannedSource& source, const std::string& directory,
                         const std::string& fileName, int level, const char* verb) {
        std::string shown = displayName(withDosSeparators(source.name));
        const std::string changed = shown + " changed while being packed";
        ArchiveResult<SourceFile> file = reopenPlannedSource(sourceDirFd_, source);
        if (!file.ok()) {
            return file.error().code == DosError::accessDenied ? changed : shown + ": " + file.error().text();
        }
        LzhHeaderFields fields;
        fields.directory = directory;
        fields.fileName = fileName;
        fields.method = "-lh5-";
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
        if (!built.ok()) return shown + ": " + built.error().text();
        const std::vector<uint8_t>& header = *built;
        const off_t headerAt = ::lseek(out, 0, SEEK_CUR);
        if (headerAt < 0) return describeDosError(dosErrorFromErrno(errno));
        if (DosError e = writeAll(out, header); e != DosError::none) return describeDosError(e);
        const off_t dataAt = headerAt + static_cast<off_t>(header.size());

        const int in = file->fd.get();
        DosError writeError = DosError::none;
        ArchiveResult<LzhStreamedMember> packed =
            encodeLzhMemberFrom(in, source.size_bytes, [out, &writeError](std::span<const uint8_t> bytes) {
                writeError = writeAll(out, bytes);
                return archiveStatus(writeError);
            });
        if (!packed.ok()) {
            if (writeError != DosError::none) return describeDosError(writeError);
            if (packed.error().code == DosError::accessDenied) return changed;
            return shown + ": " + packed.error().text();
        }
        fields.crc = packed->crc;
        fields.compressedSize = packed->packedSize_bytes;
        if (packed->storeInstead) {
            // Stored as it is: what was packed goes, the file is copied again.
            fields.method = "-lh0-";
            fields.compressedSize = source.size_bytes;
            if (::ftruncate(out, dataAt) != 0 || ::lseek(out, dataAt, SEEK_SET) != dataAt) {
                return describeDosError(dosErrorFromErrno(errno));
            }
            if (std::string problem = copyStored(in, source.size_bytes, packed->crc, out); !problem.empty()) {
                return problem == "changed" ? changed : problem;
            }
        }
        ArchiveResult<std::vector<uint8_t>> final = buildLzhHeader(fields);
        if (!final.ok() || final->size() != header.size()) return shown + ": the header changed its size";
        if (DosError e = writeAllAt(out, static_cast<uint64_t>(headerAt), *final); e != DosError::none) {
            return describeDosError(e);
        }
        expected_.push_back({true, fields.originalSize, fields.crc, std::nullopt});
        say_(verb + shown + " (" + fields.method + ")");
        return {};
    }

    // Copies the file from its start to `out`; "changed" when it no longer
    // holds the bytes its CRC was taken of.
    static std::string copyStored(int in, uint64_t size, uint16_t crc, int out) {
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(size, 1), kCopyChunkBytes)));
        LhaCrc16 check;
        uint64_t done = 0;
        while (done < size) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - done, buffer.size()));
            std::span<uint8_t> piece(buffer.data(), chunk);
            if (readExactlyAt(in, done, piece) != DosError::none) return "changed";
            check.update(piece);
            if (DosError e = writeAll(out, piece); e != DosError::none) return describeDosError(e);
            done += chunk;
        }
        return check.value() == crc ? std::string() : "changed";
    }

    int sourceDirFd_;
    const ArchiverOutput& say_;
    std::vector<ExpectedMember> expected_;
};

// Opens and walks an existing archive; `failure` says why it cannot be updated.
ExistingArchive openExisting(const std::string& path, std::string& failure) {
    ExistingArchive archive;
    // O_NONBLOCK: opening a FIFO of that name would wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) failure = describeDosError(dosErrorFromErrno(errno));
        return archive;
    }
    archive.fd = UniqueFd(fd);
    archive.exists = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        failure = "not a plain file";
        return archive;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    archive.listing = listLzhMembers(fd, static_cast<uint64_t>(st.st_size));
    if (!archive.listing.walk.ok()) {
        failure = "damaged (" + archive.listing.walk.error().text() + ")";
    } else if (archive.listing.members.empty() && st.st_size > 1) {
        // A self-extractor, say: rewriting it as an archive would lose it.
        failure = "not an LHA archive";
    }
    return archive;
}

std::vector<ExistingMember> describeMembers(const LzhListing& listing) {
    std::vector<ExistingMember> members;
    for (const LzhMember& m : listing.members) {
        members.push_back({m.storedPath(), !m.isDirectory(), m.isDirectory(), m.originalSize, m.crc});
    }
    return members;
}

}  // namespace

int lhaAdd(const std::string& archivePath, const std::string& sourceDir,
           const std::vector<std::string>& fileNames, const ArchiverOutput& say, HeldFiles* held) {
    std::string path = archiveWithDefaultExtension(archivePath, ".lzh");
    std::string shown = displayName(baseName(path));
    ArchiveResult<UniqueFd> sourceDirFd = openDirectory(sourceDir);
    if (!sourceDirFd.ok()) {
        say("LHA: cannot read the files to add - " + sourceDirFd.error().text());
        return 1;
    }
    std::string failure;
    ExistingArchive archive = openExisting(path, failure);
    if (!failure.empty()) {
        say("LHA: " + shown + " cannot be updated: " + failure);
        return 1;
    }
    const MemberChecksum crc16 = [](uint32_t running, std::span<const uint8_t> bytes) -> uint32_t {
        LhaCrc16 crc(static_cast<uint16_t>(running));
        crc.update(bytes);
        return crc.value();
    };
    AddPlan plan = planAdd(sourceDirFd->get(), fileNames, describeMembers(archive.listing), crc16,
                           kLargestMember_bytes, identityOf(path), say);
    if (!plan.failure.empty()) {
        say("LHA: " + plan.failure + "; " + shown + " not changed");
        return 1;
    }
    if (!plan.anythingToWrite()) {
        if (!archive.exists) {
            // Nothing to pack is no failure: there is simply no archive yet.
            say("LHA: no files to add, " + shown + " not created");
            holdPlannedSources(held, sourceDir, plan);
            return 0;
        }
        say("LHA: " + shown + " is up to date");
        holdPlannedSources(held, sourceDir, plan);
        return 0;
    }
    ArchiveReplacement::Began replacement = ArchiveReplacement::begin(path);
    if (!replacement.replacement) {
        say("LHA: " + replacement.problem);
        return 1;
    }
    ArchiveReplacement& temp = *replacement.replacement;
    LhaUpdate update(sourceDirFd->get(), say);
    std::string problem = update.write(temp.fd(), archive, plan);
    if (problem.empty()) {
        DosError e = temp.finishWriting();
        if (e != DosError::none) problem = describeDosError(e);
    }
    if (!problem.empty()) {
        say("LHA: cannot write " + shown + " - " + problem + "; the archive is unchanged");
        return 1;
    }
    problem = update.verify(temp.tempPath(), archive);
    if (!problem.empty()) {
        say("LHA: the new " + shown + " does not read back (" + problem + "); the archive is unchanged");
        return 1;
    }
    if (DosError e = temp.commit(); e != DosError::none) {
        say("LHA: " + commitFailure(temp, shown, e));
        return 1;
    }
    if (!temp.previousNotice().empty()) say("LHA: " + temp.previousNotice());
    holdPlannedSources(held, sourceDir, plan);
    return 0;
}

}  // namespace qlb
