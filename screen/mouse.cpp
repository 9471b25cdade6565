#include "screen/mouse.h"

namespace qlb {

namespace {

MouseDriver& driver(LauncherState& s) { return s.console().mouse; }

}  // namespace

int mouseReset(LauncherState& s) { return mouseDriverReset(driver(s)); }
void mouseShowCursor(LauncherState& s) { mouseDriverShow(driver(s)); }
void mouseHideCursor(LauncherState& s) { mouseDriverHide(driver(s)); }
void mouseSetPosition(LauncherState& s, int x, int y) { mouseDriverSetPosition(driver(s), x, y); }
ButtonPresses mouseButtonPresses(LauncherState& s, int button) {
    return mouseDriverButtonPresses(driver(s), button);
}
void mouseSetHorizontalLimits(LauncherState& s, int min, int max) {
    mouseDriverSetHorizontalLimits(driver(s), min, max);
}
void mouseSetVerticalLimits(LauncherState& s, int min, int max) {
    mouseDriverSetVerticalLimits(driver(s), min, max);
}

void initHotZones(LauncherState& s) {
    for (int i = 0; i < 9; ++i) {
        auto top = static_cast<int16_t>(56 + 8 * i);
        s.hotZones[i] = {192, top, 272, static_cast<int16_t>(top + 7)};
        s.hotZones[9 + i] = {328, top, 408, static_cast<int16_t>(top + 7)};
    }
}

int pollMouse(LauncherState& s) {
    ButtonPresses left = mouseButtonPresses(s, 0);
    if (left.count != 0) {
        for (int i = 0; i < kHotZoneCount; ++i) {
            const HotZone& z = s.hotZones[i];
            if (z.x1 <= left.x && left.x <= z.x2 && z.y1 <= left.y && left.y <= z.y2) {
                return 'A' + i;
            }
        }
    }
    ButtonPresses right = mouseButtonPresses(s, 1);
    return right.count != 0 ? kRightButtonChoice : kNoChoice;
}

void setupMouseCursor(LauncherState& s) {
    mouseReset(s);
    mouseSetVerticalLimits(s, 40, 140);     // rows 6 to 18
    mouseSetHorizontalLimits(s, 160, 480);  // columns 21 to 61
    mouseSetPosition(s, 312, 80);           // column 40, row 11
    mouseShowCursor(s);
}

}  // namespace qlb
