#include <array>

#include "platform/archivers/codecs/lha_crc16.h"
#include "platform/archivers/common/dos_time.h"
#include "platform/archivers/common/little_endian.h"
#include "platform/archivers/lzh/lzh_headers.h"

namespace qlb {

namespace {

constexpr uint8_t kDosArchiveAttribute = 0x20;
// An extended header's bytes besides its data: the type and the next size.
constexpr size_t kExtensionFrameBytes = 1 + kLzhExtensionSizeBytes;
// The longest name the one-byte header size of levels 0 and 1 leaves room for.
constexpr size_t kLongestLevel0Path = 0xFF - (kLzhH0FixedBytes - kLzhMethodAt);
constexpr size_t kLongestLevel1Name = 0xFF - (kLzhH1FixedBytes - kLzhMethodAt);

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
        if (c == '/') c = kLzhPathSeparator;
    }
    data += kLzhPathSeparator;
    return data;
}

std::vector<uint8_t> buildLevel0(const LzhHeaderFields& f) {
    std::string name = f.directory.empty() ? f.fileName : f.directory + "/" + f.fileName;
    for (char& c : name) {
        if (c == '/') c = '\\';
    }
    if (name.size() > kLongestLevel0Path) return {};
    std::vector<uint8_t> out{0, 0};
    putCommon(out, f, static_cast<uint32_t>(f.compressedSize), dosDateTimeOf(f.mtime).packed());
    out.push_back(static_cast<uint8_t>(name.size()));
    putBytes(out, name);
    putLe16(out, f.crc);
    out[kLzhH01SizeAt] = static_cast<uint8_t>(out.size() - kLzhMethodAt);
    out[kLzhH01SumAt] = lzhHeaderSum(out);
    return out;
}

std::vector<uint8_t> buildLevel1(const LzhHeaderFields& f) {
    if (f.fileName.size() > kLongestLevel1Name) return {};
    std::vector<uint8_t> extensions;
    if (!f.directory.empty()) {
        std::string dir = directoryExtension(f.directory);
        if (dir.size() > 0xFFFF - kExtensionFrameBytes) return {};
        extensions.push_back(kLzhExtDirectory);
        putBytes(extensions, dir);
    }
    uint64_t packed = f.compressedSize + (extensions.empty() ? 0 : extensions.size() + kLzhExtensionSizeBytes);
    if (packed > 0xFFFFFFFFu) return {};
    std::vector<uint8_t> out{0, 0};
    putCommon(out, f, static_cast<uint32_t>(packed), dosDateTimeOf(f.mtime).packed());
    out.push_back(static_cast<uint8_t>(f.fileName.size()));
    putBytes(out, f.fileName);
    putLe16(out, f.crc);
    out.push_back(kLzhOsMsDos);
    putLe16(out, extensions.empty() ? 0 : static_cast<uint32_t>(extensions.size() + kLzhExtensionSizeBytes));
    out[kLzhH01SizeAt] = static_cast<uint8_t>(out.size() - kLzhMethodAt);
    out[kLzhH01SumAt] = lzhHeaderSum(out);
    if (!extensions.empty()) {
        out.insert(out.end(), extensions.begin(), extensions.end());
        putLe16(out, 0);
    }
    return out;
}

std::vector<uint8_t> buildLevel2(const LzhHeaderFields& f) {
    // Extended header 0x00 holds the CRC-16 of the whole header, set once the header is.
    std::vector<std::pair<uint8_t, std::string>> extensions{{kLzhExtCommon, std::string(sizeof(uint16_t), '\0')},
                                                            {kLzhExtFileName, f.fileName}};
    if (!f.directory.empty()) extensions.emplace_back(kLzhExtDirectory, directoryExtension(f.directory));
    std::vector<uint8_t> out{0, 0};
    putCommon(out, f, static_cast<uint32_t>(f.compressedSize), static_cast<uint32_t>(f.mtime));
    putLe16(out, f.crc);
    out.push_back(kLzhOsMsDos);
    size_t commonCrcAt = 0;
    for (const auto& [type, data] : extensions) {
        putLe16(out, static_cast<uint32_t>(data.size() + kExtensionFrameBytes));
        out.push_back(type);
        if (type == kLzhExtCommon) commonCrcAt = out.size();
        putBytes(out, data);
    }
    putLe16(out, 0);
    // A level 2 header whose size ends in a zero byte would read as the end
    // of the archive; LHA pads such a header by one byte.
    if ((out.size() & 0xFF) == 0) out.push_back(0);
    if (out.size() > 0xFFFF) return {};
    setLe16(out.data() + kLzhH2SizeAt, static_cast<uint32_t>(out.size()));
    // Header CRC over the whole header, taken with its own field at zero.
    setLe16(out.data() + commonCrcAt, lhaCrc16(out));
    return out;
}

}  // namespace

uint8_t lzhHeaderSum(std::span<const uint8_t> header) {
    uint8_t sum = 0;
    for (size_t i = kLzhMethodAt; i < header.size(); ++i) sum = static_cast<uint8_t>(sum + header[i]);
    return sum;
}

ArchiveResult<std::vector<uint8_t>> buildLzhHeader(const LzhHeaderFields& fields) {
    auto doesNotFit = [] { return archiveError("name or size does not fit an LHA header"); };
    if (fields.method.size() != kLzhMethodBytes || fields.fileName.empty()) return doesNotFit();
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
