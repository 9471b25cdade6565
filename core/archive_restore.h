// Undo of a Rezip, from the command line: `--restore NAME` swaps an archive
// of the start directory with its previous generation (so that a second
// restore swaps them back), and `--restore` alone lists the archives that
// have one. Runs without the menu screen.
#pragma once

#include <cstdio>
#include <string>

#include "core/archiver_profile.h"

namespace qlb {

// `name` null: the listing. `startDir` is the directory the program was
// started in, drive C: as for the menu. Reports go to `out`, problems to
// `err`. Returns the exit status: 0 done, 1 not done.
int restoreArchive(const ArchiverProfile& profile, const std::string& startDir, const char* name, std::FILE* out,
                   std::FILE* err);

}  // namespace qlb
