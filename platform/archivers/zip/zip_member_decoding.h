// The ZIP members decoded here rather than by libzip: PKZIP 1.x's Shrink,
// Reduce and Implode, Deflate64, LZMA, xz and Zstandard. libzip hands over
// their stored bytes a piece at a time, the central directory read here
// the flags, and the decoders the content, checked against the archive's
// size and CRC-32.
#pragma once

#include <zip.h>

#include <string>
#include <string_view>

#include "platform/archivers/zip/zip_central_directory.h"
#include "platform/archivers/codecs/zip_legacy_methods.h"
#include "platform/archivers/codecs/zip_stored_input.h"

namespace qlb {

// True for the methods decoded here.
bool isZipMethodDecodedHere(int32_t method);

// What the extraction says of a member of that method, in PKUNZIP's words:
// "Extracting" (stored), "Unshrinking", "Unreducing", "Exploding",
// "Inflating", "Unzipping bzip2", ...; "Extracting" for any other.
std::string_view zipMethodVerb(int32_t method);

// The stored bytes of an open member (opened with ZIP_FL_COMPRESSED).
StoredInput storedInputOf(zip_file_t* file);

class ZipMemberDecoder {
public:
    // Borrows `archive` and `directory` (the one read with it, in libzip's
    // order; null when only libzip could read the archive).
    ZipMemberDecoder(zip_t* archive, const ZipDirectory* directory) : archive_(archive), directory_(directory) {}

    // Decodes member `index` into `out`; a CRC-32 or length that differs
    // from the archive's is an error, in PKUNZIP's words. An output that
    // refused the bytes comes back as its own error.
    ArchiveStatus decode(zip_uint64_t index, const zip_stat_t& st, const LegacyOutput& out);

private:
    zip_t* archive_;
    const ZipDirectory* directory_;
};

}  // namespace qlb
