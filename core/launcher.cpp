#include "core/launcher.h"

#include "core/leftover_scratch.h"
#include "core/menu_file.h"
#include "platform/pc/end_signals.h"
#include "screen/main_screen.h"
#include "screen/mouse.h"
#include "screen/selection_loop.h"

namespace qlb {

namespace {

void readOption(LauncherState& s, const char* arg) {
    if (arg == nullptr) return;
    switch (arg[0]) {
    case 'S':
    case 's':
        s.soundOff = true;
        break;
    case 'R':
    case 'r':
        s.rezipOn = true;
        break;
    default:
        break;
    }
}

}  // namespace

void readOptions(LauncherState& s, int argc, const char* const* args) {
    for (int i = 0; i < argc && i < 2; ++i) readOption(s, args[i]);
}

void resetScreen(LauncherState& s) {
    Console& c = s.console();
    setTextMode(c);
    setBright(c);
    setBackground(c, kBlack);
    setForeground(c, kYellow);
}

void clearTables(LauncherState& s) {
    for (MenuEntry& e : s.entries) {
        e.archiveName.clear();
        e.programName.clear();
    }
    for (NameText& name : s.foundArchives) name.clear();
}

void quitProgram(LauncherState& s) {
    Console& c = s.console();
    setForeground(c, kWhite);
    clearScreen(c);
    mouseHideCursor(s);
    refreshDisplay(c);
    throw ProgramEnd{1};
}

void startUp(LauncherState& s, int argc, const char* const* args) {
    readOptions(s, argc, args);
    // A quit typed where the screen cannot be seen ends the run as Q does;
    // a launch under way finishes first (it ends through endIfSignalled).
    s.console().onQuitRequest = [&s] {
        if (!endSignalsHeld()) quitProgram(s);
    };
    resetScreen(s);
    clearScreen(s.console());
    clearTables(s);
    initHotZones(s);
    s.menuEmpty = menuFileMissing(s);
    s.mousePresent = mouseReset(s) != 0;
    if (s.menuEmpty) {
        s.workDrive = 'x';
    } else {
        clearTables(s);
        loadMenu(s);
        if (s.entryCount == 0) s.menuEmpty = true;
    }
}

void runLauncher(LauncherState& s, int argc, const char* const* args) {
    startUp(s, argc, args);
    // What a run that did not finish left behind is offered back first.
    if (s.entryCount > 0) settleLeftoverScratch(s, false);
    for (;;) {
        resetScreen(s);
        drawMainScreen(s);
        runSelectionLoop(s);
    }
}

}  // namespace qlb
