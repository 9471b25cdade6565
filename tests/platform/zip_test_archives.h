// Hand-made ZIP archives for the tests, written and read with libzip
// directly (members stored, names taken as given), independently of the
// archiver under test.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace qlb::test {

struct MadeEntry {
    std::string name;
    std::string content;
    std::optional<uint32_t> unixMode = std::nullopt;  // external attributes made on Unix
};

inline void makeZip(const std::string& path, const std::vector<MadeEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const MadeEntry& e : entries) {
        zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
        zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_RAW);
        ASSERT_GE(index, 0) << e.name;
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        if (e.unixMode) {
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             *e.unixMode << 16);
        }
    }
    ASSERT_EQ(zip_close(archive), 0);
}

struct ZipEntry {
    std::string name;
    int32_t method = 0;
    uint64_t size = 0;
    time_t mtime = 0;
    std::string raw;  // the stored (compressed) bytes
};

// The members in central directory order; none when libzip cannot open it.
inline std::vector<ZipEntry> zipEntries(const std::string& path) {
    std::vector<ZipEntry> entries;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        ZipEntry entry{st.name, st.comp_method, st.size, st.mtime, {}};
        if (zip_file_t* in = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED)) {
            char buffer[65536];
            zip_int64_t got = 0;
            while ((got = zip_fread(in, buffer, sizeof buffer)) > 0) entry.raw.append(buffer, static_cast<size_t>(got));
            zip_fclose(in);
        }
        entries.push_back(std::move(entry));
    }
    zip_discard(archive);
    return entries;
}

}  // namespace qlb::test
