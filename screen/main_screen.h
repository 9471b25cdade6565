#pragma once

#include "core/launcher_state.h"

namespace qlb {

// Draws the main screen: the whole frame while frameDrawn is false, the
// page, status rows, Rezip line, prompt and mouse cursor every time. Leaves
// the cursor at (57, 21) in light blue.
void drawMainScreen(LauncherState& s);

}  // namespace qlb
