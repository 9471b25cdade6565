// The ZIP format's side of an add: the members of the archive as libzip
// lists them, the new archive written in one pass (the members kept copied
// as stored, the files deflated) and read back against what was written.
#include "platform/archivers/zip/zip_members.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/archivers/common/archive_replacement.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/zip/zip_archive_writer.h"
#include "platform/archivers/zip/zip_support.h"
#include "platform/archivers/zip/zip_written_check.h"

namespace qlb {

namespace {

constexpr uint64_t kLargestMember_bytes = uint64_t{1} << 62;  // Zip64 past 4 GiB

uint32_t zipCrc32(uint32_t running, std::span<const uint8_t> bytes) {
    return static_cast<uint32_t>(::crc32(running, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::vector<ExistingMember> describeMembers(zip_t* archive) {
    std::vector<ExistingMember> members;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        ExistingMember member;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_NAME)) {
            ZipStoredPath stored = zipStoredPath(archive, static_cast<zip_uint64_t>(i));
            member.storedPath = std::move(stored.path);
            member.backslashes = stored.backslashes;
            ZipEntryKind kind = zipEntryKind(archive, static_cast<zip_uint64_t>(i), st);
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
void sayChanges(const std::vector<NewMember>& layout, const ArchiverOutput& say) {
    std::vector<const PlannedSource*> packed;
    for (const NewMember& m : layout) {
        if (m.file != nullptr) packed.push_back(m.file);
    }
    // The layout has replaced files where their members were; the files
    // point into the plan's list, which is in the order they were named.
    std::sort(packed.begin(), packed.end(), std::less<const PlannedSource*>());
    for (const PlannedSource* source : packed) {
        say((source->replaces ? "  Updating: " : "  Adding: ") + displayName(withDosSeparators(source->name)) +
            "  Deflating");
    }
}

class ZipUpdate final : public ArchiveUpdate {
public:
    ZipUpdate() = default;
    // Takes the opened archive over.
    ZipUpdate(std::string path, OpenedZip old)
        : path_(std::move(path)), old_(std::move(old)), members_(describeMembers(old_.archive.get())) {}

    bool exists() const override { return old_.archive != nullptr; }
    const std::vector<ExistingMember>& members() const override { return members_; }

    ArchiveStatus write(int out, int sourceDirFd, const std::vector<NewMember>& layout,
                        const ArchiverOutput& say) override {
        sayChanges(layout, say);
        std::vector<ZipNewMember> written;
        expected_.clear();
        for (const NewMember& m : layout) {
            written.push_back({m.oldIndex, m.file});
            if (m.file == nullptr) {
                const ExistingMember& kept = members_[*m.oldIndex];
                expected_.push_back({kept.storedPath, kept.size_bytes, kept.checksum, m.oldIndex});
            } else {
                const std::string& name = m.oldIndex ? members_[*m.oldIndex].storedPath : m.file->storedPath;
                expected_.push_back({name, m.file->size_bytes, m.file->checksum, std::nullopt});
            }
        }
        std::optional<ZipOldArchive> from;
        if (exists()) from = ZipOldArchive{old_.file.get(), &old_.directory};
        return writeZipArchive(out, from, sourceDirFd, written);
    }

    ArchiveStatus check(const std::string& path) override {
        std::optional<ZipCheckedAgainst> against;
        if (exists()) against = ZipCheckedAgainst{path_, &old_.directory};
        return checkWrittenZip(path, expected_, against);
    }

private:
    std::string path_;
    OpenedZip old_;
    std::vector<ExistingMember> members_;
    std::vector<ZipExpectedMember> expected_;
};

}  // namespace

constinit const ArchiveFormat kZipArchiveFormat{".zip", "  ", zipCrc32, kLargestMember_bytes,
                                               openZipForUpdate, openZipForExtraction};

ArchiveResult<std::unique_ptr<ArchiveUpdate>> openZipForUpdate(const std::string& path) {
    ArchiveResult<std::optional<mode_t>> mode = existingArchiveMode(path);
    if (!mode.ok()) return mode.error();
    if (!*mode) return std::unique_ptr<ArchiveUpdate>(std::make_unique<ZipUpdate>());
    ArchiveResult<OpenedZip> old = openZipForReading(path);
    if (!old.ok()) return old.error();
    // Members are copied from where the directory read here finds them.
    if (!old->directoryRead) return archiveError("damaged (inconsistent)");
    return std::unique_ptr<ArchiveUpdate>(std::make_unique<ZipUpdate>(path, std::move(*old)));
}

}  // namespace qlb
