// The menu file: the entries and the work drive, as DOS text lines, in the
// directory that is current.
#pragma once

#include "core/launcher_state.h"

namespace qlb {

// True when the menu file cannot be opened for reading.
bool menuFileMissing(LauncherState& s);
// Reads the file into the state; a file that cannot be opened ends the
// program (ProgramEnd with status 1) after the open-failure message.
void loadMenu(LauncherState& s);
// Writes the whole menu; on failure shows the open-failure message and
// leaves the old file as it was.
void saveMenu(LauncherState& s);
// A change of the menu, its names ending in their line feeds, written at
// once and read straight back, so that memory and file stay alike.
void saveAndReloadMenu(LauncherState& s);

}  // namespace qlb
