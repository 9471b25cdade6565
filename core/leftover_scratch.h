// A scratch directory left by a run that did not finish (a failed Rezip, a
// launcher that was killed) holds what a program saved. It is never used
// again as it stands: one marked for an archive of the menu is offered back
// to that archive, or to be thrown away; one of unknown origin is left as
// it is, and the launch refused.
#pragma once

#include "core/launcher_state.h"

namespace qlb {

// Looks at the scratch directory before a launch uses it (`forLaunch`) or at
// start-up, with the main screen up. Returns true when the directory is
// free for a launch: missing, empty, or packed back or thrown away now.
// Before a launch, a refusal says why and waits for a key; at start-up only
// a leftover of the menu's own is asked about.
bool settleLeftoverScratch(LauncherState& s, bool forLaunch);

}  // namespace qlb
