#include "platform/archivers/zip_legacy_members.h"

#include <cstring>
#include <memory>

#include "platform/archivers/zip_support.h"

namespace qlb {

namespace {

constexpr size_t kReadChunkBytes = 256 * 1024;

}  // namespace

std::string legacyMethodVerb(int32_t method) {
    switch (method) {
        case kZipMethodShrink: return "Unshrinking";
        case kZipMethodImplode: return "Exploding";
        default: return "Unreducing";
    }
}

ZipLegacyMembers::Read ZipLegacyMembers::storedBytes(zip_uint64_t index, const zip_stat_t& st,
                                                     std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED),
                                                         zip_fclose);
    if (!in) return {zip_strerror(archive_)};
    // Grown as the bytes arrive, so a recorded size larger than the archive
    // costs no memory.
    for (;;) {
        size_t have = bytes.size();
        bytes.resize(have + kReadChunkBytes);
        zip_int64_t got = zip_fread(in.get(), bytes.data() + have, kReadChunkBytes);
        if (got < 0) return {std::string(zip_file_strerror(in.get())) + ", member damaged"};
        bytes.resize(have + static_cast<size_t>(got));
        if (got == 0) break;
    }
    if ((st.valid & ZIP_STAT_COMP_SIZE) && bytes.size() != st.comp_size) return {"length error, member damaged"};
    return {};
}

std::optional<uint16_t> ZipLegacyMembers::flagsOf(zip_uint64_t index, const zip_stat_t& st) {
    if (!directory_) directory_ = readZipCentralDirectory(archivePath_);
    if (!directory_->ok() || index >= directory_->value.size()) return std::nullopt;
    const ZipCentralEntry& entry = directory_->value[index];
    // The directory read here must be the one libzip read. (Names cannot
    // tell: libzip reports a Unicode path field in place of the stored name.)
    if (entry.method != st.comp_method || entry.crc != st.crc ||
        (entry.compressedSize_bytes != 0xFFFFFFFF && entry.compressedSize_bytes != st.comp_size)) {
        return std::nullopt;
    }
    return entry.flags;
}

ZipLegacyMembers::Read ZipLegacyMembers::decode(zip_uint64_t index, const zip_stat_t& st,
                                                std::span<const uint8_t> stored, const LegacyOutput& out) {
    std::optional<uint16_t> flags = flagsOf(index, st);
    if (!flags) return {"the central directory cannot be read"};
    LegacyDecodeResult result = decodeLegacyZipMember(st.comp_method, *flags, stored, st.size, out);
    switch (result.problem) {
        case LegacyDecodeProblem::none: break;
        case LegacyDecodeProblem::outputFailed: return {"write error", result.outputError};
        case LegacyDecodeProblem::encrypted: return {"encrypted, not extracted"};
        case LegacyDecodeProblem::unsupportedMethod: return {zipMethodName(st.comp_method) + " members are not supported"};
        case LegacyDecodeProblem::damaged: return {"data error, member damaged"};
    }
    if (result.size_bytes != st.size) return {"length error, member damaged"};
    if ((st.valid & ZIP_STAT_CRC) && result.crc != st.crc) return {"CRC error, member damaged"};
    return {};
}

}  // namespace qlb
