#include <cstring>

#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/lzh/lzh_headers.h"
#include "platform/archivers/common/little_endian.h"

namespace qlb {

namespace {

constexpr size_t kCommonHeaderBytes = 22;
constexpr size_t kLevel2MinHeaderBytes = 26;
constexpr size_t kLevel3HeaderBytes = 32;
constexpr size_t kMaxHeaderBytes = 65536;
constexpr int kMaxExtendedHeaders = 256;

bool looksLikeMethod(const uint8_t* p) { return p[0] == '-' && p[4] == '-'; }

// Level 0 paths use '\' (some tools '/'); the directory keeps '/' here.
void splitStoredName(const std::string& stored, LzhMember& member) {
    // Amiga LhA puts a comment after a NUL in the name field.
    std::string path = stored.substr(0, stored.find('\0'));
    for (char& c : path) {
        if (c == '\\' || c == static_cast<char>(0xFF)) c = '/';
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
        if (c == static_cast<char>(0xFF) || c == '\\') c = '/';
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
            if (ArchiveStatus header = readMember(position, member); !header.ok()) {
                return fail(listing, position, header.error().text());
            }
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
        if (!readMember(position, member).ok() || member.end() > size_) return std::nullopt;
        return member;
    }

private:
    static LzhListing fail(LzhListing& listing, uint64_t position, const std::string& what) {
        listing.walk = archiveError(what + " at offset " + std::to_string(position));
        return std::move(listing);
    }

    bool read(uint64_t offset, std::span<uint8_t> bytes) const {
        if (offset > size_ || bytes.size() > size_ - offset) return false;
        return readExactlyAt(fd_, offset, bytes) == DosError::none;
    }

    ArchiveStatus readMember(uint64_t position, LzhMember& member) {
        uint8_t common[kCommonHeaderBytes];
        if (!read(position, common)) return archiveError("header cut short");
        if (!looksLikeMethod(common + 2)) return archiveError("not an LHA header");
        member.offset = position;
        member.method.assign(reinterpret_cast<const char*>(common + 2), 5);
        member.level = common[20];
        switch (member.level) {
            case 0: case 1: return readLevel01(position, common, member);
            case 2: return readLevel2(position, common, member);
            case 3: return readLevel3(position, member);
            default: return archiveError("unknown header level");
        }
    }

    ArchiveStatus readLevel01(uint64_t position, const uint8_t* common, LzhMember& member) {
        size_t base = size_t{common[0]} + 2;
        size_t nameLength = common[21];
        size_t minimum = kCommonHeaderBytes + nameLength + 2 + (member.level == 1 ? 3 : 0);
        if (base < minimum) return archiveError("header too short");
        std::vector<uint8_t> header(base);
        if (!read(position, header)) return archiveError("header cut short");
        uint8_t sum = 0;
        for (size_t i = 2; i < base; ++i) sum = static_cast<uint8_t>(sum + header[i]);
        if (sum != header[1]) return archiveError("header checksum error");
        uint32_t packed = le32(&header[7]);
        member.originalSize = le32(&header[11]);
        member.crc = le16(&header[22 + nameLength]);
        splitStoredName(std::string(reinterpret_cast<const char*>(&header[22]), nameLength), member);
        member.headerSize = base;
        member.compressedSize = packed;
        if (member.level == 0) return {};
        member.osId = header[24 + nameLength];
        uint64_t extensions = 0;
        ArchiveStatus extended = readExtensions(position + base, le16(&header[base - 2]), 2, member, extensions);
        if (!extended.ok()) return extended;
        // Level 1 counts its extended headers in the packed size.
        if (extensions > packed) return archiveError("extended headers larger than the member");
        member.headerSize = base + extensions;
        member.compressedSize = packed - extensions;
        return {};
    }

    ArchiveStatus readLevel2(uint64_t position, const uint8_t* common, LzhMember& member) {
        size_t total = le16(common);
        uint8_t osId = 0;
        uint8_t head[kLevel2MinHeaderBytes];
        if (!read(position, head)) return archiveError("header cut short");
        osId = head[23];
        // LHA for OS-9/68k counts the header without its own size field.
        if (osId == 'K') total += 2;
        if (total < kLevel2MinHeaderBytes) return archiveError("header too short");
        member.compressedSize = le32(&head[7]);
        member.originalSize = le32(&head[11]);
        member.crc = le16(&head[21]);
        member.osId = osId;
        member.headerSize = total;
        return readExtensionsWithin(position, kLevel2MinHeaderBytes, total, le16(&head[24]), 2, member);
    }

    ArchiveStatus readLevel3(uint64_t position, LzhMember& member) {
        uint8_t head[kLevel3HeaderBytes];
        if (!read(position, head)) return archiveError("header cut short");
        if (le16(head) != 4) return archiveError("unknown level 3 word size");
        uint32_t total = le32(&head[24]);
        if (total < kLevel3HeaderBytes || total > kMaxHeaderBytes) return archiveError("bad header size");
        member.compressedSize = le32(&head[7]);
        member.originalSize = le32(&head[11]);
        member.crc = le16(&head[21]);
        member.osId = head[23];
        member.headerSize = total;
        return readExtensionsWithin(position, kLevel3HeaderBytes, total, le32(&head[28]), 4, member);
    }

    // The extended headers of a level 2 or 3 header, the first `firstSize`
    // bytes long, behind the header's `fixedBytes`; all of them must end
    // inside the `total` bytes the header counts.
    ArchiveStatus readExtensionsWithin(uint64_t position, size_t fixedBytes, uint64_t total, uint32_t firstSize,
                                       size_t sizeBytes, LzhMember& member) {
        uint64_t extensions = 0;
        if (ArchiveStatus extended = readExtensions(position + fixedBytes, firstSize, sizeBytes, member, extensions);
            !extended.ok()) {
            return extended;
        }
        if (fixedBytes + extensions > total) return archiveError("extended headers overrun the header");
        return {};
    }

    // Each extended header: type byte, data, and the size of the next one
    // (`sizeBytes` wide); a size counts all three.
    ArchiveStatus readExtensions(uint64_t at, uint32_t nextSize, size_t sizeBytes, LzhMember& member,
                               uint64_t& total) {
        for (int count = 0; nextSize != 0; ++count) {
            if (count == kMaxExtendedHeaders) return archiveError("too many extended headers");
            if (nextSize < 1 + sizeBytes || nextSize > kMaxHeaderBytes) return archiveError("bad extended header");
            std::vector<uint8_t> ext(nextSize);
            if (!read(at + total, ext)) return archiveError("extended header cut short");
            const uint8_t* data = ext.data() + 1;
            size_t dataSize = nextSize - 1 - sizeBytes;
            if (ext[0] == 0x01 && dataSize > 0 && dataSize <= kMaxStoredNameBytes) {
                member.fileName.assign(reinterpret_cast<const char*>(data), dataSize);
            } else if (ext[0] == 0x02 && dataSize <= kMaxStoredNameBytes) {
                member.directory = directoryFromExtension(data, dataSize);
            } else if (ext[0] == 0x42 && dataSize >= 16) {
                // 64-bit sizes, for members of 4 GiB and more.
                member.compressedSize = le64(data);
                member.originalSize = le64(data + 8);
            }
            total += nextSize;
            nextSize = sizeBytes == 2 ? le16(data + dataSize) : le32(data + dataSize);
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
