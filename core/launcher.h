// Start-up, the main loop and the operations that end or reset the run.
#pragma once

#include "core/launcher_state.h"

namespace qlb {

// Looks at the first character of the first two arguments only: S or s
// switches the sound off, R or r switches Rezip on. `args` excludes the
// program name.
void readOptions(LauncherState& s, int argc, const char* const* args);
// Start-up in the launcher's order, then the main loop; ends only by
// throwing ProgramEnd.
[[noreturn]] void runLauncher(LauncherState& s, int argc, const char* const* args);
// Start-up alone (for tests): everything before the main loop.
void startUp(LauncherState& s, int argc, const char* const* args);
void resetScreen(LauncherState& s);
void clearTables(LauncherState& s);
[[noreturn]] void quitProgram(LauncherState& s);

}  // namespace qlb
