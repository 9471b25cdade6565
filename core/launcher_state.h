// The launcher's one state record. It lives for the whole run; every part of
// the launcher reads and writes its fields directly.
#pragma once

#include <array>
#include <cstdint>

#include "core/archiver_profile.h"
#include "core/fixed_text.h"
#include "platform/dos/directory_mark.h"
#include "platform/platform.h"

namespace qlb {

constexpr int kMaxEntries = 32;
constexpr int kSlotsPerPage = 16;
constexpr int kMaxFoundArchives = 100;
constexpr int kHotZoneCount = 18;

// Names hold at most 12 characters, the line feed the menu file needs and
// the terminator.
using NameText = FixedText<14>;

struct MenuEntry {
    NameText archiveName;  // upper case, no extension, ends in '\n' while in use
    NameText programName;  // lower case, with extension, ends in '\n' while in use
};

// A mouse target in driver units (1/8 cell): hit when x1 <= x <= x2, y1 <= y <= y2.
struct HotZone {
    int16_t x1 = 0;
    int16_t y1 = 0;
    int16_t x2 = 0;
    int16_t y2 = 0;
};

struct LauncherState {
    // The machine and the build: set by main (or a test) before start-up.
    Platform* pc = nullptr;
    const ArchiverProfile* profile = nullptr;

    std::array<MenuEntry, kMaxEntries> entries{};
    int16_t entryCount = 0;
    bool menuEmpty = false;
    bool namesTerminated = false;
    // The menu file found at start-up is no menu the loader reads whole; it
    // is kept aside before the first save replaces it.
    bool menuFileUnreadable = false;
    char workDrive = '\0';
    char savedWorkDrive = '\0';
    bool separateDrive = false;
    FixedText<3> driveSelectCommand;
    FixedText<10> scratchPath;
    FixedText<50> homeDir;
    FixedText<4> homeDriveCommand;
    int16_t currentPage = 0;
    bool frameDrawn = false;
    bool pageForced = false;
    bool inRevise = false;
    bool soundOff = false;
    bool rezipOn = false;
    bool mousePresent = false;  // a mouse driver answered the reset
    std::array<HotZone, kHotZoneCount> hotZones{};
    int16_t editIndex = 0;
    bool changeMode = false;
    NameText nameInput;
    std::array<NameText, kMaxFoundArchives> foundArchives{};
    int16_t foundCount = 0;
    // Held from before a launch extracts into the scratch directory (or a
    // leftover is settled) until the directory is gone or left for later.
    DirectoryLock scratchLock;

    Console& console() { return pc->console; }
};

// Thrown by quitProgram (and by a failed menu load) to end the run; main
// catches it after the terminal has been given back, and exits with `status`.
// A launch that finished after a hang-up or termination throws it with that
// `signal`, by which main then ends, as the signal would have ended it.
struct ProgramEnd {
    int status;
    int signal = 0;
};

}  // namespace qlb
