// Running one menu entry: scratch directory, extraction, the program, Rezip
// and the clean-up.
#pragma once

#include "core/launcher_state.h"

namespace qlb {

// 0 <= slot < entryCount.
void launchEntry(LauncherState& s, int16_t slot);
// Deletes the plain files of the scratch directory.
void removeOldFiles(LauncherState& s);

}  // namespace qlb
