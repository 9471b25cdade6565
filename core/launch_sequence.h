// Running one menu entry: scratch directory, extraction, the program, Rezip
// and the clean-up.
#pragma once

#include <string>
#include <vector>

#include "core/launcher_state.h"

namespace qlb {

// 0 <= slot < entryCount.
void launchEntry(LauncherState& s, int16_t slot);

// Which files of the scratch directory a clean-up may delete.
enum class ScratchDeletes {
    // Only those an archive holds (Platform::heldFiles): after a Rezip.
    held,
    // All of them: Rezip was off, nothing ran, or the user threw them away.
    everything,
};

// Deletes the plain files of the scratch directory that `which` allows.
void removeOldFiles(LauncherState& s, ScratchDeletes which = ScratchDeletes::everything);

// With the scratch directory current: the files `which` allows deleted, and
// the directory left. When nothing else stayed its mark is removed and the
// directory too; otherwise it stays marked, and what stayed is returned
// (paths relative to it).
std::vector<std::string> cleanUpScratch(LauncherState& s, ScratchDeletes which);
// Makes `home` ("C:\GAMES") and its drive current again, wherever the
// commands left them, so that the menu file is found where it was.
void returnHome(LauncherState& s, const std::string& home);

}  // namespace qlb
