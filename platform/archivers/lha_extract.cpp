// lha e: every member into the target directory, in the folders it was
// stored in (none for a flat archive).
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/archivers/common/archive_add_plan.h"
#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_paths.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/common/member_target.h"
#include "platform/archivers/lzh/lzh_archive_reader.h"

namespace qlb {

namespace {

// Methods that only copy: LHA says "Extracting" for them, "Melting" otherwise.
bool isStoredMethod(const std::string& method) {
    return method == "-lh0-" || method == "-lz4-" || method == "-pm0-";
}

class LhaExtraction {
public:
    LhaExtraction(int targetFd, std::optional<FileIdentity> archiveItself, ExtractedFiles extracted,
                  const ArchiverOutput& say)
        : folders_(targetFd), archiveItself_(archiveItself), extracted_(std::move(extracted)), say_(say) {}

    MemberOutcome extract(LzhArchiveReader& reader, const LzhEntry& entry) {
        std::string shown = displayName(entry.storedPath());
        if (entry.isLink || entry.isDevice) {
            say_("Warning: " + shown + " is a " + (entry.isLink ? "link" : "device") + ", skipped");
            return MemberOutcome::skipped;
        }
        PlacedMember placed = placeMember(folders_, entry.storedPath(), entry.isDirectory, shown, "", say_);
        if (placed.done) return *placed.done;
        shown = displayName(placed.path.shown());
        if (entry.sizeMisread) {
            say_(shown + ": 4 GiB or larger, not extracted");
            extracted_.failed(placed.path.joined());
            return MemberOutcome::failed;
        }
        MemberFile member = openMemberFile(folders_, placed.path, shown, archiveItself_, "", say_);
        if (!member.file) {
            extracted_.failed(placed.path.joined());
            return member.failure;
        }
        CreatedMember& out = *member.file;
        DosError writeError = DosError::none;
        ArchiveStatus decoded = reader.decode([&](std::span<const uint8_t> bytes) {
            writeError = writeAll(out.fd.get(), bytes);
            return archiveStatus(writeError);
        });
        if (decoded.ok()) {
            std::optional<time_t> mtime;
            if (entry.timestamp != 0) mtime = static_cast<time_t>(entry.timestamp);
            const std::optional<FileStamp> stamp = dateMemberFile(out.fd.get(), mtime);
            writeError = out.fd.close();
            if (writeError == DosError::none) {
                say_((isStoredMethod(entry.method) ? "Extracting: " : "Melting: ") + shown);
                extracted_.written(member.hostPath, stamp);
                return MemberOutcome::extracted;
            }
        }
        member.discard();
        extracted_.failed(member.hostPath);
        if (writeError != DosError::none) {
            say_(shown + ": write error - " + describeDosError(writeError));
            return MemberOutcome::stopAll;
        }
        say_(shown + ": " + decoded.error().text());
        return MemberOutcome::failed;
    }

private:
    MemberFolders folders_;
    std::optional<FileIdentity> archiveItself_;
    ExtractedFiles extracted_;
    const ArchiverOutput& say_;
};

}  // namespace

int lhaExtract(const std::string& archivePath, const std::string& targetDir,
               const ArchiverOutput& say, HeldFiles* held) {
    std::string path = archiveWithDefaultExtension(archivePath, ".lzh");
    std::string shownArchive = displayName(baseName(path));
    ArchiveResult<UniqueFd> target = openDirectory(targetDir);
    if (!target.ok()) {
        say("LHA: cannot extract into the target directory - " + target.error().text());
        return 1;
    }
    ArchiveResult<std::unique_ptr<LzhArchiveReader>> opened = LzhArchiveReader::open(path);
    if (!opened.ok()) {
        say("LHA: " + shownArchive + ": " + opened.error().text());
        return 1;
    }
    LzhArchiveReader& reader = **opened;
    LhaExtraction extraction(target->get(), identityOf(path), ExtractedFiles(held, targetDir), say);
    bool failed = false;
    while (std::optional<LzhEntry> entry = reader.next()) {
        MemberOutcome outcome = extraction.extract(reader, *entry);
        if (outcome == MemberOutcome::failed) failed = true;
        if (outcome == MemberOutcome::stopAll) return 1;
    }
    if (ArchiveStatus ended = reader.damage(); !ended.ok()) {
        say("LHA: " + shownArchive + " is damaged (" + ended.error().text() + ")");
        return 1;
    }
    return failed ? 1 : 0;
}

}  // namespace qlb
