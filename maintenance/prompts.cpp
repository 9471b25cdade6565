#include "maintenance/prompts.h"

#include "maintenance/letter_case.h"
#include "platform/pc/key_codes.h"
#include "platform/pc/speaker_sweep.h"
#include "screen/main_screen.h"

namespace qlb {

namespace {

// A fault message in red on the message row, left standing until a key.
void showFault(LauncherState& s, int column, std::string_view text) {
    Console& c = s.console();
    clearRow(s, kMessageRow);
    moveCursor(c, column, kMessageRow);
    setForeground(c, kRed);
    writeText(c, text);
    readKey(c);
}

}  // namespace

void beep(LauncherState& s) {
    if (s.soundOff) return;
    // The program waits for the speaker, so the user sees the screen first.
    refreshDisplay(s.console());
    static const std::vector<ToneStep> kSweep = speakerSweep();
    s.pc->speaker->playSweep(kSweep);
}

bool askYesNo(LauncherState& s) {
    Console& c = s.console();
    for (;;) {
        int code = readKey(c);
        int k = upcaseLetter(code);
        if (k == 'N') return false;
        if (code == kCharEnter || k == 'Y') return true;
        if (s.inRevise) {
            beep(s);
            clearRow(s, kMessageRow);
            moveCursor(c, 30, kMessageRow);
            setForeground(c, kRed);
            writeText(c, "Input MUST be 'Y' or 'N' ");
            setForeground(c, kLightBlue);
        }
    }
}

void clearRow(LauncherState& s, int row) {
    Console& c = s.console();
    moveCursor(c, 10, row);
    writeText(c, std::string(62, ' '));
}

void promptRow(LauncherState& s) {
    clearRow(s, kMessageRow);
    moveCursor(s.console(), 23, kMessageRow);
    setForeground(s.console(), kLightBlue);
    beep(s);
}

void showInvalidChoice(LauncherState& s) {
    beep(s);
    showFault(s, 26, "Invalid choice!  Press any a key... ");
    setForeground(s.console(), kLightBlue);
}

void showIllegalFileName(LauncherState& s) {
    showFault(s, 26, "Illegal file name!  Hit a key... ");
    clearRow(s, kMessageRow);
    setForeground(s.console(), kLightBlue);
}

void showArchiveNotFound(LauncherState& s) {
    beep(s);
    showFault(s, 23, s.profile->notFoundMessage);
    clearRow(s, kMessageRow);
    setForeground(s.console(), kLightBlue);
}

void reportMenuSave(LauncherState& s, MenuSave saved) {
    const std::string name(s.profile->menuFileName);
    switch (saved) {
        case MenuSave::saved: return;
        case MenuSave::notSaved:
            beep(s);
            showFault(s, 12, "Menu not saved: " + name + " is as it was!  Press a key... ");
            break;
        case MenuSave::notDurable:
            beep(s);
            showFault(s, 11, "Menu saved, but it may not survive a crash!  Press a key... ");
            break;
    }
    clearRow(s, kMessageRow);
    setForeground(s.console(), kLightBlue);
}

void toggleSound(LauncherState& s) { s.soundOff = !s.soundOff; }

void toggleRezip(LauncherState& s) {
    s.rezipOn = !s.rezipOn;
    beep(s);
    drawMainScreen(s);
}

}  // namespace qlb
