// The work drive (where the launch makes its scratch directory) and the two
// status lines of the Revise menu.
#pragma once

#include <cstdint>

#include "core/launcher_state.h"

namespace qlb {

// The drive dialogue of the change dialogue. True when a new work drive was
// stored (menu file written and read back, screen redrawn); false when
// nothing changed.
bool changeWorkDrive(LauncherState& s);

enum class DriveSpaceResult : int16_t {
    shown = 0,
    // After the error message and a key, with workDrive set back to savedWorkDrive.
    driveNotFound = 1,
};

// Row 2: the work drive's free space.
DriveSpaceResult showDriveSpace(LauncherState& s);
// Row 3: the free memory in bytes and kilobytes.
void showMemory(LauncherState& s);

}  // namespace qlb
