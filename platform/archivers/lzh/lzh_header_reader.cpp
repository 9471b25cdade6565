#include <algorithm>
#include <cstring>

#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/lzh/lzh_headers.h"
#include "platform/archivers/common/little_endian.h"

namespace qlb {

namespace {

constexpr size_t kMaxHeaderBytes = 65536;
constexpr int kMaxExtendedHeaders = 256;
// What one read of a header takes: more than most headers with their
// extended headers, little enough to cost nothing in a member's data.
constexpr size_t kReadAheadBytes = 4096;

constexpr uint32_t kShiftJisCodePage = 932;

bool looksLikeMethod(const uint8_t* p) { return p[0] == '-' && p[kLzhMethodBytes - 1] == '-'; }

// A path as LHA stores it with its separators ('\', 0xFF, some tools '/')
// made '/'; with `shiftJis`, a '\' that is the second byte of a Shift-JIS
// character stays (0xFF never is one), and `inName` is set.
std::string withSlashes(std::string path, bool shiftJis, bool& inName) {
    for (char& c : path) {
        if (c == kLzhPathSeparator) c = '/';
    }
    if (std::optional<std::string> japanese = shiftJis ? shiftJisPath(path) : std::nullopt) {
        inName = true;
        return *japanese;
    }
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

// The names a header holds, as stored, until its extended headers are read:
// one of them may say which character set the names are in.
struct StoredNames {
    std::string path;                      // the level 0 and 1 name field
    std::optional<std::string> fileName;   // extended header 0x01
    std::optional<std::string> directory;  // extended header 0x02
    uint32_t codePage = 0;                 // extended header 0x46, 0 when none
};

// Level 0 and 1 name fields hold the whole path; extended header 0x02 holds
// the directory, its components ended by 0xFF. The directory keeps '/' here.
void settleNames(const StoredNames& stored, LzhMember& member) {
    // Names without a code page are often Shift-JIS, LHA's home character set.
    const bool shiftJis = stored.codePage == 0 || stored.codePage == kShiftJisCodePage;
    bool inName = false;
    // Amiga LhA puts a comment after a NUL in the name field.
    const std::string path = withSlashes(stored.path.substr(0, stored.path.find('\0')), shiftJis, inName);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        member.fileName = path;
    } else {
        member.directory = path.substr(0, slash);
        member.fileName = path.substr(slash + 1);
    }
    if (stored.fileName) {
        member.fileName = *stored.fileName;
        if (std::optional<std::string> japanese = shiftJis ? shiftJisPath(member.fileName) : std::nullopt) {
            inName = true;
            member.fileName = *japanese;
        }
    }
    if (stored.directory) {
        member.directory = withSlashes(*stored.directory, shiftJis, inName);
        while (!member.directory.empty() && member.directory.back() == '/') member.directory.pop_back();
    }
    member.backslashes = inName ? Backslashes::inName : Backslashes::separate;
}

class Walker {
public:
    Walker(int fd, uint64_t size, std::span<const uint8_t> known = {}, uint64_t knownAt = 0)
        : fd_(fd), size_(size), known_(known), knownAt_(knownAt) {}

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

    // A header is read in several small pieces (its fixed part, then its
    // name, then each extended header): they come from one read of the
    // file ahead of them, so that a header costs one read, not six.
    bool read(uint64_t offset, std::span<uint8_t> bytes) {
        if (offset > size_ || bytes.size() > size_ - offset) return false;
        if (offset >= knownAt_ && offset - knownAt_ <= known_.size() && bytes.size() <= known_.size() - (offset - knownAt_)) {
            std::memcpy(bytes.data(), known_.data() + (offset - knownAt_), bytes.size());
            return true;
        }
        if (offset < aheadAt_ || offset - aheadAt_ + bytes.size() > ahead_.size()) {
            const uint64_t want = std::max<uint64_t>(bytes.size(), std::min<uint64_t>(kReadAheadBytes, size_ - offset));
            ahead_.resize(static_cast<size_t>(want));
            if (readExactlyAt(fd_, offset, ahead_) != DosError::none) {
                ahead_.clear();
                return false;
            }
            aheadAt_ = offset;
        }
        std::memcpy(bytes.data(), ahead_.data() + (offset - aheadAt_), bytes.size());
        return true;
    }

    ArchiveStatus readMember(uint64_t position, LzhMember& member) {
        uint8_t common[kLzhCommonHeaderBytes];
        if (!read(position, common)) return archiveError("header cut short");
        if (!looksLikeMethod(common + kLzhMethodAt)) return archiveError("not an LHA header");
        member.offset = position;
        member.method.assign(reinterpret_cast<const char*>(common + kLzhMethodAt), kLzhMethodBytes);
        member.level = common[kLzhLevelAt];
        names_ = {};
        ArchiveStatus fields;
        switch (member.level) {
            case 0: case 1: fields = readLevel01(position, common, member); break;
            case 2: fields = readLevel2(position, common, member); break;
            case 3: fields = readLevel3(position, member); break;
            default: return archiveError("unknown header level");
        }
        if (fields.ok()) settleNames(names_, member);
        return fields;
    }

