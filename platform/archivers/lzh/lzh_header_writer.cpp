#include <array>

#include "platform/archivers/codecs/lha_crc16.h"
#include "platform/archivers/common/little_endian.h"
#include "platform/archivers/lzh/lzh_headers.h"

namespace qlb {

namespace {

constexpr uint8_t kDosArchiveAttribute = 0x20;
constexpr uint8_t kExtCommon = 0x00;
constexpr uint8_t kExtFileName = 0x01;
constexpr uint8_t kExtDirectory = 0x02;

void putBytes(std::vector<uint8_t>& out, const std::string& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// method, packed size, original size, time, attribute/reserved, level
void putCommon(std::vector<uint8_t>& out, const LzhHeaderFields& f, uint32_t packed, uint32_t time) {
    putBytes(out, f.method);
    putLe32(out, packed);
    putLe32(out, static_cast<uint32_t>(f.originalSize));
    putLe32(out, time);
    out.push_back(kDosArchiveAttribute);
    out.push_back(static_cast<uint8_t>(f.level));
}

// The directory as extended header 0x02 stores it: components ended by 0xFF.
std::string directoryExtension(const std::string& directory) {
    std::string data = directory;
    for (char& c : data) {
        if (c == '/') c = static_cast<char>(0xFF);
    }
    data += static_cast<char>(0xFF);
    return data;
}

uint8_t headerSum(const std::vector<uint8_t>& out) {
    uint8_t sum = 0;
    for (size_t i = 2; i < out.size(); ++i) sum = static_cast<uint8_t>(sum + out[i]);
    return sum;
}

std::vector<uint8_t> buildLevel0(const LzhHeaderFields& f) {
    std::string name = f.directory.empty() ? f.fileName : f.directory + "/" + f.fileName;
    for (char& c : name) {
        if (c == '/') c = '\\';
    }
    if (name.size() > 255 - 22) return {};
    std::vector<uint8_t> out{0, 0};
    putCommon(out, f, static_cast<uint32_t>(f.compressedSize), dosTimestamp(f.mtime));
    out.push_back(static_cast<uint8_t>(name.size()));
    putBytes(out, name);
    putLe16(out, f.crc);
    out[0] = static_cast<uint8_t>(out.size() - 2);
    out[1] = headerSum(out);
    return out;
}

std::vector<uint8_t> buildLevel1(const LzhHeaderFields& f) {
    if (f.fileName.size() > 255 - 25) return {};
    std::vector<uint8_t> extensions;
    if (!f.directory.empty()) {
        std::string dir = directoryExtension(f.directory);
        if (dir.size() > 0xFFFF - 3) return {};
        extensions.push_back(kExtDirectory);
        putBytes(extensions, dir);
    }
    uint64_t packed = f.compressedSize + (extensions.empty() ? 0 : extensions.size() + 2);
    if (packed > 0xFFFFFFFFu) return {};
    std::vector<uint8_t> out{0, 0};
    putCommon(out, f, static_cast<uint32_t>(packed), dosTimestamp(f.mtime));
    out.push_back(static_cast<uint8_t>(f.fileName.size()));
    putBytes(out, f.fileName);
    putLe16(out, f.crc);
    out.push_back(kLzhOsMsDos);
    putLe16(out, extensions.empty() ? 0 : static_cast<uint32_t>(extensions.size() + 2));
    out[0] = static_cast<uint8_t>(out.size() - 2);
    out[1] = headerSum(out);
    if (!extensions.empty()) {
        out.insert(out.end(), extensions.begin(), extensions.end());
        putLe16(out, 0);
    }
    return out;
}

std::vector<uint8_t> buildLevel2(const LzhHeaderFields& f) {
    std::vector<std::pair<uint8_t, std::string>> extensions{{kExtCommon, std::string(2, '\0')},
                                                            {kExtFileName, f.fileName}};
    if (!f.directory.empty()) extensions.emplace_back(kExtDirectory, directoryExtension(f.directory));
    std::vector<uint8_t> out{0, 0};
    putCommon(out, f, static_cast<uint32_t>(f.compressedSize), static_cast<uint32_t>(f.mtime));
    putLe16(out, f.crc);
    out.push_back(kLzhOsMsDos);
    size_t commonCrcAt = 0;
    for (const auto& [type, data] : extensions) {
        putLe16(out, static_cast<uint32_t>(data.size() + 3));
        out.push_back(type);
        if (type == kExtCommon) commonCrcAt = out.size();
        putBytes(out, data);
    }
    putLe16(out, 0);
    // A level 2 header whose size ends in a zero byte would read as the end
    // of the archive; LHA pads such a header by one byte.
    if ((out.size() & 0xFF) == 0) out.push_back(0);
    if (out.size() > 0xFFFF) return {};
    setLe16(out.data(), static_cast<uint32_t>(out.size()));
    // Header CRC over the whole header, taken with its own field at zero.
    setLe16(out.data() + commonCrcAt, lhaCrc16(out));
    return out;
}

}  // namespace

uint32_t dosTimestamp(time_t time) {
    struct tm local {};
    if (localtime_r(&time, &local) == nullptr) return (1u << 5 | 1u) << 16;
    int year = local.tm_year + 1900;
    if (year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
    if (year > 2107) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                    (static_cast<uint32_t>(local.tm_mon + 1) << 5) | static_cast<uint32_t>(local.tm_mday);
    uint32_t clock = (static_cast<uint32_t>(local.tm_hour) << 11) |
                     (static_cast<uint32_t>(local.tm_min) << 5) | static_cast<uint32_t>(local.tm_sec / 2);
    return date << 16 | clock;
}

ArchiveResult<std::vector<uint8_t>> buildLzhHeader(const LzhHeaderFields& fields) {
    auto doesNotFit = [] { return archiveError("name or size does not fit an LHA header"); };
    if (fields.method.size() != 5 || fields.fileName.empty()) return doesNotFit();
    if (fields.compressedSize > 0xFFFFFFFFu || fields.originalSize > 0xFFFFFFFFu) return doesNotFit();
    std::vector<uint8_t> header;
    switch (fields.level) {
        case 0: header = buildLevel0(fields); break;
        case 1: header = buildLevel1(fields); break;
        case 2: header = buildLevel2(fields); break;
        default: break;
    }
    if (header.empty()) return doesNotFit();
    return header;
}

}  // namespace qlb
