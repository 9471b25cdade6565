// The ZIP format as the add and the extraction see it (archive_format.h):
// the archive read with libzip and the directory read here, members kept
// as stored and files deflated in one pass, every member decoded by its
// method.
#pragma once

#include <memory>
#include <string>

#include "platform/archivers/common/archive_format.h"
#include "platform/archivers/zip/zip_archive_view.h"

namespace qlb {

extern const ArchiveFormat kZipArchiveFormat;

// The archive at `path` for an add; a missing one has no members.
ArchiveResult<std::unique_ptr<ArchiveUpdate>> openZipForUpdate(const std::string& path);
// The archive at `path` for an extraction.
ArchiveResult<std::unique_ptr<ArchiveReading>> openZipForExtraction(const std::string& path);

}  // namespace qlb
