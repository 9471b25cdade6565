// pkzip ARCHIVE FILES: the named files are added or replace members of the
// same name; the other members stay as they were stored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/archivers/archive_add_plan.h"
#include "platform/archivers/archive_files.h"
#include "platform/archivers/archive_paths.h"
#include "platform/archivers/archive_replacement.h"
#include "platform/archivers/archive_safety.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/zip_legacy_members.h"
#include "platform/archivers/zip_support.h"

namespace qlb {

namespace {

constexpr size_t kCopyChunkBytes = 1 << 20;
constexpr size_t kVerifyChunkBytes = 256 * 1024;
constexpr uint64_t kLargestMember_bytes = uint64_t{1} << 62;  // libzip writes Zip64 past 4 GiB
// PKZIP's normal compression; libzip would take the slowest, level 9.
constexpr zip_uint32_t kDeflateLevel = 6;

// What the new archive must read back as: its members in order.
struct ExpectedEntry {
    std::string name;
    uint64_t size_bytes = 0;
    uint32_t crc = 0;
};

std::vector<ExistingMember> describeMembers(zip_t* archive) {
    std::vector<ExistingMember> members;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        ExistingMember member;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_NAME)) {
            member.storedPath.assign(st.name, strnlen(st.name, kMaxStoredNameBytes + 1));
            member.isFile = zipEntryKind(archive, static_cast<zip_uint64_t>(i), st.name) == ZipEntryKind::file;
            member.size_bytes = st.size;
            member.checksum = st.crc;
        } else {
            member.isFile = false;
        }
        members.push_back(std::move(member));
    }
    return members;
}

DosError copyFile(const std::string& from, int to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return dosErrorFromErrno(errno);
    std::vector<uint8_t> buffer(kCopyChunkBytes);
    for (;;) {
        ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return dosErrorFromErrno(errno);
        if (got == 0) return DosError::none;
        if (DosError e = writeAll(to, {buffer.data(), static_cast<size_t>(got)}); e != DosError::none) return e;
    }
}

// Puts the planned files into `archive` (a copy of the old archive, or a
// new one); returns the problem, empty on success.
std::string stageChanges(zip_t* archive, int sourceDirFd, const AddPlan& plan, const ArchiverOutput& say) {
    for (const PlannedSource& source : plan.sources) {
        if (source.unchanged) continue;
        std::string shown = displayName(source.name);
        zip_source_t* data = zipSourceForPlannedFile(archive, sourceDirFd, source);
        if (data == nullptr) return zip_strerror(archive);
        zip_int64_t index = 0;
        if (source.replaces) {
            index = static_cast<zip_int64_t>(*source.replaces);
            if (zip_file_replace(archive, *source.replaces, data, 0) != 0) {
                zip_source_free(data);
                return shown + ": " + zip_strerror(archive);
            }
        } else {
            index = zip_file_add(archive, source.name.c_str(), data, ZIP_FL_ENC_GUESS);
            if (index < 0) {
                zip_source_free(data);
                return shown + ": " + zip_strerror(archive);
            }
            // No Unix permissions: a DOS archive, as PKZIP writes one.
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_DOS, 0);
        }
        auto at = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
            zip_file_set_mtime(archive, at, source.mtime, 0) != 0) {
            return shown + ": " + zip_strerror(archive);
        }
        say((source.replaces ? "  Updating: " : "  Adding: ") + shown + "  Deflating");
    }
    return {};
}

std::vector<ExpectedEntry> expectedEntries(const std::vector<ExistingMember>& members, const AddPlan& plan) {
    std::vector<ExpectedEntry> expected;
    for (const ExistingMember& m : members) expected.push_back({m.storedPath, m.size_bytes, m.checksum});
    for (const PlannedSource& source : plan.sources) {
        ExpectedEntry entry{source.name, source.size_bytes, source.checksum};
        if (source.replaces) {
            entry.name = expected[*source.replaces].name;
            expected[*source.replaces] = entry;
        } else {
            expected.push_back(entry);
        }
    }
    return expected;
}

