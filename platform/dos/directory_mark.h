// A hidden mark inside a directory: a small text file whose name begins
// with '.', so that the DOS layer never lists it. No DOS program, no DEL and
// no archiver's add ever sees it; only these operations read and remove it.
// The launcher marks its scratch directory with the archive it belongs to.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/dos_layer.h"

namespace qlb {

// Writes (or replaces) the mark of the existing directory `dosDirectory`.
DosError writeDirectoryMark(const DosLayer& dos, std::string_view dosDirectory, std::string_view text);
// The mark's text; error fileNotFound when the directory has none,
// pathNotFound when the directory does not exist.
DosResult<std::string> readDirectoryMark(const DosLayer& dos, std::string_view dosDirectory);
// Removes the mark; none there is no error.
DosError removeDirectoryMark(const DosLayer& dos, std::string_view dosDirectory);

enum class DirectoryKind {
    missing,     // nothing of that name
    notDirectory,
    empty,       // a directory holding nothing but, perhaps, its mark
    holdsFiles,  // a directory holding anything else, hidden entries included
};
DirectoryKind directoryKind(const DosLayer& dos, std::string_view dosDirectory);

}  // namespace qlb
