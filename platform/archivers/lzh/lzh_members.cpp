// The LZH format's side of an extraction: the members as liblhasa lists
// them, each decoded with its CRC-16 and length checked, and an archive
// that must end where its last member ends.
#include "platform/archivers/lzh/lzh_members.h"

#include "platform/archivers/codecs/lha_crc16.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/lzh/lzh_archive_reader.h"
#include "platform/archivers/lzh/lzh_format.h"

namespace qlb {

namespace {

constexpr uint64_t kLargestMember_bytes = 0xFFFFFFFFu;  // 32-bit size fields

// Methods that only copy: LHA says "Extracting" for them, "Melting" otherwise.
bool isStoredMethod(const std::string& method) {
    return method == kLzhMethodStored || method == kLzhMethodLarcStored || method == kLzhMethodPmarcStored;
}

uint32_t lhaCrc16(uint32_t running, std::span<const uint8_t> bytes) {
    LhaCrc16 crc(static_cast<uint16_t>(running));
    crc.update(bytes);
    return crc.value();
}

class LzhReading final : public ArchiveReading {
public:
    // Takes the reader over.
    explicit LzhReading(std::unique_ptr<LzhArchiveReader> reader) : reader_(std::move(reader)) {}

    ArchiveResult<std::optional<ListedMember>> next() override {
        entry_ = reader_->next();
        if (!entry_) return std::optional<ListedMember>();
        ListedMember member;
        member.storedPath = entry_->storedPath();
        member.backslashes = entry_->backslashes;
        member.kind = entry_->isLink        ? MemberKind::link
                      : entry_->isDevice    ? MemberKind::device
                      : entry_->isDirectory ? MemberKind::folder
                                            : MemberKind::file;
        if (entry_->timestamp != 0) member.mtime = static_cast<time_t>(entry_->timestamp);
        member.verb = isStoredMethod(entry_->method) ? "Extracting" : "Melting";
        return std::optional<ListedMember>(std::move(member));
    }

    ArchiveStatus canDecode() override {
        if (entry_->sizeMisread) return archiveError("4 GiB or larger, not extracted");
        return reader_->canDecode();
    }

    // The reader's error says what is wrong with the member ("CRC error,
    // member damaged"), or is the output's own.
    ArchiveStatus decode(const MemberOutput& output) override {
        return reader_->decode([&](std::span<const uint8_t> bytes) { return archiveStatus(output(bytes)); });
    }

    ArchiveStatus end() override { return reader_->damage(); }

private:
    std::unique_ptr<LzhArchiveReader> reader_;
    std::optional<LzhEntry> entry_;
};

}  // namespace

constinit const ArchiveFormat kLzhArchiveFormat{".lzh", "", lhaCrc16, kLargestMember_bytes,
                                               openLzhForUpdate, openLzhForExtraction};

ArchiveResult<std::unique_ptr<ArchiveReading>> openLzhForExtraction(const std::string& path) {
    ArchiveResult<std::unique_ptr<LzhArchiveReader>> opened = LzhArchiveReader::open(path);
    if (!opened.ok()) return opened.error();
    return std::unique_ptr<ArchiveReading>(std::make_unique<LzhReading>(std::move(*opened)));
}

}  // namespace qlb