// Reads the written archive back whole: every member where it should be and
// every member's data inflated with its CRC-32 checked by libzip, or for
// PKZIP 1.x members decoded here and checked the same way.
std::string verifyZip(const std::string& path, const std::vector<ExpectedEntry>& expected) {
    int error = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
    if (!archive) return zipOpenErrorText(error);
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || static_cast<size_t>(count) != expected.size()) return "wrong number of members";
    std::vector<uint8_t> buffer(kVerifyChunkBytes);
    ZipLegacyMembers legacy(archive.get(), path);
    std::vector<uint8_t> stored;
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        if (zip_stat_index(archive.get(), index, 0, &st) != 0) return zip_strerror(archive.get());
        const ExpectedEntry& want = expected[static_cast<size_t>(i)];
        std::string shown = displayName(want.name);
        if (std::strcmp(st.name, want.name.c_str()) != 0 || st.size != want.size_bytes || st.crc != want.crc) {
            return shown + " misread";
        }
        if (isLegacyZipMethod(st.comp_method)) {
            ZipLegacyMembers::Read read = legacy.storedBytes(index, st, stored);
            if (read.ok()) {
                read = legacy.decode(index, st, stored, [](std::span<const uint8_t>) { return DosError::none; });
            }
            if (!read.ok()) return shown + ": " + read.problem;
            continue;
        }
        if (!zip_compression_method_supported(st.comp_method, 0)) {
            return "cannot check " + shown + " (" + zipMethodName(st.comp_method) + ")";
        }
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(archive.get(), index, 0), zip_fclose);
        if (!in) return shown + ": " + zip_strerror(archive.get());
        zip_int64_t got = 0;
        while ((got = zip_fread(in.get(), buffer.data(), buffer.size())) > 0) {
        }
        if (got < 0) return shown + ": " + zip_file_strerror(in.get());
    }
    return {};
}

}  // namespace

int zipAdd(const std::string& archivePath, const std::string& sourceDir,
           const std::vector<std::string>& fileNames, const ArchiverOutput& say) {
    std::string path = archiveWithDefaultExtension(archivePath, ".zip");
    std::string shown = displayName(baseName(path));
    DosResult<UniqueFd> sourceDirFd = openDirectory(sourceDir);
    if (!sourceDirFd.ok()) {
        say("PKZIP: cannot read the files to add - " + describeDosError(sourceDirFd.error));
        return 1;
    }
    DosResult<std::optional<mode_t>> oldMode = existingArchiveMode(path);
    if (!oldMode.ok()) {
        say("PKZIP: " + shown + " cannot be updated: " + describeDosError(oldMode.error));
        return 1;
    }
    bool exists = oldMode.value.has_value();
    std::vector<ExistingMember> members;
    if (exists) {
        int error = 0;
        std::unique_ptr<zip_t, ZipDiscard> old(zip_open(path.c_str(), ZIP_RDONLY, &error));
        if (!old) {
            say("PKZIP: " + shown + " cannot be updated: " + zipOpenErrorText(error));
            return 1;
        }
        members = describeMembers(old.get());
    }
    AddPlan plan = planAdd(sourceDirFd.value.get(), fileNames, members, ChecksumKind::crc32,
                           kLargestMember_bytes, identityOf(path), say);
    if (!plan.failure.empty()) {
        say("PKZIP: " + plan.failure + "; " + shown + " not changed");
        return 1;
    }
    if (!plan.anythingToWrite()) {
        if (!exists) {
            say("PKZIP: Nothing to do! " + shown + " not created");
            return 1;
        }
        say("PKZIP: " + shown + " is up to date");
        return 0;
    }

    ArchiveReplacement::Began replacement = ArchiveReplacement::begin(path);
    if (!replacement.replacement) {
        say("PKZIP: " + replacement.problem);
        return 1;
    }
    ArchiveReplacement& temp = *replacement.replacement;
    // libzip changes an archive by writing a new one beside it; it works on
    // a copy here so that the copy can be checked before it replaces the
    // original. Members it is not asked to change are copied as stored.
    DosError copied = exists ? copyFile(path, temp.fd()) : DosError::none;
    if (copied == DosError::none) copied = temp.finishWriting();
    if (copied != DosError::none) {
        say("PKZIP: cannot write " + shown + " - " + describeDosError(copied) + "; the archive is unchanged");
        return 1;
    }
    int error = 0;
    zip_t* archive = zip_open(temp.tempPath().c_str(), exists ? 0 : ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        say("PKZIP: cannot update " + shown + ": " + zipOpenErrorText(error));
        return 1;
    }
    std::string problem = stageChanges(archive, sourceDirFd.value.get(), plan, say);
    if (problem.empty() && zip_close(archive) != 0) problem = zip_strerror(archive);
    else if (problem.empty()) archive = nullptr;
    if (archive != nullptr) zip_discard(archive);
    if (!problem.empty()) {
        say("PKZIP: cannot write " + shown + " - " + problem + "; the archive is unchanged");
        return 1;
    }
    problem = verifyZip(temp.tempPath(), expectedEntries(members, plan));
    if (!problem.empty()) {
        say("PKZIP: the new " + shown + " does not read back (" + problem + "); the archive is unchanged");
        return 1;
    }
    if (DosError e = temp.commit(); e != DosError::none) {
        say("PKZIP: cannot replace " + shown + " - " + describeDosError(e));
        return 1;
    }
    return 0;
}

}  // namespace qlb
