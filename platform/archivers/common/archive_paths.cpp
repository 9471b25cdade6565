/*
 * Completes an archive name whose last component has no dot, preferring the spelling of a file
 * already in the directory over the one the caller typed.
 */
#include "platform/archivers/common/archive_paths.h"

#include <dirent.h>

#include <memory>

#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/dos/dos_names.h"

namespace qlb {

std::string archiveWithDefaultExtension(const std::string& archivePath, std::string_view extension) {
    std::string base = baseName(archivePath);
    if (base.empty() || base.find('.') != std::string::npos) return archivePath;
    std::string wanted = base + std::string(extension);
    std::string directory = directoryOf(archivePath);
    // Keeps the path in the form the caller gave: a bare name gets no directory in front, and the
    // root does not become "//".
    std::string prefix = archivePath.find('/') == std::string::npos ? ""
                         : directory == "/"                        ? "/"
                                                                   : directory + "/";
    if (DirectoryReader dir = readDirectory(directory)) {
        // DOS names match without regard to case: GAME finds game.LZH.
        while (dirent* entry = ::readdir(dir.get())) {
            if (equalsIgnoringCase(entry->d_name, wanted)) return prefix + entry->d_name;
        }
    }
    // Reached too when the directory cannot be read.
    return prefix + wanted;
}

}  // namespace qlb
