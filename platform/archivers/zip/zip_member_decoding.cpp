#include "platform/archivers/zip/zip_member_decoding.h"

#include <memory>

#include "platform/archivers/codecs/zip_inflate64.h"
#include "platform/archivers/zip/zip_modern_methods.h"
#include "platform/archivers/zip/zip_support.h"

namespace qlb {

bool isZipMethodDecodedHere(int32_t method) {
    return isLegacyZipMethod(method) || method == kZipMethodDeflate64 || method == kZipMethodLzma ||
           method == kZipMethodXz || method == kZipMethodZstd;
}

namespace {

struct MethodVerb {
    int32_t method;
    std::string_view verb;
};

// One line per method the extraction reads, the member's line naming how
// it was packed: a BZIP2 or LZMA member is not "Inflating".
constexpr MethodVerb kMethodVerbs[] = {
    {ZIP_CM_STORE, "Extracting"},
    {kZipMethodShrink, "Unshrinking"},
    // Reduce with the compression factors 1 to 4: methods 2 to 5.
    {kZipMethodReduce1, "Unreducing"},
    {kZipMethodReduce1 + 1, "Unreducing"},
    {kZipMethodReduce1 + 2, "Unreducing"},
    {kZipMethodReduce4, "Unreducing"},
    {kZipMethodImplode, "Exploding"},
    {ZIP_CM_DEFLATE, "Inflating"},
    {kZipMethodDeflate64, "Inflating"},
    {ZIP_CM_BZIP2, "Unzipping bzip2"},
    {kZipMethodLzma, "Unzipping LZMA"},
    {kZipMethodZstd, "Unzipping Zstandard"},
    {kZipMethodXz, "Unzipping xz"},
};

}  // namespace

std::string_view zipMethodVerb(int32_t method) {
    for (const MethodVerb& entry : kMethodVerbs) {
        if (entry.method == method) return entry.verb;
    }
    return "Extracting";
}

StoredInput storedInputOf(zip_file_t* file) {
    return [file](std::span<uint8_t> buffer) -> int64_t {
        const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        return got < 0 ? -1 : got;
    };
}

ArchiveStatus ZipMemberDecoder::decode(zip_uint64_t index, const zip_stat_t& st, const LegacyOutput& out) {
    const int32_t method = st.comp_method;
    if (!isZipMethodDecodedHere(method)) {
        return archiveError(zipMethodLabel(method) + " members are not supported", DosError::accessDenied);
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        return archiveError("encrypted, not extracted", DosError::accessDenied);
    }
    auto noDirectory = [] { return archiveError("the central directory cannot be read"); };
    uint16_t flags = 0;
    if (isLegacyZipMethod(method)) {
        // Implode reads its window and trees from the flags. The directory
        // read here must be the one libzip read (names cannot tell: libzip
        // reports a Unicode path field in place of the stored name).
        if (directory_ == nullptr || index >= directory_->entries.size()) return noDirectory();
        const ZipCentralEntry& entry = directory_->entries[index];
        if (entry.method != st.comp_method || entry.crc != st.crc ||
            ((st.valid & ZIP_STAT_COMP_SIZE) && entry.packedSize_bytes != st.comp_size)) {
            return noDirectory();
        }
        flags = entry.flags;
    }
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED),
                                                         zip_fclose);
    if (!in) return archiveError(zip_strerror(archive_));
    const StoredInput input = storedInputOf(in.get());
    bool refused = false;
    const LegacyOutput counted = [&](std::span<const uint8_t> bytes) {
        ArchiveStatus given = out(bytes);
        refused = !given.ok();
        return given;
    };
    LegacyDecodeResult result = archiveError(DosError::invalidData);
    switch (method) {
        case kZipMethodDeflate64: result = inflate64(input, st.size, counted); break;
        case kZipMethodLzma: result = unlzma(input, st.size, counted); break;
        case kZipMethodXz: result = unxz(input, st.size, counted); break;
        case kZipMethodZstd: result = unzstd(input, st.size, counted); break;
        default: result = decodeLegacyZipMember(method, flags, input, st.size, counted); break;
    }
    if (!result.ok()) {
        // The output's own error, or an encryption the flags tell of.
        if (refused || result.error().code != DosError::invalidData) return result.error();
        // The stored bytes themselves could not be read: libzip says why.
        if (zip_file_get_error(in.get())->zip_err != ZIP_ER_OK) {
            return archiveError(std::string(zip_file_strerror(in.get())) + ", member damaged");
        }
        return result.error();
    }
    if (result->size_bytes != st.size) return archiveError("length error, member damaged");
    if ((st.valid & ZIP_STAT_CRC) && result->crc != st.crc) return archiveError("CRC error, member damaged");
    return {};
}

}  // namespace qlb
