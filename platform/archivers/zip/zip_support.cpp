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

ZipStoredPath zipStoredPath(zip_t* archive, zip_uint64_t index) {
    const char* name = zip_get_name(archive, index, 0);
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (name == nullptr) return {};
    ZipStoredPath stored{std::string(name, strnlen(name, kMaxStoredNameBytes + 1)), Backslashes::separate};
    if (raw == nullptr) return stored;
    // libzip gives a name other than the stored bytes only when it read
    // them as CP437: no UTF-8, no Unicode path field.
    const std::string_view bytes(raw, strnlen(raw, kMaxStoredNameBytes + 1));
    if (bytes == stored.path) return stored;
    const std::optional<std::string> japanese = shiftJisPath(bytes);
    if (!japanese) return stored;
    // libzip's name with the separators of the Shift-JIS reading: an ASCII
    // byte that libzip kept stands for itself, any other byte for one
    // UTF-8 character of libzip's name.
    std::string path;
    size_t at = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (at == stored.path.size()) return stored;
        if (static_cast<unsigned char>(bytes[i]) < 0x80 && stored.path[at] == bytes[i]) {
            path += (*japanese)[i];
            ++at;
            continue;
        }
        size_t end = at + 1;
        while (end < stored.path.size() && (static_cast<unsigned char>(stored.path[end]) & 0xC0) == 0x80) ++end;
        path.append(stored.path, at, end - at);
        at = end;
    }
    if (at != stored.path.size()) return stored;
    return {std::move(path), Backslashes::inName};
}

ZipEntryKind zipEntryKind(zip_t* archive, zip_uint64_t index, const zip_stat_t& st) {
    const char* name = st.name;
    size_t length = strnlen(name, 65536);
    if (length > 0 && name[length - 1] == '/') return ZipEntryKind::directory;
    if (length > 0 && name[length - 1] == '\\') {
        // Unless that '\' is the second byte of a Shift-JIS character.
        const ZipStoredPath stored = zipStoredPath(archive, index);
        if (stored.backslashes == Backslashes::separate || stored.path.empty() || stored.path.back() != '\\') {
            return ZipEntryKind::directory;
        }
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return ZipEntryKind::file;
    }
    // A member that holds data is a file whatever its mode says, as unzip
    // takes it: Info-ZIP's zip stores what it reads from a pipe as "-"
    // with the pipe's mode. Only a link keeps its kind.
    const bool holdsData = (st.valid & ZIP_STAT_SIZE) && st.size > 0;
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
