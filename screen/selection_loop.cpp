#include "screen/selection_loop.h"

#include "core/launch_sequence.h"
#include "core/launcher.h"
#include "maintenance/prompts.h"
#include "maintenance/letter_case.h"
#include "maintenance/revise_menu.h"
#include "platform/pc/key_codes.h"
#include "screen/main_screen.h"
#include "screen/mouse.h"
#include "screen/pages.h"

namespace qlb {

namespace {

void turnPageByKey(LauncherState& s, bool firstPage) {
    beep(s);
    if (s.mousePresent) mouseHideCursor(s);
    showPage(s, firstPage);
    if (s.mousePresent) mouseShowCursor(s);
}

// Q and everything from it upward, and Esc.
void runCommandKey(LauncherState& s, int choice) {
    switch (choice) {
    case kCharEsc:
        quitProgram(s);
    case 'Q':
        beep(s);
        quitProgram(s);
    case 'R':
        reviseMenu(s);
        return;
    case 'S':
        toggleSound(s);
        return;
    case 'Z':
        toggleRezip(s);
        return;
    default:
        beep(s);
        return;
    }
}

}  // namespace

void runSelectionLoop(LauncherState& s) {
    Console& c = s.console();
    for (;;) {
        bool keyRead = false;
        KeyWord key = 0;
        if (keyWaiting(c)) {
            key = readKeyWord(c);
            keyRead = true;
            const int scan = scanCodeOf(key);
            const int character = characterOf(key);
            if (scan == kScanPgUp || scan == kScanPgDn) {
                turnPageByKey(s, scan == kScanPgUp);
                continue;
            }
            if (character == 0) {
                beep(s);
                continue;
            }
        }

        int choice = pollMouse(s);
        if (choice == kNoChoice) {
            if (!keyRead) {
                // Nothing waits: sleep until the user does something, so the
                // menu uses no processor time while it is on the screen.
                waitForInput(c);
                continue;
            }
            choice = upcaseLetter(characterOf(key));
        }

        if (choice == kRightButtonChoice || choice == 'T') {
            togglePage(s, s.currentPage != 0);
        } else if (choice == kCharEnter || (choice >= 1 && choice <= '@' && choice != kCharEsc)) {
            // Enter, the characters from space to '@', and the control
            // characters other than Esc choose nothing.
            beep(s);
        } else if (choice == kCharEsc || choice >= 'Q') {
            runCommandKey(s, choice);
        } else {
            // 'A' to 'P'
            writeChar(c, static_cast<char>(choice));
            const int slot = (choice - 'A') + kSlotsPerPage * s.currentPage;
            if (slot >= s.entryCount) {
                beep(s);
                showInvalidChoice(s);
                clearRow(s, kMessageRow);
                drawMainScreen(s);
                continue;
            }
            launchEntry(s, static_cast<int16_t>(slot));
            return;
        }
    }
}

}  // namespace qlb
