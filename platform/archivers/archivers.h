// The archiver stand-ins behind `lha`, `pkunzip` and `pkzip`, working on host
// paths. Each reports one line per member in the archiver's own words through
// `say` and returns 0, or a non-zero code after a clear message on failure.
// They never extract outside the target directory and never leave a damaged
// archive in place of a good one.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qlb {

using ArchiverOutput = std::function<void(std::string_view line)>;

// lha e ARCHIVE: every member into `targetDir`, in its folders; a drive,
// the root, "." and ".." are dropped from every stored path.
int lhaExtract(const std::string& archivePath, const std::string& targetDir,
               const ArchiverOutput& say);
// lha a ARCHIVE FILES: the named files of `sourceDir` (host names, or host
// paths below it such as "DATA/LEVEL.DAT") are added, replacing members of
// the same path (case ignored); other members stay. A new file of a folder
// is stored under its DOS path.
int lhaAdd(const std::string& archivePath, const std::string& sourceDir,
           const std::vector<std::string>& fileNames, const ArchiverOutput& say);
// pkunzip ARCHIVE TARGET: as lha e.
int zipExtract(const std::string& archivePath, const std::string& targetDir,
               const ArchiverOutput& say);
// pkzip ARCHIVE FILES: as lha a.
int zipAdd(const std::string& archivePath, const std::string& sourceDir,
           const std::vector<std::string>& fileNames, const ArchiverOutput& say);

// Whether an existing archive came with folders (a member in a folder, or a
// folder member): its add command then takes the files of the folders too.
// False for a missing or unreadable archive.
bool lhaArchiveHasFolders(const std::string& archivePath);
bool zipArchiveHasFolders(const std::string& archivePath);

}  // namespace qlb
