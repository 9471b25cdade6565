// Reading PKZIP 1.x members (Shrunk, Reduced, Imploded) of an archive opened
// with libzip: libzip hands over the stored bytes, the central directory the
// flags, and the decoders here the content, checked against the archive's
// size and CRC-32.
#pragma once

#include <zip.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/archivers/zip_central_directory.h"
#include "platform/archivers/zip_legacy_methods.h"

namespace qlb {

// "Unshrinking", "Unreducing", "Exploding": what PKUNZIP says it does.
std::string legacyMethodVerb(int32_t method);

class ZipLegacyMembers {
public:
    // Borrows `archive`, opened read-only from `archivePath`.
    ZipLegacyMembers(zip_t* archive, std::string archivePath) : archive_(archive), archivePath_(std::move(archivePath)) {}

    struct Read {
        std::string problem;                     // empty on success, else in PKUNZIP's words
        DosError outputError = DosError::none;   // set when `out` refused the bytes
        bool ok() const { return problem.empty(); }
    };

    // The stored bytes of member `index`, read whole.
    Read storedBytes(zip_uint64_t index, const zip_stat_t& st, std::vector<uint8_t>& bytes);
    // Decodes the stored bytes of member `index` into `out`; a CRC-32 or
    // length that differs from the archive's is an error.
    Read decode(zip_uint64_t index, const zip_stat_t& st, std::span<const uint8_t> stored, const LegacyOutput& out);

private:
    std::optional<uint16_t> flagsOf(zip_uint64_t index, const zip_stat_t& st);

    zip_t* archive_;
    std::string archivePath_;
    std::optional<DosResult<std::vector<ZipCentralEntry>>> directory_;
};

}  // namespace qlb
