#include "maintenance/prompts.h"


#include "maintenance/letter_case.h"
#include "platform/pc/speaker_sweep.h"
#include "screen/main_screen.h"

namespace qlb {

void beep(LauncherState& s) {
    if (s.soundOff) return;
    // The program waits for the speaker, so the user sees the screen first.
    refreshDisplay(s.console());
    static const std::vector<ToneStep> kSweep = speakerSweep();
    s.pc->speaker->playSweep(kSweep);
}

int16_t askYesNo(LauncherState& s) {
    Console& c = s.console();
    for (;;) {
        int code = readKey(c);
        int k = upcaseLetter(code);
        if (k == 'N') return 0;
        if (code == 13 || k == 'Y') return 1;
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
    Console& c = s.console();
    beep(s);
    clearRow(s, kMessageRow);
    moveCursor(c, 26, kMessageRow);
    setForeground(c, kRed);
    writeText(c, "Invalid choice!  Press any a key... ");
    readKey(c);
    setForeground(c, kLightBlue);
}

void showIllegalFileName(LauncherState& s) {
    Console& c = s.console();
    clearRow(s, kMessageRow);
    moveCursor(c, 26, kMessageRow);
    setForeground(c, kRed);
    writeText(c, "Illegal file name!  Hit a key... ");
    readKey(c);
    clearRow(s, kMessageRow);
    setForeground(c, kLightBlue);
}

void showArchiveNotFound(LauncherState& s) {
    Console& c = s.console();
    beep(s);
    clearRow(s, kMessageRow);
    moveCursor(c, 23, kMessageRow);
    setForeground(c, kRed);
    writeText(c, s.profile->notFoundMessage);
    readKey(c);
    clearRow(s, kMessageRow);
    setForeground(c, kLightBlue);
}

void toggleSound(LauncherState& s) { s.soundOff = s.soundOff ? 0 : 1; }

void toggleRezip(LauncherState& s) {
    s.rezipOn = s.rezipOn ? 0 : 1;
    beep(s);
    drawMainScreen(s);
}

}  // namespace qlb
