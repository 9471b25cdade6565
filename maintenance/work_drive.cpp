#include "maintenance/work_drive.h"

#include <cinttypes>

#include "core/launcher.h"
#include "core/menu_file.h"
#include "maintenance/letter_case.h"
#include "maintenance/prompts.h"
#include "screen/main_screen.h"

namespace qlb {

namespace {

constexpr int kNoDrive = -1;

// The drive workDrive names, counted from 0 (A); "x" is the current drive.
int workDriveNumber(LauncherState& s) {
    if (s.workDrive == 'x') return s.pc->dos.currentDrive();
    if (s.workDrive >= 'a' && s.workDrive <= 'z') return s.workDrive - 'a';
    return kNoDrive;
}

DriveSpaceResult driveNotFound(LauncherState& s) {
    Console& c = s.console();
    moveCursor(c, 23, kMessageRow);
    clearRow(s, kMessageRow);
    moveCursor(c, 23, kMessageRow);
    beep(s);
    writeText(c, "Error!  Drive not found!  Hit a key...");
    readKey(c);
    s.workDrive = s.savedWorkDrive;
    clearRow(s, kMessageRow);
    return DriveSpaceResult::driveNotFound;
}

}  // namespace

DriveSpaceResult showDriveSpace(LauncherState& s) {
    const int drive = workDriveNumber(s);
    if (drive == kNoDrive) return driveNotFound(s);
    // DOS numbers the drives from 1 here; 0 would mean the current one.
    DosResult<DiskFree> space = s.pc->dos.freeSpace(drive + 1);
    if (!space.ok()) return driveNotFound(s);
    Console& c = s.console();
    setForeground(c, kBrown);
    moveCursor(c, 23, 2);
    // 64 bits: a 32-bit product of the DOS figures is wrong on any disk above
    // 2 GB. Its 20 digits at most end the line at column 71, inside the frame.
    writeFormatted(c, "Drive %c: has %" PRIu64 " bytes available", static_cast<char>('A' + drive),
                   space.value.freeBytes);
    return DriveSpaceResult::shown;
}

void showMemory(LauncherState& s) {
    Console& c = s.console();
    // 32 bits, as DOS has them: the longest line ends at column 69.
    const uint32_t bytes = s.pc->dos.freeMemory();
    moveCursor(c, 21, 3);
    setForeground(c, kBrown);
    writeFormatted(c, "Conventional memory = %" PRIu32 " bytes (%" PRIu32 "K)", bytes, bytes / 1024);
}

bool changeWorkDrive(LauncherState& s) {
    Console& c = s.console();
    promptRow(s);
    writeText(c, "CHANGE DRIVE!  Are you sure? ( Y/N )  Y\b");
    if (!askYesNo(s)) {
        clearRow(s, kMessageRow);
        return false;
    }
    promptRow(s);
    writeText(c, "Enter the letter of the new drive --> ");
    s.workDrive = static_cast<char>(downcaseLetter(readKeyEcho(c)));
    if (showDriveSpace(s) == DriveSpaceResult::driveNotFound) return false;
    // The current drive is never stored by its letter: "x" follows the
    // launcher to whatever drive it is started from.
    if (upcaseLetter(static_cast<unsigned char>(s.workDrive)) == 'A' + s.pc->dos.currentDrive()) {
        s.workDrive = 'x';
    }
    saveAndReloadMenu(s);
    resetScreen(s);
    showDriveSpace(s);
    drawMainScreen(s);
    return true;
}

}  // namespace qlb
