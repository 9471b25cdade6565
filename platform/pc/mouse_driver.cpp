/*
 * Keeps the pointer, its limits and the press counts of the mouse driver. Cell reports are turned
 * into driver units and go through mouseDriverSetPosition, so they obey the same limits as
 * positions set by a caller. Presses add up per button until mouseDriverButtonPresses collects
 * them.
 */
#include "platform/pc/mouse_driver.h"

#include <algorithm>

namespace qlb {

namespace {

void clampIntoLimits(MouseDriver& m) {
    m.x = std::clamp(m.x, m.minX, m.maxX);
    m.y = std::clamp(m.y, m.minY, m.maxY);
}

}  // namespace

int mouseDriverReset(MouseDriver& m) {
    if (!m.installed) return 0;
    // A reset puts the pointer in the middle of the 80 x 25 screen, hidden,
    // with the whole screen as its range and no presses counted.
    m.minX = 0;
    // The last cell starts at 8 * 79 = 632 across and 8 * 24 = 192 down.
    m.maxX = 632;
    m.minY = 0;
    m.maxY = 192;
    m.x = 320;
    m.y = 96;
    m.showCounter = -1;
    m.buttons = {};
    return -1;
}

void mouseDriverShow(MouseDriver& m) {
    // Hides nest: from -2 it takes two shows to reach 0.
    if (m.showCounter < 0) ++m.showCounter;
}

void mouseDriverHide(MouseDriver& m) { --m.showCounter; }

void mouseDriverSetPosition(MouseDriver& m, int x, int y) {
    m.x = x;
    m.y = y;
    clampIntoLimits(m);
}

ButtonPresses mouseDriverButtonPresses(MouseDriver& m, int button) {
    if (button < 0 || button > 1) return {0, m.x, m.y};
    MouseDriver::Button& b = m.buttons[button];
    ButtonPresses result{b.presses, b.lastX, b.lastY};
    b.presses = 0;
    return result;
}

void mouseDriverSetHorizontalLimits(MouseDriver& m, int min, int max) {
    // Sorted because std::clamp is undefined when the lower limit exceeds the upper.
    m.minX = std::min(min, max);
    m.maxX = std::max(min, max);
    clampIntoLimits(m);
}

void mouseDriverSetVerticalLimits(MouseDriver& m, int min, int max) {
    m.minY = std::min(min, max);
    m.maxY = std::max(min, max);
    clampIntoLimits(m);
}

void mouseDriverMoveToCell(MouseDriver& m, int column, int row) {
    mouseDriverSetPosition(m, 8 * (column - 1), 8 * (row - 1));
}

void mouseDriverPressAtCell(MouseDriver& m, int button, int column, int row) {
    // Moving first means the press is recorded at the clamped position.
    mouseDriverMoveToCell(m, column, row);
    if (button < 0 || button > 1) return;
    MouseDriver::Button& b = m.buttons[button];
    ++b.presses;
    b.lastX = m.x;
    b.lastY = m.y;
}

}  // namespace qlb
