#include "core/menu_file.h"

#include <cctype>
#include <string>

namespace qlb {

namespace {

// Lines 1 and 2 take at most 12 characters, name lines 13 (line feed
// included); the reader's limit counts the terminator as well.
constexpr int kHeaderLineLimit = 13;
constexpr int kNameLineLimit = 14;

// Leading blanks, an optional sign and the digits up to the first other
// character; no digits read as 0.
int parseCount(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
    long value = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
        value = value * 10 + (line[i++] - '0');
        if (value > kMaxEntries) value = kMaxEntries + 1;  // no overflow on long digit runs
    }
    if (negative) value = -value;
    // The table has 32 slots; a count outside 0..32 never comes from a save.
    if (value < 0) return 0;
    if (value > kMaxEntries) return kMaxEntries;
    return static_cast<int>(value);
}

void takeDriveLine(LauncherState& s, std::string_view line) {
    const char d = line.empty() ? 'x' : line[0];
    s.workDrive = d;
    s.savedWorkDrive = d;
    s.driveSelectCommand.assign(std::string{d, ':'});
    s.separateDrive = line != "x\n";
    if (s.separateDrive) s.scratchPath.assign(std::string{d, ':'} + "\\__kq__");
}

// A name field ends at its first NUL, so a NUL in a name line would cut the
// line feed off with the rest, and the next save would run this line into
// the next one. A name cut short that way keeps its line's end.
void takeNameLine(NameText& name, std::string_view line) {
    const size_t nul = line.find('\0');
    if (nul == std::string_view::npos) {
        name.assign(line);
        return;
    }
    name.assign(std::string(line.substr(0, nul)) + "\n");
}

void showOpenFailure(LauncherState& s) { writeText(s.console(), s.profile->openFailureMessage); }

}  // namespace

bool menuFileMissing(LauncherState& s) {
    return !openTextFile(s.pc->dos, s.profile->menuFileName).ok();
}

void loadMenu(LauncherState& s) {
    DosResult<TextFileReader> file = openTextFile(s.pc->dos, s.profile->menuFileName);
    if (!file.ok()) {
        showOpenFailure(s);
        refreshDisplay(s.console());
        throw ProgramEnd{1};
    }
    TextFileReader& reader = file.value;
    std::string line;
    s.entryCount = reader.readLine(line, kHeaderLineLimit) ? static_cast<int16_t>(parseCount(line)) : 0;
    // A file that ends before its drive line (an empty file, say) keeps the
    // count read so far and the drive that is current.
    takeDriveLine(s, reader.readLine(line, kHeaderLineLimit) ? std::string_view(line) : "x\n");
    for (int i = 0; i < s.entryCount; ++i) {
        if (reader.readLine(line, kNameLineLimit)) takeNameLine(s.entries[i].archiveName, line);
        if (reader.readLine(line, kNameLineLimit)) takeNameLine(s.entries[i].programName, line);
    }
    const std::string here = s.pc->dos.currentDirectory();
    if (here.size() <= decltype(s.homeDir)::kCapacity) s.homeDir.assign(here);
}

void saveMenu(LauncherState& s) {
    std::string text = std::to_string(s.entryCount) + "\n";
    // An empty drive line was read as the drive '\n'; it is written back as
    // that one line, not as two, which would move every name down a line.
    if (s.workDrive != '\n') text += static_cast<char>(std::tolower(static_cast<unsigned char>(s.workDrive)));
    text += '\n';
    for (int i = 0; i < s.entryCount && i < kMaxEntries; ++i) {
        for (const NameText* name : {&s.entries[i].archiveName, &s.entries[i].programName}) {
            text += name->view();
            if (!s.namesTerminated) text += '\n';
        }
    }
    // The file is replaced whole or not at all, so a full disk cannot leave
    // a menu shorter than it announces.
    if (replaceTextFile(s.pc->dos, s.profile->menuFileName, text) != DosError::none) {
        showOpenFailure(s);
    }
    s.namesTerminated = false;
}

void saveAndReloadMenu(LauncherState& s) {
    s.namesTerminated = true;
    saveMenu(s);
    loadMenu(s);
}

}  // namespace qlb
