// Running one menu entry: scratch directory, extraction, the program, Rezip
// and the clean-up.
#pragma once

#include <string>

#include "core/launcher_state.h"

namespace qlb {

// 0 <= slot < entryCount.
void launchEntry(LauncherState& s, int16_t slot);
// Deletes the plain files of the scratch directory.
void removeOldFiles(LauncherState& s);

// With the scratch directory current: its files deleted, its mark removed,
// and the directory left and removed.
void cleanUpScratch(LauncherState& s);
// Makes `home` ("C:\GAMES") and its drive current again, wherever the
// commands left them, so that the menu file is found where it was.
void returnHome(LauncherState& s, const std::string& home);

}  // namespace qlb
