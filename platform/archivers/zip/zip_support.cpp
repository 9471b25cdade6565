#include "platform/archivers/zip/zip_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qlb {

namespace {

constexpr uint32_t kDosDirectoryAttribute = 0x10;
constexpr uint32_t kDosVolumeLabelAttribute = 0x08;

}  // namespace

std::string zipOpenErrorText(int code) {
    switch (code) {
        case ZIP_ER_NOENT: return "File not found";
        case ZIP_ER_NOZIP: return "not a ZIP file";
        case ZIP_ER_INCONS: return "damaged (inconsistent)";
        case ZIP_ER_OPEN: case ZIP_ER_READ: return "cannot be read";
        default: break;
    }
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

std::string zipMethodName(int32_t method) {
    switch (method) {
        case ZIP_CM_STORE: return "Stored";
        case ZIP_CM_SHRINK: return "Shrunk";
        case ZIP_CM_REDUCE_1: case ZIP_CM_REDUCE_2: case ZIP_CM_REDUCE_3: case ZIP_CM_REDUCE_4:
            return "Reduced";
        case ZIP_CM_IMPLODE: return "Imploded";
        case ZIP_CM_DEFLATE: return "Deflated";
        case ZIP_CM_DEFLATE64: return "Deflate64";
        default: return "method " + std::to_string(method);
    }
}

std::string zipMethodLabel(int32_t method) {
    switch (method) {
        case 0: return "Stored";
        case 1: return "Shrink";
        case 2: case 3: case 4: case 5: return "Reduce";
        case 6: return "Implode";
        case 8: return "Deflate";
        case 9: return "Deflate64";
        case 10: return "PKWARE DCL Implode";
        case 12: return "BZIP2";
        case 14: return "LZMA";
        case 16: return "IBM z/OS CMPSC";
        case 18: return "IBM TERSE";
        case 19: return "IBM LZ77";
        case 93: return "Zstandard";
        case 94: return "MP3";
        case 95: return "XZ";
        case 96: return "JPEG";
        case 97: return "WavPack";
        case 98: return "PPMd";
        case 99: return "AES-encrypted";
        default: return "Method " + std::to_string(method);
    }
}

ZipEntryKind zipEntryKind(zip_t* archive, zip_uint64_t index, const char* name) {
    size_t length = strnlen(name, 65536);
    if (length > 0 && (name[length - 1] == '/' || name[length - 1] == '\\')) return ZipEntryKind::directory;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return ZipEntryKind::file;
    }
    // A member that holds data is a file whatever its mode says, as unzip
    // takes it: Info-ZIP's zip stores what it reads from a pipe as "-"
    // with the pipe's mode. Only a link keeps its kind.
    zip_stat_t st;
    const bool holdsData = zip_stat_index(archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > 0;
    if (system == ZIP_OPSYS_UNIX) {
        switch ((attributes >> 16) & S_IFMT) {
            case S_IFLNK: return ZipEntryKind::link;
            case S_IFDIR: return holdsData ? ZipEntryKind::file : ZipEntryKind::directory;
            case S_IFCHR: case S_IFBLK: case S_IFIFO: case S_IFSOCK:
                return holdsData ? ZipEntryKind::file : ZipEntryKind::device;
            default: break;
        }
    }
    if (system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS || system == ZIP_OPSYS_UNIX) {
        if (attributes & kDosVolumeLabelAttribute) return ZipEntryKind::volumeLabel;
        if ((attributes & kDosDirectoryAttribute) && !holdsData) return ZipEntryKind::directory;
    }
    return ZipEntryKind::file;
}

}  // namespace qlb
