// The add: one order for every format. The new archive is read back while
// it is still being written out (from the page cache), and only an archive
// that read back whole is synced and takes the old one's name.
#include <fcntl.h>

#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_paths.h"
#include "platform/archivers/common/archive_pipeline.h"
#include "platform/archivers/common/archive_replacement.h"
#include "platform/archivers/common/archive_safety.h"

namespace qlb {

std::vector<NewMember> newArchiveLayout(size_t oldMembers, const AddPlan& plan) {
    std::vector<NewMember> layout;
    layout.reserve(oldMembers + plan.sources.size());
    for (size_t i = 0; i < oldMembers; ++i) layout.push_back({i, nullptr});
    for (const PlannedSource& source : plan.sources) {
        if (source.unchanged) continue;
        if (source.replaces) {
            layout[*source.replaces].file = &source;
        } else {
            layout.push_back({std::nullopt, &source});
        }
    }
    return layout;
}

namespace {

// The error `inner` told as one sentence of the add, keeping its code.
ArchiveError told(const ArchiveError& inner, std::string sentence) { return {inner.code, std::move(sentence)}; }

}  // namespace

ArchiveResult<AddDone> addFiles(const ArchiveFormat& format, const std::string& archivePath,
                                const std::string& sourceDir, const std::vector<std::string>& fileNames,
                                const ArchiverOutput& say, HeldFiles* held) {
    const std::string path = archiveWithDefaultExtension(archivePath, format.defaultExtension);
    const std::string shown = displayName(baseName(path));
    ArchiveResult<UniqueFd> sourceDirFd = openDirectory(sourceDir);
    if (!sourceDirFd.ok()) {
        return told(sourceDirFd.error(), "cannot read the files to add - " + sourceDirFd.error().text());
    }
    ArchiveResult<std::unique_ptr<ArchiveUpdate>> opened = format.openForUpdate(path);
    if (!opened.ok()) return told(opened.error(), shown + " cannot be updated: " + opened.error().text());
    ArchiveUpdate& update = **opened;

    AddPlan plan = planAdd(sourceDirFd->get(), fileNames, update.members(), format.checksum,
                           format.largestMember_bytes, identityOf(path), say);
    if (!plan.failure.empty()) return archiveError(plan.failure + "; " + shown + " not changed");
    if (!plan.anythingToWrite()) {
        holdPlannedSources(held, sourceDir, plan);
        return AddDone{update.exists() ? AddOutcome::upToDate : AddOutcome::nothingToCreate, shown, {}};
    }

    ArchiveReplacement::Began began = ArchiveReplacement::begin(path);
    if (!began.replacement) return archiveError(began.problem, DosError::accessDenied);
    ArchiveReplacement& temp = *began.replacement;
    const auto cannotWrite = [&](const ArchiveError& e) {
        return told(e, "cannot write " + shown + " - " + e.text() + "; the archive is unchanged");
    };
    const std::vector<NewMember> layout = newArchiveLayout(update.members().size(), plan);
    if (ArchiveStatus written = update.write(temp.fd(), sourceDirFd->get(), layout, say); !written.ok()) {
        return cannotWrite(written.error());
    }
    // The disk starts writing the new archive while it is read back; the
    // sync after it then waits only for what is left.
    ::sync_file_range(temp.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (ArchiveStatus checked = update.check(temp.tempPath()); !checked.ok()) {
        return told(checked.error(), "the new " + shown + " does not read back (" + checked.error().text() +
                                         "); the archive is unchanged");
    }
    if (DosError e = temp.finishWriting(); e != DosError::none) return cannotWrite(archiveError(e));
    if (DosError e = temp.commit(); e != DosError::none) return archiveError(commitFailure(temp, shown, e), e);
    holdPlannedSources(held, sourceDir, plan);
    return AddDone{AddOutcome::written, shown, temp.previousNotice()};
}

}  // namespace qlb
