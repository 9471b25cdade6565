#include "screen/pages.h"

#include <string>

#include "maintenance/prompts.h"
#include "screen/main_screen.h"
#include "platform/pc/key_codes.h"
#include "screen/mouse.h"

namespace qlb {

void blankNameColumns(LauncherState& s) {
    Console& c = s.console();
    const std::string blank(15, ' ');
    for (int row = 8; row <= 16; ++row) {
        moveCursor(c, 26, row);
        writeText(c, blank);
    }
    for (int row = 8; row <= 14; ++row) {
        moveCursor(c, 43, row);
        writeText(c, blank);
    }
}

void cannotTurnPage(LauncherState& s) {
    Console& c = s.console();
    int key;
    do {
        clearRow(s, kMessageRow);
        moveCursor(c, 21, kMessageRow);
        setForeground(c, kRed);
        writeText(c, "Sorry, can't turn the page!  Press RETURN ");
        beep(s);
        setForeground(c, kLightBlue);
        key = readKey(c);
    } while (key != kCharEnter);
}

void showPageNumber(LauncherState& s) {
    Console& c = s.console();
    clearRow(s, kPageRow);
    moveCursor(c, 39, kPageRow);
    setForeground(c, kBrown);
    writeFormatted(c, "Page %d", s.currentPage + 1);
}

void showPage(LauncherState& s, bool firstPage) {
    Console& c = s.console();
    if (!s.pageForced) {
        bool refused = (firstPage && s.currentPage == 0) || (!firstPage && s.currentPage == 1) ||
                       s.entryCount <= kSlotsPerPage;
        if (refused) {
            cannotTurnPage(s);
            clearRow(s, kMessageRow);
            drawMainScreen(s);
            return;
        }
    }
    blankNameColumns(s);
    s.currentPage = firstPage ? 0 : 1;
    showPageNumber(s);

    setForeground(c, kGreen);
    const int first = firstPage ? 0 : kSlotsPerPage;
    for (int i = 0; i < kSlotsPerPage; ++i) {
        const int column = i < 9 ? 28 : 45;
        const int row = 8 + (i < 9 ? i : i - 9);
        moveCursor(c, column, row);
        // A name's closing line feed only moves the cursor down one row.
        writeText(c, s.entries[first + i].archiveName.view());
    }
    setForeground(c, kLightBlue);
    moveCursor(c, 57, kMessageRow);
    s.pageForced = false;
}

void togglePage(LauncherState& s, bool firstPage) {
    beep(s);
    mouseHideCursor(s);
    showPage(s, firstPage);
    mouseShowCursor(s);
}

}  // namespace qlb
