#include "platform/pc/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/pc/end_signals.h"

namespace qlb {

namespace {

void scrollUp(Console& c) {
    ScreenBuffer& s = c.screen;
    for (int row = 1; row < kScreenRows; ++row) {
        for (int column = 1; column <= kScreenColumns; ++column) {
            s.at(column, row) = s.at(column, row + 1);
        }
    }
    for (int column = 1; column <= kScreenColumns; ++column) {
        s.at(column, kScreenRows) = Cell{' ', c.attribute};
    }
}

void lineFeed(Console& c) {
    if (c.screen.cursorRow == kScreenRows) {
        scrollUp(c);
    } else {
        ++c.screen.cursorRow;
    }
}

// The BIOS teletype rules: CR, LF, BS and BEL act, every other byte is a
// glyph; output wraps after column 80 and scrolls below row 25.
void putByte(Console& c, uint8_t byte) {
    ScreenBuffer& s = c.screen;
    switch (byte) {
    case '\r':
        s.cursorColumn = 1;
        return;
    case '\n':
        lineFeed(c);
        return;
    case '\b':
        if (s.cursorColumn > 1) --s.cursorColumn;
        return;
    case 7:
        c.display->ringBell();
        return;
    default:
        break;
    }
    s.at(s.cursorColumn, s.cursorRow) = Cell{byte, c.attribute};
    if (++s.cursorColumn > kScreenColumns) {
        s.cursorColumn = 1;
        lineFeed(c);
    }
}

void fillScreen(Console& c, uint8_t attribute) {
    for (Cell& cell : c.screen.cells) cell = Cell{' ', attribute};
    c.screen.cursorColumn = 1;
    c.screen.cursorRow = 1;
}

}  // namespace

void setTextMode(Console& c) {
    // Setting mode 3 clears the screen only when the display was in another
    // mode; a frame already drawn survives a repeated mode set.
    if (!c.inTextMode) {
        fillScreen(c, c.startAttribute & 0x7F);
        c.inTextMode = true;
    }
    c.attribute = c.startAttribute & 0x7F;
}

void setBright(Console& c) { c.attribute |= 0x08; }

void setBackground(Console& c, int colour) {
    c.attribute = static_cast<uint8_t>((c.attribute & 0x0F) | ((colour & 0x07) << 4));
}

void setForeground(Console& c, int colour) {
    c.attribute = static_cast<uint8_t>((c.attribute & 0x70) | (colour & 0x0F));
}

void clearScreen(Console& c) { fillScreen(c, c.attribute); }

void moveCursor(Console& c, int column, int row) {
    if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
    c.screen.cursorColumn = column;
    c.screen.cursorRow = row;
}

void writeText(Console& c, std::string_view text) {
    for (char ch : text) putByte(c, static_cast<uint8_t>(ch));
}

void writeFormatted(Console& c, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        std::string text(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(length));
        writeText(c, text);
    }
    va_end(args);
}

void writeChar(Console& c, char ch) { putByte(c, static_cast<uint8_t>(ch)); }

// Once the launcher is to end (a held hang-up or termination), the terminal
// is given back and nothing more is sent to it: the user may be gone, and a
// write to a terminal nobody reads could block the end of the launch.
void refreshDisplay(Console& c) {
    if (pendingEndSignal() != 0) {
        c.display->suspend();
        return;
    }
    c.display->refresh(c.screen, c.mouse);
}

void refreshDuringWork(Console& c) {
    if (pendingEndSignal() != 0) {
        c.display->suspend();
        return;
    }
    c.display->refreshDuringWork(c.screen, c.mouse);
}

void finishWork(Console& c) {
    if (pendingEndSignal() != 0) {
        c.display->suspend();
        return;
    }
    c.display->finishWork();
}

namespace {

void pumpInput(Console& c, int timeout_ms) {
    c.input->pump(c.keys, c.mouse, timeout_ms);
    if (quitRequested() && c.onQuitRequest) c.onQuitRequest();
}

}  // namespace

KeyWord readKeyWord(Console& c) {
    while (c.keys.empty()) {
        refreshDisplay(c);
        pumpInput(c, -1);
    }
    KeyWord key = c.keys.front();
    c.keys.pop_front();
    return key;
}

bool keyWaiting(Console& c) {
    if (c.keys.empty()) pumpInput(c, 0);
    return !c.keys.empty();
}

int readKey(Console& c) {
    if (c.pendingScanCode >= 0) {
        int scan = c.pendingScanCode;
        c.pendingScanCode = -1;
        return scan;
    }
    KeyWord key = readKeyWord(c);
    int character = key & 0xFF;
    if (character == 0) c.pendingScanCode = key >> 8;
    return character;
}

int readKeyEcho(Console& c) {
    int code = readKey(c);
    writeChar(c, static_cast<char>(code));
    return code;
}

void waitForInput(Console& c) {
    refreshDisplay(c);
    pumpInput(c, -1);
}

}  // namespace qlb
