// The extraction: one order for every format. Each member's name is
// checked and placed below the target before anything is written, its
// file is made only once the format can decode it, and a file that does
// not decode whole is removed.
#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_paths.h"
#include "platform/archivers/common/archive_pipeline.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/common/member_target.h"

namespace qlb {

namespace {

// Takes one listed member at a time from its name to a finished file and reports one outcome for
// it. The folders and the record of extracted files are shared by all members of a run, so one
// object serves the whole archive.
class Extraction {
public:
    // Borrows all but `extracted`; `targetFd` stays open while this is used.
    Extraction(ArchiveReading& reading, std::string_view indent, int targetFd,
               std::optional<FileIdentity> archiveItself, ExtractedFiles extracted, const ArchiverOutput& say)
        : reading_(reading), indent_(indent), folders_(targetFd), archiveItself_(archiveItself),
          extracted_(std::move(extracted)), say_(say) {}

    MemberOutcome extract(const ListedMember& member) {
        std::string shown = displayName(member.storedPath);
        switch (member.kind) {
            // Passed over without a word, unlike links and devices, which get a warning.
            case MemberKind::ignored: return MemberOutcome::skipped;
            case MemberKind::link:
            case MemberKind::device:
                say_("Warning: " + shown + " is a " + (member.kind == MemberKind::link ? "link" : "device") +
                     ", skipped");
                return MemberOutcome::skipped;
            case MemberKind::file:
            case MemberKind::folder: break;
        }
        PlacedMember placed =
            placeMember(folders_, member.storedPath, member.kind == MemberKind::folder, shown, indent_, say_,
                        member.backslashes);
        // A set outcome means that placing has already settled the member, so no file is opened
        // for it.
        if (placed.done) return *placed.done;
        MemberOutcome outcome = extractFile(member, placed.path);
        // Also covers the failures in extractFile that come before a file is open, where no host
        // path has been recorded yet.
        if (outcome == MemberOutcome::failed || outcome == MemberOutcome::stopAll) {
            extracted_.failed(placed.path.joined());
        }
        return outcome;
    }

private:
    // The file member placed at `path`; recorded as written when it was.
    MemberOutcome extractFile(const ListedMember& member, const MemberPath& path) {
        const std::string shown = displayName(path.shown());
        const std::string line = std::string(indent_) + shown + ": ";
        // Asked before openMemberFile, so a member that cannot be decoded leaves no half-made file
        // to discard.
        if (ArchiveStatus decodable = reading_.canDecode(); !decodable.ok()) {
            say_(line + decodable.error().text());
            return MemberOutcome::failed;
        }
        MemberFile file = openMemberFile(folders_, path, shown, archiveItself_, indent_, say_);
        if (!file.file) return file.failure;
        CreatedMember& out = *file.file;
        // Kept outside the callback because the decoder's status alone does not tell a failed
        // write from damaged data.
        DosError writeError = DosError::none;
        ArchiveStatus decoded = reading_.decode([&](std::span<const uint8_t> bytes) {
            writeError = writeAll(out.fd.get(), bytes);
            return writeError;
        });
        if (decoded.ok() && writeError == DosError::none) {
            // Needs the descriptor still open, so the date is set after the last write and before
            // the close.
            const std::optional<FileStamp> stamp = dateMemberFile(out.fd.get(), member.mtime);
            // Closing can still report a write that failed late, so the member is announced and
            // recorded only after it succeeds.
            writeError = out.fd.close();
            if (writeError == DosError::none) {
                say_(std::string(indent_) + member.verb + ": " + shown);
                extracted_.written(file.hostPath, stamp);
                return MemberOutcome::extracted;
            }
        }
        file.discard();
        extracted_.failed(file.hostPath);
        // Tested before the decoder's status: after a failed close, decoded is a success and has
        // no error to read. Past this branch the decoding itself must have failed.
        if (writeError != DosError::none) {
            // The disk is full, or gone: the members after it would fail too.
            say_(line + "write error - " + describeDosError(writeError));
            return MemberOutcome::stopAll;
        }
        say_(line + decoded.error().text());
        return MemberOutcome::failed;
    }

    ArchiveReading& reading_;
    std::string_view indent_;
    MemberFolders folders_;
    std::optional<FileIdentity> archiveItself_;
    ExtractedFiles extracted_;
    const ArchiverOutput& say_;
};

}  // namespace

// Opens the target and the archive, then pulls members until the reader has no more. An error
// comes back only when one of the two cannot be opened or the archive's end is damaged; trouble
// with single members shows in the outcome.
ArchiveResult<ExtractOutcome> extractAll(const ArchiveFormat& format, const std::string& archivePath,
                                         const std::string& targetDir, const ArchiverOutput& say,
                                         const ArchiverOutput& archiverSays, HeldFiles* held) {
    const std::string path = archiveWithDefaultExtension(archivePath, format.defaultExtension);
    const std::string shown = displayName(baseName(path));
    ArchiveResult<UniqueFd> target = openDirectory(targetDir);
    if (!target.ok()) {
        return ArchiveError{target.error().code, "cannot extract into the target directory - " + target.error().text()};
    }
    ArchiveResult<std::unique_ptr<ArchiveReading>> opened = format.openForExtraction(path);
    if (!opened.ok()) return ArchiveError{opened.error().code, shown + ": " + opened.error().text()};
    ArchiveReading& reading = **opened;
    Extraction extraction(reading, format.memberIndent, target->get(), identityOf(path),
                          ExtractedFiles(held, targetDir), say);
    bool failed = false;
    for (;;) {
        // A member that cannot be listed does not end the run. The reader has to move past it by
        // itself, since the loop ends only on an empty result or stopAll.
        ArchiveResult<std::optional<ListedMember>> member = reading.next();
        if (!member.ok()) {
            archiverSays(member.error().text());
            failed = true;
            continue;
        }
        if (!member->has_value()) break;
        MemberOutcome outcome = extraction.extract(**member);
        if (outcome == MemberOutcome::failed) failed = true;
        // Leaves without calling end(), so after a write error the rest of the archive is not
        // examined.
        if (outcome == MemberOutcome::stopAll) return ExtractOutcome::stopped;
    }
    // Damage found here outranks failed members: the caller gets an error in place of an outcome.
    if (ArchiveStatus ended = reading.end(); !ended.ok()) {
        return ArchiveError{ended.error().code, shown + " is damaged (" + ended.error().text() + ")"};
    }
    // Skipped members do not count as failures: two extracted and one skipped link still give
    // whole.
    return failed ? ExtractOutcome::someFailed : ExtractOutcome::whole;
}

}  // namespace qlb
