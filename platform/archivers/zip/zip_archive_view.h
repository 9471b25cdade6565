// A ZIP archive opened with libzip as Info-ZIP's unzip reads it: an
// archive with bytes glued in front (a self-extractor's stub, padding) is
// seen from where its offsets count, and an end record that marks Zip64
// with no Zip64 record behind it is read with the directory's real offset.
// Archives whose members overlap, split archives and encrypted directories
// are refused with a message that says which.
#pragma once

#include <zip.h>

#include <memory>
#include <string>

#include "platform/archivers/zip/zip_central_directory.h"
#include "platform/archivers/zip/zip_support.h"
#include "platform/dos/descriptors.h"

namespace qlb {

struct OpenedZip {
    std::unique_ptr<zip_t, ZipDiscard> archive;
    ZipDirectory directory;                      // as read here, in libzip's order
    bool directoryRead = false;                  // false: libzip read it, we could not
    UniqueFd file;                               // the archive's file, open to read; valid when directoryRead
};

// Opens the archive at `path` for reading; fails in PKUNZIP's words
// ("not a ZIP file", "damaged (members overlap)"), fileNotFound when there
// is no such file.
ArchiveResult<OpenedZip> openZipForReading(const std::string& path);

// True when libzip needs the mended view to read the archive.
bool zipNeedsView(const ZipDirectory& directory);

}  // namespace qlb
