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
#include "platform/archivers/little_endian.h"
#include "platform/archivers/zip_archive_view.h"
#include "platform/archivers/zip_member_decoding.h"
#include "platform/archivers/zip_stub.h"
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
    std::optional<zip_uint64_t> oldIndex;  // kept as stored in the old archive
};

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
        std::string shown = displayName(withDosSeparators(source.name));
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
            index = zip_file_add(archive, source.storedPath.c_str(), data, ZIP_FL_ENC_GUESS);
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
    for (const ExistingMember& m : members) {
        expected.push_back({m.storedPath, m.size_bytes, m.checksum, static_cast<zip_uint64_t>(expected.size())});
    }
    for (const PlannedSource& source : plan.sources) {
        ExpectedEntry entry{source.storedPath, source.size_bytes, source.checksum, std::nullopt};
        if (source.replaces) {
            entry.name = expected[*source.replaces].name;
            expected[*source.replaces] = entry;
        } else {
            expected.push_back(entry);
        }
    }
    return expected;
}

// The stored bytes of one member as they lie in the file: where its data
// starts (behind the local header) and how long it is.
struct StoredRange {
    uint64_t start = 0;
    uint64_t size_bytes = 0;
};

std::optional<StoredRange> storedRangeOf(int fd, const ZipDirectory& directory, size_t index) {
    if (index >= directory.entries.size()) return std::nullopt;
    const ZipCentralEntry& entry = directory.entries[index];
    const uint64_t header = directory.prefix_bytes + entry.localHeaderOffset;
    uint8_t local[30];
    if (readExactlyAt(fd, header, local) != DosError::none || le32(local) != 0x04034b50) return std::nullopt;
    return StoredRange{header + sizeof local + le16(local + 26) + le16(local + 28), entry.packedSize_bytes};
}

// True when member `index` of the archive at `path` and member `oldIndex`
// of the old archive hold the same stored bytes. They are compared in the
// files themselves: libzip would check a stored encrypted member's CRC-32
// against its encrypted bytes.
bool sameStoredBytes(const std::string& path, const ZipDirectory& directory, size_t index,
                     const std::string& oldPath, const ZipDirectory& oldDirectory, size_t oldIndex) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd oldFd(::open(oldPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || !oldFd.valid()) return false;
    std::optional<StoredRange> range = storedRangeOf(fd.get(), directory, index);
    std::optional<StoredRange> oldRange = storedRangeOf(oldFd.get(), oldDirectory, oldIndex);
    if (!range || !oldRange || range->size_bytes != oldRange->size_bytes) return false;
    std::vector<uint8_t> a(kVerifyChunkBytes), b(kVerifyChunkBytes);
    for (uint64_t at = 0; at < range->size_bytes;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(a.size(), range->size_bytes - at));
        if (readExactlyAt(fd.get(), range->start + at, {a.data(), n}) != DosError::none ||
            readExactlyAt(oldFd.get(), oldRange->start + at, {b.data(), n}) != DosError::none ||
            std::memcmp(a.data(), b.data(), n) != 0) {
            return false;
        }
        at += n;
    }
    return true;
}

// The old archive a new one is checked against.
struct OldArchive {
    const std::string& path;
    const OpenedZip& opened;
};

