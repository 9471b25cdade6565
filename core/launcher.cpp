#include "core/launcher.h"

#include "core/launch_messages.h"
#include "core/leftover_scratch.h"
#include "core/menu_file.h"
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

// Says on the blank start-up screen that the menu file is not a menu the
// loader reads whole, what became of it, and where it will be kept.
void reportUnreadableMenuFile(LauncherState& s, const MenuFileFault& fault) {
    Console& c = s.console();
    const std::string name(s.profile->menuFileName);
    DosResult<std::string> keptAs = freeCopyPath(s.pc->dos, name, kUnreadableMenuSuffix);
    moveCursor(c, 1, 1);
    setForeground(c, kLightRed);
    writeText(c, name + " cannot be read as a menu: " + describeMenuFileFault(fault) + ".");
    // A long reason wraps at the screen's edge; the rest starts on a line of its own.
    writeText(c, c.screen.cursorColumn == 1 ? "" : "\r\n");
    setForeground(c, kYellow);
    const int entries = s.entryCount;
    writeText(c, entries == 0   ? std::string("No entry could be read from it.")
                 : entries == 1 ? std::string("The one entry read from it is on the menu.")
                                : "The " + std::to_string(entries) + " entries read from it are on the menu.");
    writeText(c, "\r\nBefore the menu is saved, the file as it is now is kept as\r\n");
    writeText(c, keptAs.ok() ? keptAs.value : name + std::string(kUnreadableMenuSuffix));
    writeText(c, "\r\nPress a key...");
    waitForKeyUnlessEnding(s);
    endIfSignalled();
    clearScreen(c);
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
        const MenuFileFault fault = checkMenuFile(s);
        if (fault.kind != MenuFileFault::none) {
            s.menuFileUnreadable = true;
            reportUnreadableMenuFile(s, fault);
        }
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
