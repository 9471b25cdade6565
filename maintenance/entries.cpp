#include "maintenance/entries.h"

#include "core/launcher.h"
#include "core/menu_file.h"
#include "maintenance/entry_editor.h"
#include "maintenance/letter_case.h"
#include "maintenance/prompts.h"
#include "maintenance/work_drive.h"
#include "platform/pc/key_codes.h"
#include "screen/main_screen.h"
#include "screen/pages.h"

namespace qlb {

namespace {

// Reads a letter with echo into editIndex; true when it names an entry in
// use on the page shown.
bool readEntryLetter(LauncherState& s, int* typed = nullptr) {
    const int key = upcaseLetter(readKeyEcho(s.console()));
    if (typed != nullptr) *typed = key;
    const int firstSlot = kSlotsPerPage * s.currentPage;
    s.editIndex = static_cast<int16_t>(firstSlot + (key - 'A'));
    return s.editIndex >= firstSlot && s.editIndex <= firstSlot + kSlotsPerPage - 1 &&
           s.editIndex <= s.entryCount - 1;
}

// "CHANGE GAME!  Are you sure? ( Y/N ) Y" for the entry at editIndex.
bool confirmEntry(LauncherState& s, std::string_view verb) {
    Console& c = s.console();
    clearRow(s, kMessageRow);
    moveCursor(c, 23, kMessageRow);
    writeText(c, verb);
    std::string_view name = s.entries[s.editIndex].archiveName.view();
    if (name.ends_with('\n')) name.remove_suffix(1);
    writeText(c, name);
    writeText(c, "!  Are you sure? ( Y/N ) Y\b");
    beep(s);
    return askYesNo(s);
}

// The names of entries[editIndex] in the menu's letter cases, and the menu
// saved and read back.
void storeEditedEntry(LauncherState& s) {
    upcaseArchiveName(s);
    downcaseProgramName(s);
    saveAndReloadMenu(s);
}

}  // namespace

void upcaseArchiveName(LauncherState& s) {
    NameText& name = s.entries[s.editIndex].archiveName;
    for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>(upcaseLetter(name[i]));
}

void downcaseProgramName(LauncherState& s) {
    NameText& name = s.entries[s.editIndex].programName;
    for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>(downcaseLetter(name[i]));
}

void addEntry(LauncherState& s) {
    Console& c = s.console();
    if (s.entryCount >= kMaxEntries) {
        beep(s);
        setForeground(c, kLightRed);
        moveCursor(c, 23, kMessageRow);
        writeText(c, "The Zip Menu is Full!  Press any key... ");
        readKey(c);
        setForeground(c, kLightBlue);
        return;
    }
    s.editIndex = s.entryCount;
    beep(s);
    clearRow(s, kMessageRow);
    moveCursor(c, 25, kMessageRow);
    // No colour of its own: light blue from the Revise prompt, brown from the
    // status lines when the Revise menu opens on an empty menu.
    writeText(c, "Add A File!  Are you sure? ( Y/N ) Y\b");
    if (!askYesNo(s)) {
        clearRow(s, kMessageRow);
        return;
    }
    if (editEntryNames(s) == EntryNamesResult::abandoned) {
        // The free slot shows blank in the page display again.
        s.entries[s.editIndex].archiveName.clear();
        clearRow(s, kMessageRow);
        return;
    }
    ++s.entryCount;
    s.menuEmpty = false;
    storeEditedEntry(s);
    resetScreen(s);
    drawMainScreen(s);
}

void changeEntry(LauncherState& s) {
    Console& c = s.console();
    for (;;) {
        beep(s);
        clearRow(s, kMessageRow);
        moveCursor(c, 23, kMessageRow);
        writeText(c, "Change the [F]ile or [D]rive? ( F/D ) F\b");
        const int key = upcaseLetter(readKeyEcho(c));
        if (key == kCharEnter || key == 'F') break;
        if (key == kCharEsc) return;
        if (key == 'D') {
            if (changeWorkDrive(s)) return;
            continue;
        }
        beep(s);
    }
    for (;;) {
        beep(s);
        // Written over the question without clearing: it is longer than it.
        moveCursor(c, 17, kMessageRow);
        writeText(c, "Enter the letter of the file you want to change --> ");
        int key = 0;
        if (readEntryLetter(s, &key)) break;
        // Esc leaves, as it does at the question before: with no entry on
        // the page no letter could ever be accepted.
        if (key == kCharEsc) return;
        showInvalidChoice(s);
    }
    if (!confirmEntry(s, "CHANGE ")) {
        clearRow(s, kMessageRow);
        return;
    }

    const MenuEntry before = s.entries[s.editIndex];
    clearRow(s, kMessageRow);
    moveCursor(c, 17, kMessageRow);
    s.changeMode = true;
    const EntryNamesResult edited = editEntryNames(s);
    s.changeMode = false;
    if (edited == EntryNamesResult::abandoned) {
        clearRow(s, kMessageRow);
        // The editor writes into the slot as it goes; an abandoned change
        // must leave the entry exactly as it was.
        s.entries[s.editIndex] = before;
        showPageNumber(s);
        setForeground(c, kLightBlue);
        return;
    }
    showPageNumber(s);
    setForeground(c, kLightBlue);
    storeEditedEntry(s);
    resetScreen(s);
    blankNameColumns(s);
    drawMainScreen(s);
}

void deleteEntry(LauncherState& s) {
    Console& c = s.console();
    for (;;) {
        beep(s);
        clearRow(s, kMessageRow);
        moveCursor(c, 23, kMessageRow);
        writeText(c, "Delete A File!  Are you sure? ( Y/N ) Y\b");
        if (!askYesNo(s)) {
            clearRow(s, kMessageRow);
            return;
        }
        beep(s);
        moveCursor(c, 23, kMessageRow);
        writeText(c, "Enter the letter of file to delete --> ");
        if (readEntryLetter(s)) break;
        showInvalidChoice(s);
    }
    if (!confirmEntry(s, "DELETE ")) {
        clearRow(s, kMessageRow);
        return;
    }

    const int last = s.entryCount - 1;
    s.entries[s.editIndex] = s.entries[last];
    s.entries[last].archiveName.clear();
    s.entries[last].programName.clear();
    s.entryCount = static_cast<int16_t>(last);
    if (s.entryCount == 0) s.menuEmpty = true;
    s.namesTerminated = true;
    reportMenuSave(s, saveMenu(s));
    if (s.currentPage == 1 && s.entryCount <= kSlotsPerPage) {
        // The second page has nothing left to show.
        s.pageForced = true;
        showPage(s, true);
    }
    loadMenu(s);
    if (s.entryCount == 0) s.menuEmpty = true;
    resetScreen(s);
    drawMainScreen(s);
}

}  // namespace qlb
