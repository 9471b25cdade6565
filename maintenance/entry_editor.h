// Naming one entry: the archive (found by AUTOFIND or typed) and the program
// inside it (found in the archive's bytes or typed).
#pragma once

#include <cstdint>

#include "core/launcher_state.h"

namespace qlb {

constexpr int16_t kNothingAccepted = 200;

// Fills both names of entries[editIndex], each with its line feed, and sets
// namesTerminated: 0. Abandoned: 1 (the slot may hold part of a new name).
int16_t editEntryNames(LauncherState& s);
// Stores the first 100 archives of the build's kind in the current directory
// (sorted DOS names) in foundArchives; 1 when there was at least one.
int16_t findArchives(LauncherState& s);
// Drops the found names already on the menu and offers the others one by
// one; the slot of the accepted name, or kNothingAccepted.
int16_t offerFoundArchives(LauncherState& s);

}  // namespace qlb
