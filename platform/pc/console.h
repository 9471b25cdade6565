// The PC text console and BIOS/DOS keyboard as the launcher uses them. The
// operations act on the video memory in `screen`; the display is brought up
// to date whenever the program waits for a key, the mouse or a child.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/pc/devices.h"
#include "platform/pc/mouse_driver.h"
#include "platform/pc/screen_buffer.h"

namespace qlb {

struct Console {
    // Borrows the devices; they outlive the console.
    Console(Display& display, InputSource& input) : display(&display), input(&input) {}

    ScreenBuffer screen;
    uint8_t attribute = 0x07;       // current text attribute, never blinking
    uint8_t startAttribute = 0x07;  // the attribute found at start-up
    // False until the first setTextMode and again after a child program had
    // the terminal: "the display was in another mode".
    bool inTextMode = false;
    int pendingScanCode = -1;  // readKey's second half of an extended key
    KeyQueue keys;
    MouseDriver mouse;
    Display* display;
    InputSource* input;
    // Called after a wait for input once the user has asked to quit where
    // the screen could not be seen (see requestQuit); the launcher ends
    // there, or lets a launch under way finish first.
    std::function<void()> onQuitRequest;
};

void setTextMode(Console& c);
void setBright(Console& c);
void setBackground(Console& c, int colour);
void setForeground(Console& c, int colour);
void clearScreen(Console& c);
// A position off the 80 x 25 screen is ignored.
void moveCursor(Console& c, int column, int row);
void writeText(Console& c, std::string_view text);
// printf-style; the launcher's texts use %s, %c, %d, %ld and %lu.
void writeFormatted(Console& c, const char* format, ...) __attribute__((format(printf, 2, 3)));
void writeChar(Console& c, char ch);

// One character without echo; for an extended key 0 and, at the next call,
// its scan code. Blocks until a key arrives.
int readKey(Console& c);
int readKeyEcho(Console& c);
// Non-zero when a key waits; the key stays queued.
bool keyWaiting(Console& c);
// Removes the next key and returns its key word; blocks until there is one.
KeyWord readKeyWord(Console& c);

// Brings the display up to date and blocks until a key or a mouse report
// arrives, using no processor time meanwhile.
void waitForInput(Console& c);
// Brings the display up to date (before a wait that is not for input).
void refreshDisplay(Console& c);
// Shows the progress of work that writes many lines: the display keeps up
// with the work, not with each line, and is exact again at the next wait or
// at finishWork.
void refreshDuringWork(Console& c);
// The work of a command has ended: whatever it wrote is on the display.
void finishWork(Console& c);

}  // namespace qlb
