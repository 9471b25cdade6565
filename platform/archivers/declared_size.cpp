#include "platform/archivers/declared_size.h"

#include <zip.h>

#include <limits>
#include <memory>

#include "platform/archivers/lzh/lzh_archive_reader.h"
#include "platform/archivers/zip/zip_support.h"

namespace qlb {

namespace {

// A hostile header may declare anything; the sum stops at the largest value.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

DosResult<uint64_t> lzhDeclaredSize(const std::string& archivePath) {
    ArchiveResult<std::unique_ptr<LzhArchiveReader>> opened = LzhArchiveReader::open(archivePath);
    if (!opened.ok()) return dosFailure(opened.error().code);
    uint64_t total = 0;
    while (std::optional<LzhEntry> entry = (*opened)->next()) {
        // A member whose 64-bit size was misread is refused by the
        // extraction, so it takes nothing either.
        if (entry->isDirectory || entry->isLink || entry->isDevice || entry->sizeMisread) continue;
        total = saturatingAdd(total, entry->length);
    }
    return {total, DosError::none};
}

DosResult<uint64_t> zipDeclaredSize(const std::string& archivePath) {
    int error = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &error));
    if (!archive) return dosFailure(error == ZIP_ER_NOENT ? DosError::fileNotFound : DosError::accessDenied);
    uint64_t total = 0;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        if (!(st.valid & ZIP_STAT_SIZE)) continue;
        if (st.name != nullptr && zipEntryKind(archive.get(), static_cast<zip_uint64_t>(i), st) != ZipEntryKind::file) {
            continue;
        }
        total = saturatingAdd(total, st.size);
    }
    return {total, DosError::none};
}

}  // namespace qlb
