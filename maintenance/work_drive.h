// The work drive (where the launch makes its scratch directory) and the two
// status lines of the Revise menu.
#pragma once

#include <cstdint>

#include "core/launcher_state.h"

namespace qlb {

// The drive dialogue of the change dialogue. 1: a new work drive was stored
// (menu file written and read back, screen redrawn); 0: nothing changed.
int16_t changeWorkDrive(LauncherState& s);
// Row 2: the work drive's free space. 0 when the drive exists; 1 when it does
// not, after the error message and a key, with workDrive set back to
// savedWorkDrive.
int16_t showDriveSpace(LauncherState& s);
// Row 3: the free memory in bytes and kilobytes.
void showMemory(LauncherState& s);

}  // namespace qlb
