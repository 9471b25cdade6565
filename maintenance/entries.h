// The Revise menu's dialogues that change the table of entries, and the case
// rules of the two names.
#pragma once

#include "core/launcher_state.h"

namespace qlb {

// Appends an entry named through the entry editor; on success the menu file
// is written and read back and the main screen redrawn.
void addEntry(LauncherState& s);
// Renames an entry (or, from its first question, changes the work drive).
void changeEntry(LauncherState& s);
// Removes an entry; the last entry takes its slot and its letter.
void deleteEntry(LauncherState& s);
// entries[editIndex].archiveName: a-z to A-Z, all else kept.
void upcaseArchiveName(LauncherState& s);
// entries[editIndex].programName: A-Z to a-z, all else kept.
void downcaseProgramName(LauncherState& s);

}  // namespace qlb
