#pragma once

#include "core/launcher_state.h"

namespace qlb {

// Waits for keys and clicks on the main screen; returns after a launch.
void runSelectionLoop(LauncherState& s);

}  // namespace qlb
