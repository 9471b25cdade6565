// The launcher's use of the mouse driver: hot zones, the poll, the cursor.
#pragma once

#include "core/launcher_state.h"

namespace qlb {

int mouseReset(LauncherState& s);
void mouseShowCursor(LauncherState& s);
void mouseHideCursor(LauncherState& s);
void mouseSetPosition(LauncherState& s, int x, int y);
ButtonPresses mouseButtonPresses(LauncherState& s, int button);
void mouseSetHorizontalLimits(LauncherState& s, int min, int max);
void mouseSetVerticalLimits(LauncherState& s, int min, int max);

// The choices of pollMouse besides 'A' + zone for a left press in a zone.
constexpr int kNoChoice = 0;
constexpr int kRightButtonChoice = 500;

void initHotZones(LauncherState& s);
// 'A' + zone for a left press in a zone, kRightButtonChoice for a right
// press, kNoChoice for nothing.
int pollMouse(LauncherState& s);
void setupMouseCursor(LauncherState& s);

}  // namespace qlb
