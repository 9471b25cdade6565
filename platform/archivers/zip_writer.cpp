// pkzip ARCHIVE FILES: the named files are added or replace members of the
// same name; the other members stay as they were stored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/archivers/common/archive_add_plan.h"
#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_paths.h"
#include "platform/archivers/common/archive_replacement.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/zip/zip_archive_view.h"
#include "platform/archivers/zip/zip_archive_writer.h"
#include "platform/archivers/zip/zip_support.h"
#include "platform/archivers/zip/zip_written_check.h"

namespace qlb {

namespace {

constexpr uint64_t kLargestMember_bytes = uint64_t{1} << 62;  // Zip64 past 4 GiB

std::vector<ExistingMember> describeMembers(zip_t* archive) {
    std::vector<ExistingMember> members;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        ExistingMember member;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_NAME)) {
            member.storedPath.assign(st.name, strnlen(st.name, kMaxStoredNameBytes + 1));
            ZipEntryKind kind = zipEntryKind(archive, static_cast<zip_uint64_t>(i), st.name);
            member.isFile = kind == ZipEntryKind::file;
            member.isFolder = kind == ZipEntryKind::directory;
            member.size_bytes = st.size;
            member.checksum = st.crc;
        } else {
            member.isFile = false;
        }
        members.push_back(std::move(member));
    }
    return members;
}

// What PKZIP says of the files it packs, in the order they were named.
void sayChanges(const AddPlan& plan, const ArchiverOutput& say) {
    for (const PlannedSource& source : plan.sources) {
        if (source.unchanged) continue;
        say((source.replaces ? "  Updating: " : "  Adding: ") + displayName(withDosSeparators(source.name)) + "  Deflating");
    }
}

// The new archive's members in order: the old ones where they were, each
// replaced by its file where the plan says so, then the files added.
struct NewLayout {
    std::vector<ZipNewMember> members;
    std::vector<ZipExpectedMember> expected;
};

NewLayout newLayout(const std::vector<ExistingMember>& members, const AddPlan& plan) {
    NewLayout layout;
    for (const ExistingMember& m : members) {
        const size_t i = layout.members.size();
        layout.members.push_back({i, nullptr});
        layout.expected.push_back({m.storedPath, m.size_bytes, m.checksum, i});
    }
    for (const PlannedSource& source : plan.sources) {
        if (source.unchanged) continue;
        if (source.replaces) {
            layout.members[*source.replaces].file = &source;
            ZipExpectedMember& entry = layout.expected[*source.replaces];
            entry = {entry.name, source.size_bytes, source.checksum, std::nullopt};
        } else {
            layout.members.push_back({std::nullopt, &source});
            layout.expected.push_back({source.storedPath, source.size_bytes, source.checksum, std::nullopt});
        }
    }
    return layout;
}

}  // namespace

int zipAdd(const std::string& archivePath, const std::string& sourceDir,
           const std::vector<std::string>& fileNames, const ArchiverOutput& say, HeldFiles* held) {
    std::string path = archiveWithDefaultExtension(archivePath, ".zip");
    std::string shown = displayName(baseName(path));
    ArchiveResult<UniqueFd> sourceDirFd = openDirectory(sourceDir);
    if (!sourceDirFd.ok()) {
        say("PKZIP: cannot read the files to add - " + sourceDirFd.error().text());
        return 1;
    }
    ArchiveResult<std::optional<mode_t>> oldMode = existingArchiveMode(path);
    if (!oldMode.ok()) {
        say("PKZIP: " + shown + " cannot be updated: " + oldMode.error().text());
        return 1;
    }
    bool exists = oldMode->has_value();
    std::vector<ExistingMember> members;
    OpenedZip old;
    if (exists) {
        ArchiveResult<OpenedZip> opened = openZipForReading(path);
        if (!opened.ok()) {
            say("PKZIP: " + shown + " cannot be updated: " + opened.error().text());
            return 1;
        }
        old = std::move(*opened);
        // Members are copied from where the directory read here finds them.
        if (!old.directoryRead) {
            say("PKZIP: " + shown + " cannot be updated: damaged (inconsistent)");
            return 1;
        }
        members = describeMembers(old.archive.get());
    }
    const MemberChecksum crc32 = [](uint32_t running, std::span<const uint8_t> bytes) -> uint32_t {
        return static_cast<uint32_t>(::crc32(running, bytes.data(), static_cast<uInt>(bytes.size())));
    };
    AddPlan plan = planAdd(sourceDirFd->get(), fileNames, members, crc32, kLargestMember_bytes,
                           identityOf(path), say);
    if (!plan.failure.empty()) {
        say("PKZIP: " + plan.failure + "; " + shown + " not changed");
        return 1;
    }
    if (!plan.anythingToWrite()) {
        if (!exists) {
            // Nothing to pack is no failure: there is simply no archive yet.
            say("PKZIP: Nothing to do! " + shown + " not created");
            holdPlannedSources(held, sourceDir, plan);
            return 0;
        }
        say("PKZIP: " + shown + " is up to date");
        holdPlannedSources(held, sourceDir, plan);
        return 0;
    }

    ArchiveReplacement::Began replacement = ArchiveReplacement::begin(path);
    if (!replacement.replacement) {
        say("PKZIP: " + replacement.problem);
        return 1;
    }
    ArchiveReplacement& temp = *replacement.replacement;
    std::optional<ZipOldArchive> from;
    UniqueFd oldFd;
    if (exists) {
        oldFd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!oldFd.valid()) {
            say("PKZIP: " + shown + " cannot be updated: " + describeDosError(dosErrorFromErrno(errno)));
            return 1;
        }
        from = ZipOldArchive{oldFd.get(), &old.directory};
    }
    sayChanges(plan, say);
    const NewLayout layout = newLayout(members, plan);
    if (ArchiveStatus written = writeZipArchive(temp.fd(), from, sourceDirFd->get(), layout.members);
        !written.ok()) {
        say("PKZIP: cannot write " + shown + " - " + written.error().text() + "; the archive is unchanged");
        return 1;
    }
    // The disk starts writing the new archive while it is read back (from
    // the page cache, before the flush as after it); the flush then waits
    // only for what is left. Both must succeed before it replaces the old.
    ::sync_file_range(temp.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
    std::optional<ZipCheckedAgainst> against;
    if (exists) against = ZipCheckedAgainst{path, &old.directory};
    if (ArchiveStatus checked = checkWrittenZip(temp.tempPath(), layout.expected, against); !checked.ok()) {
        say("PKZIP: the new " + shown + " does not read back (" + checked.error().text() +
            "); the archive is unchanged");
        return 1;
    }
    if (DosError e = temp.finishWriting(); e != DosError::none) {
        say("PKZIP: cannot write " + shown + " - " + describeDosError(e) + "; the archive is unchanged");
        return 1;
    }
    if (DosError e = temp.commit(); e != DosError::none) {
        say("PKZIP: " + commitFailure(temp, shown, e));
        return 1;
    }
    if (!temp.previousNotice().empty()) say("PKZIP: " + temp.previousNotice());
    holdPlannedSources(held, sourceDir, plan);
    return 0;
}

}  // namespace qlb
