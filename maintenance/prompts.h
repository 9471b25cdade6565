// The message row's shared pieces: the speaker sweep, yes/no questions,
// the row eraser, the fixed messages and the two switches.
#pragma once

#include "core/launcher_state.h"
#include "core/menu_file.h"

namespace qlb {

constexpr int kMessageRow = 21;

void beep(LauncherState& s);
// True for Y, y or Enter; false for N or n; waits for one of them.
bool askYesNo(LauncherState& s);
// 62 spaces from column 10; the cursor is left at (72, row).
void clearRow(LauncherState& s, int row);
void promptRow(LauncherState& s);
void showInvalidChoice(LauncherState& s);
void showIllegalFileName(LauncherState& s);
void showArchiveNotFound(LauncherState& s);
// A save that did not reach the disk, told on the message row until a key;
// nothing for a save that did.
void reportMenuSave(LauncherState& s, MenuSave saved);
void toggleSound(LauncherState& s);
void toggleRezip(LauncherState& s);

}  // namespace qlb
