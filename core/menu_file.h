// The menu file: the entries and the work drive, as DOS text lines, in the
// directory that is current.
#pragma once

#include <string>
#include <string_view>

#include "core/launcher_state.h"

namespace qlb {

// True when the menu file cannot be opened for reading.
bool menuFileMissing(LauncherState& s);
// Reads the file into the state; a file that cannot be opened ends the
// program (ProgramEnd with status 1) after the open-failure message.
void loadMenu(LauncherState& s);

// What became of a save.
enum class MenuSave {
    saved,       // the file holds the menu, on the disk
    notSaved,    // the file on the disk is as it was before
    notDurable,  // the file holds the menu, but may not after a crash
};
// Writes the whole menu in place of the file. When `menuFileUnreadable`, the
// old file is kept beside it first, and without that copy nothing is written.
MenuSave saveMenu(LauncherState& s);
// A change of the menu, its names ending in their line feeds, written at
// once and read straight back, so that memory and file stay alike; a save
// that did not reach the disk is told first.
MenuSave saveAndReloadMenu(LauncherState& s);

// Why a menu file's bytes are not a menu as the save writes one: whatever
// the loader would take in some other way than it was meant (a count it
// cannot read, lines it would split or drop, names it would cut short).
struct MenuFileFault {
    enum Kind {
        none,
        tooLarge,
        empty,
        notText,         // control characters or NULs
        noCount,         // line 1 is no count of 0 to 32 entries
        noDrive,         // line 2 is missing or no drive letter
        lineTooLong,     // a line the loader would split in two
        linesMissing,    // fewer lines than the count asks for
        linesLeftOver,   // lines after the last entry, or text after the Ctrl-Z
        lineNotEnded,    // the last line has no line end
    } kind = none;
    int line = 0;  // the first line at fault, counted from 1, where one is
};
MenuFileFault findMenuFileFault(std::string_view bytes);
// "its first line is not a count of 0 to 32 entries", for a message.
std::string describeMenuFileFault(const MenuFileFault& fault);
// Looks at the menu file as it is on the disk; none when it cannot be read.
MenuFileFault checkMenuFile(LauncherState& s);
// The suffix of the host name under which a menu file that is not a menu is
// kept ("ZIPQLB.LUP.bad", then ".bad1", ".bad2" ...).
inline constexpr std::string_view kUnreadableMenuSuffix = ".bad";

}  // namespace qlb
