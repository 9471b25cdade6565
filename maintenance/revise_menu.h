#pragma once

#include "core/launcher_state.h"

namespace qlb {

// The Revise menu: add, change, delete entries and change the work drive.
void reviseMenu(LauncherState& s);

}  // namespace qlb
