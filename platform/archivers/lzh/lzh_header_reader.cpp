#include <cstring>

#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/lzh/lzh_headers.h"
#include "platform/archivers/common/little_endian.h"

namespace qlb {

namespace {

constexpr size_t kMaxHeaderBytes = 65536;
constexpr int kMaxExtendedHeaders = 256;

bool looksLikeMethod(const uint8_t* p) { return p[0] == '-' && p[kLzhMethodBytes - 1] == '-'; }

// Level 0 paths use '\' (some tools '/'); the directory keeps '/' here.
void splitStoredName(const std::string& stored, LzhMember& member) {
    // Amiga LhA puts a comment after a NUL in the name field.
    std::string path = stored.substr(0, stored.find('\0'));
    for (char& c : path) {
        if (c == '\\' || c == kLzhPathSeparator) c = '/';
    }
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        member.fileName = path;
    } else {
        member.directory = path.substr(0, slash);
        member.fileName = path.substr(slash + 1);
    }
}

std::string directoryFromExtension(const uint8_t* data, size_t size) {
    std::string dir(reinterpret_cast<const char*>(data), size);
    for (char& c : dir) {
        if (c == kLzhPathSeparator || c == '\\') c = '/';
    }
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir;
}

class Walker {
public:
    Walker(int fd, uint64_t size) : fd_(fd), size_(size) {}

    LzhListing walk() {
        LzhListing listing;
        uint64_t position = 0;
        while (position < size_) {
            uint8_t first = 0;
            if (!read(position, {&first, 1})) return fail(listing, position, "unreadable");
            if (first == 0) break;  // the end-of-archive mark
            LzhMember member;
            std::string problem = readMember(position, member);
            if (!problem.empty()) return fail(listing, position, problem);
            if (member.end() > size_) return fail(listing, position, "member data cut short");
            position = member.end();
            listing.members.push_back(std::move(member));
        }
        return listing;
    }

    std::optional<LzhMember> one(uint64_t position) {
        LzhMember member;
        uint8_t first = 0;
        if (!read(position, {&first, 1}) || first == 0) return std::nullopt;
        if (!readMember(position, member).empty() || member.end() > size_) return std::nullopt;
        return member;
    }

private:
    static LzhListing fail(LzhListing& listing, uint64_t position, const std::string& what) {
        listing.damage = what + " at offset " + std::to_string(position);
        return std::move(listing);
    }

    bool read(uint64_t offset, std::span<uint8_t> bytes) const {
        if (offset > size_ || bytes.size() > size_ - offset) return false;
        return readExactlyAt(fd_, offset, bytes) == DosError::none;
    }

    std::string readMember(uint64_t position, LzhMember& member) {
        uint8_t common[kLzhCommonHeaderBytes];
        if (!read(position, common)) return "header cut short";
        if (!looksLikeMethod(common + kLzhMethodAt)) return "not an LHA header";
        member.offset = position;
        member.method.assign(reinterpret_cast<const char*>(common + kLzhMethodAt), kLzhMethodBytes);
        member.level = common[kLzhLevelAt];
        switch (member.level) {
            case 0: case 1: return readLevel01(position, common, member);
            case 2: return readLevel2(position, common, member);
            case 3: return readLevel3(position, member);
            default: return "unknown header level";
        }
    }

    std::string readLevel01(uint64_t position, const uint8_t* common, LzhMember& member) {
        // The size byte counts the header from the method on.
        size_t base = size_t{common[kLzhH01SizeAt]} + kLzhMethodAt;
        size_t nameLength = common[kLzhH01NameLengthAt];
        size_t minimum = nameLength + (member.level == 1 ? kLzhH1FixedBytes : kLzhH0FixedBytes);
        if (base < minimum) return "header too short";
        std::vector<uint8_t> header(base);
        if (!read(position, header)) return "header cut short";
        if (lzhHeaderSum(header) != header[kLzhH01SumAt]) return "header checksum error";
        uint32_t packed = le32(&header[kLzhPackedSizeAt]);
        member.originalSize = le32(&header[kLzhOriginalSizeAt]);
        const size_t afterName = kLzhH01NameAt + nameLength;
        member.crc = le16(&header[afterName + kLzhH01CrcAfterName]);
        splitStoredName(std::string(reinterpret_cast<const char*>(&header[kLzhH01NameAt]), nameLength), member);
        member.headerSize = base;
        member.compressedSize = packed;
        if (member.level == 0) return {};
        member.osId = header[afterName + kLzhH1OsIdAfterName];
        uint64_t extensions = 0;
        std::string problem = readExtensions(position + base, le16(&header[base - kLzhExtensionSizeBytes]),
                                             kLzhExtensionSizeBytes, member, extensions);
        if (!problem.empty()) return problem;
        // Level 1 counts its extended headers in the packed size.
        if (extensions > packed) return "extended headers larger than the member";
        member.headerSize = base + extensions;
        member.compressedSize = packed - extensions;
        return {};
    }

