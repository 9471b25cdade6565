#include "maintenance/revise_menu.h"

#include "core/launcher.h"
#include "maintenance/entries.h"
#include "maintenance/letter_case.h"
#include "maintenance/prompts.h"
#include "maintenance/work_drive.h"
#include "platform/pc/key_codes.h"
#include "screen/main_screen.h"
#include "screen/pages.h"

namespace qlb {

namespace {

void leaveRevise(LauncherState& s) {
    resetScreen(s);
    blankNameColumns(s);
    s.inRevise = false;
    drawMainScreen(s);
}

// The second half of a key without a character: only the page keys act.
void pageKey(LauncherState& s) {
    switch (readKey(s.console())) {
    case kScanPgUp:
        showPage(s, true);
        break;
    case kScanPgDn:
        showPage(s, false);
        break;
    default:
        showInvalidChoice(s);
        break;
    }
}

}  // namespace

void reviseMenu(LauncherState& s) {
    Console& c = s.console();
    s.inRevise = true;
    if (s.menuEmpty) {
        // Nothing to change or delete: straight to adding.
        showDriveSpace(s);
        showMemory(s);
        addEntry(s);
        resetScreen(s);
        s.inRevise = false;
        drawMainScreen(s);
        if (s.menuEmpty) {
            leaveRevise(s);
            return;
        }
    }
    for (;;) {
        beep(s);
        showDriveSpace(s);
        showMemory(s);
        setForeground(c, kLightBlue);
        clearRow(s, kMessageRow);
        moveCursor(c, 23, kMessageRow);
        writeText(c, "PRESS - [A]dd [B]ack [C]hange [D]elete ");
        const int key = upcaseLetter(readKey(c));
        clearRow(s, kMessageRow);
        switch (key) {
        case 'A':
            beep(s);
            addEntry(s);
            break;
        case 'B':
        case kCharEsc:
            beep(s);
            leaveRevise(s);
            return;
        case 'C':
            beep(s);
            changeEntry(s);
            break;
        case 'D':
            beep(s);
            deleteEntry(s);
            break;
        case 'Q':
            beep(s);
            quitProgram(s);
        case 'T':
            togglePage(s, s.currentPage != 0);
            break;
        case 0:
            // With nothing on the menu there is no page to turn; the scan
            // code stays unread, as the Revise menu is left at once.
            if (s.menuEmpty) {
                leaveRevise(s);
                return;
            }
            pageKey(s);
            break;
        default:
            showInvalidChoice(s);
            break;
        }
    }
}

}  // namespace qlb
