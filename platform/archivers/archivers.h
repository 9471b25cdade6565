// The archiver stand-ins behind `lha`, `pkunzip` and `pkzip`, working on host
// paths. Each reports one line per member in the archiver's own words through
// `say` and returns 0, or a non-zero code after a clear message on failure.
// They never extract outside the target directory and never leave a damaged
// archive in place of a good one.
#pragma once

#include <string>
#include <vector>

#include "platform/archivers/common/archiver_output.h"

namespace qlb {

class HeldFiles;

// lha e ARCHIVE: every member into `targetDir`, in its folders; a drive,
// the root, "." and ".." are dropped from every stored path. Each member
// file written whole, its CRC checked and its time set, is recorded in
// `held` as it then stands; a member that fails takes its path's record
// away.
int lhaExtract(const std::string& archivePath, const std::string& targetDir,
               const ArchiverOutput& say, HeldFiles* held = nullptr);
// lha a ARCHIVE FILES: the named files of `sourceDir` (host names, or host
// paths below it such as "DATA/LEVEL.DAT") are added, replacing members of
// the same path (case ignored); other members stay. A new file is stored
// under its host path. Files of one DOS path in two spellings (case twins)
// are left out, both, with a warning; a name DOS archives cannot hold is
// skipped with a warning. With no file left to add, nothing is made and the
// add succeeds. Only once the archive holds every file and is on the disk
// (or was up to date) is each file recorded in `held`, as it was when it
// was read; a failed add records nothing.
int lhaAdd(const std::string& archivePath, const std::string& sourceDir,
           const std::vector<std::string>& fileNames, const ArchiverOutput& say, HeldFiles* held = nullptr);
// pkunzip ARCHIVE TARGET: as lha e.
int zipExtract(const std::string& archivePath, const std::string& targetDir,
               const ArchiverOutput& say, HeldFiles* held = nullptr);
// pkzip ARCHIVE FILES: as lha a.
int zipAdd(const std::string& archivePath, const std::string& sourceDir,
           const std::vector<std::string>& fileNames, const ArchiverOutput& say, HeldFiles* held = nullptr);

}  // namespace qlb
