// How the archivers name an archive: as LHA and PKZIP do, an archive named
// without an extension gets the archiver's own (".lzh", ".zip").
#pragma once

#include <string>
#include <string_view>

namespace qlb {

// `archivePath` itself when its last component has an extension; otherwise
// the existing file of that name plus `extension` found regardless of case,
// or the name plus `extension` as given when there is none.
std::string archiveWithDefaultExtension(const std::string& archivePath, std::string_view extension);

}  // namespace qlb
