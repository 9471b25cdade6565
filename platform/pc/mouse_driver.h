// The state an INT 33h mouse driver keeps, and its functions. The host feeds
// it terminal mouse reports; the launcher talks to it through the driver
// calls below. Positions are in driver units, 1/8 of a character cell: the
// cell at column c, row r (1-based) is x = 8 * (c - 1), y = 8 * (r - 1).
#pragma once

#include <array>
#include <cstdint>

namespace qlb {

struct MouseDriver {
    bool installed = false;  // the terminal offers a mouse
    int x = 0;
    int y = 0;
    int minX = 0, maxX = 632;
    int minY = 0, maxY = 192;
    // The driver's show/hide counter: the cursor is visible while it is 0.
    // A reset hides the cursor (-1); a show never raises it above 0.
    int showCounter = -1;
    struct Button {
        int presses = 0;  // since the last query of this button
        int lastX = 0;
        int lastY = 0;
    };
    std::array<Button, 2> buttons{};  // 0 left, 1 right

    bool cursorVisible() const { return installed && showCounter == 0; }
};

// Function 0: resets position, limits, counter and press counts. Returns -1
// (0xFFFF) when a driver is installed, 0 otherwise.
int mouseDriverReset(MouseDriver& m);
// Functions 1 and 2.
void mouseDriverShow(MouseDriver& m);
void mouseDriverHide(MouseDriver& m);
// Function 4: the position is clamped into the limits.
void mouseDriverSetPosition(MouseDriver& m, int x, int y);
struct ButtonPresses {
    int count;
    int x;
    int y;
};
// Function 5: presses of `button` since the last call (which resets them).
ButtonPresses mouseDriverButtonPresses(MouseDriver& m, int button);
// Functions 7 and 8: the pointer is clamped into the new limits at once.
void mouseDriverSetHorizontalLimits(MouseDriver& m, int min, int max);
void mouseDriverSetVerticalLimits(MouseDriver& m, int min, int max);

// What the hardware reports, in character cells (column, row 1-based):
// the pointer moved there, or a button went down there. The position is
// clamped into the limits, as the real cursor could not leave them.
void mouseDriverMoveToCell(MouseDriver& m, int column, int row);
void mouseDriverPressAtCell(MouseDriver& m, int button, int column, int row);

}  // namespace qlb
