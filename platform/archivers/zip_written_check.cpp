#include "platform/archivers/zip_written_check.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/archivers/archive_files.h"
#include "platform/archivers/archive_safety.h"
#include "platform/archivers/file_ranges.h"
#include "platform/archivers/zip_archive_view.h"
#include "platform/archivers/zip_archive_writer.h"

namespace qlb {

namespace {

constexpr size_t kInflateChunkBytes = 256 * 1024;

bool sameRecord(const ZipCentralEntry& a, const ZipCentralEntry& b) {
    return a.flags == b.flags && a.method == b.method && a.crc == b.crc && a.packedSize_bytes == b.packedSize_bytes &&
           a.originalSize_bytes == b.originalSize_bytes;
}

}  // namespace

std::string checkWrittenZip(const std::string& path, const std::vector<ZipExpectedMember>& expected,
                            const std::optional<ZipCheckedAgainst>& old) {
    OpenedZip opened = openZipForReading(path);
    if (!opened.archive) return opened.problem;
    if (!opened.directoryRead) return "its directory is damaged";
    const ZipDirectory& directory = opened.directory;
    zip_int64_t count = zip_get_num_entries(opened.archive.get(), 0);
    if (count < 0 || static_cast<size_t>(count) != expected.size() || directory.entries.size() != expected.size()) {
        return "wrong number of members";
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd oldFd;
    if (old) oldFd = UniqueFd(::open(old->path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || (old && !oldFd.valid())) return describeDosError(dosErrorFromErrno(errno));

    // The bytes in front of the first member are the old archive's.
    const uint64_t front = directory.prefix_bytes + directory.firstMemberOffset();
    const uint64_t oldFront = old ? old->directory->prefix_bytes + old->directory->firstMemberOffset() : 0;
    if (front != oldFront || (front != 0 && !sameFileBytes(fd.get(), 0, oldFd.get(), 0, front))) {
        return "the bytes in front of its members differ from the old archive's";
    }
    const std::vector<uint64_t> ends = zipMemberEnds(directory);
    const std::vector<uint64_t> oldEnds = old ? zipMemberEnds(*old->directory) : std::vector<uint64_t>{};
    std::vector<uint8_t> buffer(kInflateChunkBytes);
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const ZipExpectedMember& want = expected[i];
        const std::string shown = displayName(want.name);
        // The name as libzip reads it, the rest as read here (zip_stat_index
        // would convert every member's date through the time zone file).
        const char* name = zip_get_name(opened.archive.get(), index, 0);
        const ZipCentralEntry& entry = directory.entries[i];
        if (name == nullptr || std::strcmp(name, want.name.c_str()) != 0 || entry.originalSize_bytes != want.size_bytes ||
            entry.crc != want.crc) {
            return shown + " misread";
        }
        if (want.oldIndex) {
            if (!old || *want.oldIndex >= old->directory->entries.size()) return shown + " has no old member";
            const ZipCentralEntry& was = old->directory->entries[*want.oldIndex];
            const uint64_t length = ends[i] - entry.localHeaderOffset;
            if (!sameRecord(entry, was) || length != oldEnds[*want.oldIndex] - was.localHeaderOffset ||
                !sameFileBytes(fd.get(), directory.prefix_bytes + entry.localHeaderOffset, oldFd.get(),
                           old->directory->prefix_bytes + was.localHeaderOffset, length)) {
                return shown + " differs from the old archive's member";
            }
            continue;
        }
        // Written here, with Deflate: libzip inflates it and checks its CRC-32.
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(opened.archive.get(), index, 0), zip_fclose);
        if (!in) return shown + ": " + zip_strerror(opened.archive.get());
        zip_int64_t got = 0;
        while ((got = zip_fread(in.get(), buffer.data(), buffer.size())) > 0) {
        }
        if (got < 0) return shown + ": " + zip_file_strerror(in.get());
    }
    return {};
}

}  // namespace qlb