    std::string readLevel2(uint64_t position, const uint8_t* common, LzhMember& member) {
        size_t total = le16(common + kLzhH2SizeAt);
        uint8_t osId = 0;
        uint8_t head[kLzhH2FixedBytes];
        if (!read(position, head)) return "header cut short";
        osId = head[kLzhH23OsIdAt];
        // LHA for OS-9/68k counts the header without its own size field.
        if (osId == kLzhOsOs9_68k) total += kLzhH2SizeBytes;
        if (total < kLzhH2FixedBytes) return "header too short";
        member.compressedSize = le32(&head[kLzhPackedSizeAt]);
        member.originalSize = le32(&head[kLzhOriginalSizeAt]);
        member.crc = le16(&head[kLzhH23CrcAt]);
        member.osId = osId;
        member.headerSize = total;
        uint64_t extensions = 0;
        std::string problem = readExtensions(position + kLzhH2FixedBytes, le16(&head[kLzhH2FirstExtensionSizeAt]),
                                             kLzhExtensionSizeBytes, member, extensions);
        if (!problem.empty()) return problem;
        if (kLzhH2FixedBytes + extensions > total) return "extended headers overrun the header";
        return {};
    }

    std::string readLevel3(uint64_t position, LzhMember& member) {
        uint8_t head[kLzhH3FixedBytes];
        if (!read(position, head)) return "header cut short";
        if (le16(head + kLzhH3WordSizeAt) != kLzhH3WordSize) return "unknown level 3 word size";
        uint32_t total = le32(&head[kLzhH3SizeAt]);
        if (total < kLzhH3FixedBytes || total > kMaxHeaderBytes) return "bad header size";
        member.compressedSize = le32(&head[kLzhPackedSizeAt]);
        member.originalSize = le32(&head[kLzhOriginalSizeAt]);
        member.crc = le16(&head[kLzhH23CrcAt]);
        member.osId = head[kLzhH23OsIdAt];
        member.headerSize = total;
        uint64_t extensions = 0;
        std::string problem = readExtensions(position + kLzhH3FixedBytes, le32(&head[kLzhH3FirstExtensionSizeAt]),
                                             kLzhH3WordSize, member, extensions);
        if (!problem.empty()) return problem;
        if (kLzhH3FixedBytes + extensions > total) return "extended headers overrun the header";
        return {};
    }

    // Each extended header: type byte, data, and the size of the next one
    // (`sizeBytes` wide); a size counts all three.
    std::string readExtensions(uint64_t at, uint32_t nextSize, size_t sizeBytes, LzhMember& member,
                               uint64_t& total) {
        for (int count = 0; nextSize != 0; ++count) {
            if (count == kMaxExtendedHeaders) return "too many extended headers";
            if (nextSize < 1 + sizeBytes || nextSize > kMaxHeaderBytes) return "bad extended header";
            std::vector<uint8_t> ext(nextSize);
            if (!read(at + total, ext)) return "extended header cut short";
            const uint8_t* data = ext.data() + 1;
            size_t dataSize = nextSize - 1 - sizeBytes;
            if (ext[0] == kLzhExtFileName && dataSize > 0 && dataSize <= kMaxStoredNameBytes) {
                member.fileName.assign(reinterpret_cast<const char*>(data), dataSize);
            } else if (ext[0] == kLzhExtDirectory && dataSize <= kMaxStoredNameBytes) {
                member.directory = directoryFromExtension(data, dataSize);
            } else if (ext[0] == kLzhExtLargeSizes && dataSize >= kLzhLargeSizesBytes) {
                // 64-bit sizes, for members of 4 GiB and more.
                member.compressedSize = le64(data);
                member.originalSize = le64(data + kLzhLargeOriginalSizeAt);
            }
            total += nextSize;
            nextSize = sizeBytes == kLzhExtensionSizeBytes ? le16(data + dataSize) : le32(data + dataSize);
        }
        return {};
    }

    int fd_;
    uint64_t size_;
};

}  // namespace

std::string LzhMember::storedPath() const {
    return directory.empty() ? fileName : directory + "/" + fileName;
}

LzhListing listLzhMembers(int fd, uint64_t fileSize_bytes) {
    return Walker(fd, fileSize_bytes).walk();
}

std::optional<LzhMember> readLzhMemberAt(int fd, uint64_t fileSize_bytes, uint64_t offset) {
    return Walker(fd, fileSize_bytes).one(offset);
}

}  // namespace qlb
