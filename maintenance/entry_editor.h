// Naming one entry: the archive (found by AUTOFIND or typed) and the program
// inside it (found in the archive's bytes or typed).
#pragma once

#include <cstdint>

#include "core/launcher_state.h"

namespace qlb {

// What offerFoundArchives returns when no name was accepted.
constexpr int16_t kNothingAccepted = 200;

enum class EntryNamesResult : int16_t {
    named = 0,      // both names stored, each with its line feed; namesTerminated set
    abandoned = 1,  // the slot may hold part of a new name
};

// Fills both names of entries[editIndex].
EntryNamesResult editEntryNames(LauncherState& s);
// Stores the first 100 archives of the build's kind in the current directory
// (sorted DOS names) in foundArchives; true when there was at least one.
bool findArchives(LauncherState& s);
// Drops the found names already on the menu and offers the others one by
// one; the slot of the accepted name, or kNothingAccepted.
int16_t offerFoundArchives(LauncherState& s);

}  // namespace qlb