// Reads the written archive back whole: every member where it should be and
// every member's data inflated with its CRC-32 checked by libzip, or decoded
// here and checked the same way. A member no one here can decode (an
// unknown method, PPMd, encryption) must be the old archive's, byte for byte.
std::string verifyZip(const std::string& path, const std::vector<ExpectedEntry>& expected, const OldArchive& old) {
    OpenedZip opened = openZipForReading(path);
    if (!opened.archive) return opened.problem;
    zip_t* archive = opened.archive.get();
    zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || static_cast<size_t>(count) != expected.size()) return "wrong number of members";
    std::vector<uint8_t> buffer(kVerifyChunkBytes);
    ZipMemberDecoder decoder(archive, opened.directoryRead ? &opened.directory : nullptr);
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        if (zip_stat_index(archive, index, 0, &st) != 0) return zip_strerror(archive);
        const ExpectedEntry& want = expected[static_cast<size_t>(i)];
        std::string shown = displayName(want.name);
        if (std::strcmp(st.name, want.name.c_str()) != 0 || st.size != want.size_bytes || st.crc != want.crc) {
            return shown + " misread";
        }
        const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        const bool decodable = !encrypted && (isZipMethodDecodedHere(st.comp_method) ||
                                              zip_compression_method_supported(st.comp_method, 0));
        if (!decodable) {
            if (!want.oldIndex || !opened.directoryRead || !old.opened.directoryRead ||
                !sameStoredBytes(path, opened.directory, static_cast<size_t>(i), old.path, old.opened.directory,
                                 static_cast<size_t>(*want.oldIndex))) {
                return "cannot check " + shown + " (" + zipMethodLabel(st.comp_method) + ")";
            }
            continue;
        }
        if (isZipMethodDecodedHere(st.comp_method)) {
            ZipMemberDecoder::Read read =
                decoder.decode(index, st, [](std::span<const uint8_t>) { return DosError::none; });
            if (!read.ok()) return shown + ": " + read.problem;
            continue;
        }
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(archive, index, 0), zip_fclose);
        if (!in) return shown + ": " + zip_strerror(archive);
        zip_int64_t got = 0;
        while ((got = zip_fread(in.get(), buffer.data(), buffer.size())) > 0) {
        }
        if (got < 0) return shown + ": " + zip_file_strerror(in.get());
    }
    return {};
}

}  // namespace

bool zipArchiveHasFolders(const std::string& archivePath) {
    OpenedZip opened = openZipForReading(archiveWithDefaultExtension(archivePath, ".zip"));
    return opened.archive && membersHaveFolders(describeMembers(opened.archive.get()));
}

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
    OpenedZip old;
    // Bytes before the first member (a self-extractor's stub) stay in front.
    uint64_t stub_bytes = 0;
    if (exists) {
        old = openZipForReading(path);
        if (!old.archive) {
            say("PKZIP: " + shown + " cannot be updated: " + old.problem);
            return 1;
        }
        members = describeMembers(old.archive.get());
        if (old.directoryRead) stub_bytes = old.directory.prefix_bytes + old.directory.firstMemberOffset();
    }
    AddPlan plan = planAdd(sourceDir, sourceDirFd.value.get(), fileNames, members, ChecksumKind::crc32,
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
    DosError copied = DosError::none;
    if (exists) {
        copied = old.directoryRead && zipNeedsView(old.directory) ? copyZipAsRead(path, old.directory, temp.fd())
                                                                  : copyFile(path, temp.fd());
    }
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
    // libzip wrote the new archive from its first member on: the stub goes
    // back in front, in a second work file.
    std::optional<ArchiveReplacement> withStub;
    if (stub_bytes != 0) {
        ArchiveReplacement::Began second = ArchiveReplacement::begin(path);
        if (!second.replacement) {
            say("PKZIP: " + second.problem);
            return 1;
        }
        withStub.emplace(std::move(*second.replacement));
        problem = writeZipWithStub(path, stub_bytes, temp.tempPath(), withStub->fd());
        if (problem.empty()) {
            if (DosError e = withStub->finishWriting(); e != DosError::none) problem = describeDosError(e);
        }
        if (!problem.empty()) {
            say("PKZIP: cannot write " + shown + " - " + problem + "; the archive is unchanged");
            return 1;
        }
    }
    ArchiveReplacement& written = withStub ? *withStub : temp;
    problem = verifyZip(written.tempPath(), expectedEntries(members, plan), OldArchive{path, old});
    if (!problem.empty()) {
        say("PKZIP: the new " + shown + " does not read back (" + problem + "); the archive is unchanged");
        return 1;
    }
    if (DosError e = written.commit(); e != DosError::none) {
        say("PKZIP: cannot replace " + shown + " - " + describeDosError(e));
        return 1;
    }
    return 0;
}

}  // namespace qlb
