// The add and the extraction, one sequence each for every format. An add:
// plan, temporary file, write, read back, make durable, commit; the
// archive is replaced only when the new one has read back whole, and the
// work file is synced only after that. An extraction: list, check the
// names, place, decode, verify, member by member. The errors they return
// are sentences the command shows after the archiver's name ("LHA: ").
#pragma once

#include <string>
#include <vector>

#include "platform/archivers/common/archive_error.h"
#include "platform/archivers/common/archive_format.h"
#include "platform/archivers/common/archiver_output.h"
#include "platform/dos/held_files.h"

namespace qlb {

enum class AddOutcome {
    written,          // the archive holds every file and is on the disk
    upToDate,         // every file was in the archive already
    nothingToCreate,  // no file to add and no archive: none was made
};

struct AddDone {
    AddOutcome outcome = AddOutcome::written;
    std::string shown;  // the archive's name as the lines name it
    // One line for the user when the old archive could not be kept as the
    // previous generation; empty otherwise.
    std::string previousNotice;
};

// Adds the named files of `sourceDir` to the archive at `archivePath` (the
// format's extension when it has none), as lha a and pkzip do (see
// archivers.h). The files are recorded in `held` only when the add
// succeeded.
ArchiveResult<AddDone> addFiles(const ArchiveFormat& format, const std::string& archivePath,
                                const std::string& sourceDir, const std::vector<std::string>& fileNames,
                                const ArchiverOutput& say, HeldFiles* held);

enum class ExtractOutcome {
    whole,       // every member extracted or skipped as it should be
    someFailed,  // some members could not be extracted; the others were
    stopped,     // a member could not be written: the extraction stopped there
};

// Extracts every member of the archive at `archivePath` into `targetDir`,
// as lha e and pkunzip do (see archivers.h). Each member's line goes to
// `say`; a member that cannot be read at all is said through
// `archiverSays`, which puts the archiver's name in front.
ArchiveResult<ExtractOutcome> extractAll(const ArchiveFormat& format, const std::string& archivePath,
                                         const std::string& targetDir, const ArchiverOutput& say,
                                         const ArchiverOutput& archiverSays, HeldFiles* held);

}  // namespace qlb