    ArchiveStatus readLevel01(uint64_t position, const uint8_t* common, LzhMember& member) {
        // The size byte counts the header from the method on.
        size_t base = size_t{common[kLzhH01SizeAt]} + kLzhMethodAt;
        size_t nameLength = common[kLzhH01NameLengthAt];
        size_t minimum = nameLength + (member.level == 1 ? kLzhH1FixedBytes : kLzhH0FixedBytes);
        if (base < minimum) return archiveError("header too short");
        std::vector<uint8_t> header(base);
        if (!read(position, header)) return archiveError("header cut short");
        if (lzhHeaderSum(header) != header[kLzhH01SumAt]) return archiveError("header checksum error");
        uint32_t packed = le32(&header[kLzhPackedSizeAt]);
        member.originalSize = le32(&header[kLzhOriginalSizeAt]);
        const size_t afterName = kLzhH01NameAt + nameLength;
        member.crc = le16(&header[afterName + kLzhH01CrcAfterName]);
        names_.path.assign(reinterpret_cast<const char*>(&header[kLzhH01NameAt]), nameLength);
        member.headerSize = base;
        member.compressedSize = packed;
        if (member.level == 0) return {};
        member.osId = header[afterName + kLzhH1OsIdAfterName];
        uint64_t extensions = 0;
        if (ArchiveStatus extended = readExtensions(position + base, le16(&header[base - kLzhExtensionSizeBytes]),
                                                    kLzhExtensionSizeBytes, member, extensions);
            !extended.ok()) {
            return extended;
        }
        // Level 1 counts its extended headers in the packed size.
        if (extensions > packed) return archiveError("extended headers larger than the member");
        member.headerSize = base + extensions;
        member.compressedSize = packed - extensions;
        return {};
    }

    ArchiveStatus readLevel2(uint64_t position, const uint8_t* common, LzhMember& member) {
        size_t total = le16(common + kLzhH2SizeAt);
        uint8_t osId = 0;
        uint8_t head[kLzhH2FixedBytes];
        if (!read(position, head)) return archiveError("header cut short");
        osId = head[kLzhH23OsIdAt];
        // LHA for OS-9/68k counts the header without its own size field.
        if (osId == kLzhOsOs9_68k) total += kLzhH2SizeBytes;
        if (total < kLzhH2FixedBytes) return archiveError("header too short");
        member.compressedSize = le32(&head[kLzhPackedSizeAt]);
        member.originalSize = le32(&head[kLzhOriginalSizeAt]);
        member.crc = le16(&head[kLzhH23CrcAt]);
        member.osId = osId;
        member.headerSize = total;
        return readExtensionsWithin(position, kLzhH2FixedBytes, total, le16(&head[kLzhH2FirstExtensionSizeAt]),
                                    kLzhExtensionSizeBytes, member);
    }

    ArchiveStatus readLevel3(uint64_t position, LzhMember& member) {
        uint8_t head[kLzhH3FixedBytes];
        if (!read(position, head)) return archiveError("header cut short");
        if (le16(head + kLzhH3WordSizeAt) != kLzhH3WordSize) return archiveError("unknown level 3 word size");
        uint32_t total = le32(&head[kLzhH3SizeAt]);
        if (total < kLzhH3FixedBytes || total > kMaxHeaderBytes) return archiveError("bad header size");
        member.compressedSize = le32(&head[kLzhPackedSizeAt]);
        member.originalSize = le32(&head[kLzhOriginalSizeAt]);
        member.crc = le16(&head[kLzhH23CrcAt]);
        member.osId = head[kLzhH23OsIdAt];
        member.headerSize = total;
        return readExtensionsWithin(position, kLzhH3FixedBytes, total, le32(&head[kLzhH3FirstExtensionSizeAt]),
                                    kLzhH3WordSize, member);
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
            if (ext[0] == kLzhExtFileName && dataSize > 0 && dataSize <= kMaxStoredNameBytes) {
                names_.fileName.emplace(reinterpret_cast<const char*>(data), dataSize);
            } else if (ext[0] == kLzhExtDirectory && dataSize <= kMaxStoredNameBytes) {
                names_.directory.emplace(reinterpret_cast<const char*>(data), dataSize);
            } else if (ext[0] == kLzhExtCodePage && dataSize == kLzhCodePageBytes) {
                names_.codePage = le32(data);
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
    std::span<const uint8_t> known_;  // the file's bytes from knownAt_ on, the caller's
    uint64_t knownAt_;
    std::vector<uint8_t> ahead_;  // the file's bytes from aheadAt_ on
    uint64_t aheadAt_ = 0;
    StoredNames names_;  // of the header being read
};

}  // namespace

std::string LzhMember::storedPath() const {
    return directory.empty() ? fileName : directory + "/" + fileName;
}

LzhListing listLzhMembers(int fd, uint64_t fileSize_bytes) {
    return Walker(fd, fileSize_bytes).walk();
}

std::optional<LzhMember> readLzhMemberAt(int fd, uint64_t fileSize_bytes, uint64_t offset,
                                         std::span<const uint8_t> known, uint64_t knownAt) {
    return Walker(fd, fileSize_bytes, known, knownAt).one(offset);
}

}  // namespace qlb
