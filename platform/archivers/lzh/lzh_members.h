// The LZH format as the add and the extraction see it (archive_format.h):
// the archive read through liblhasa, members kept byte for byte and files
// packed with -lh5-, every member decoded by its method.
#pragma once

#include <memory>
#include <string>

#include "platform/archivers/common/archive_format.h"

namespace qlb {

extern const ArchiveFormat kLzhArchiveFormat;

// The archive at `path` for an add; a missing one has no members.
ArchiveResult<std::unique_ptr<ArchiveUpdate>> openLzhForUpdate(const std::string& path);
// The archive at `path` for an extraction.
ArchiveResult<std::unique_ptr<ArchiveReading>> openLzhForExtraction(const std::string& path);

}  // namespace qlb
