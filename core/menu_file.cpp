#include "core/menu_file.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "maintenance/prompts.h"

namespace qlb {

namespace {

// Lines 1 and 2 take at most 12 characters, name lines 13 (line feed
// included); the reader's limit counts the terminator as well.
constexpr int kHeaderLineLimit = 13;
constexpr int kNameLineLimit = 14;
constexpr char kCtrlZ = 0x1A;
// The largest menu a save writes is a few hundred bytes; carriage returns
// the reader drops could make one longer, but not this long.
constexpr size_t kMaxMenuFileBytes = 1 << 16;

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

// The count exactly as a save writes it, give or take blanks around it, a
// plus sign and leading zeros: nothing the reader would drop but blanks.
std::optional<int> exactCount(std::string_view line) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    line = line.substr(first, line.find_last_not_of(" \t") + 1 - first);
    if (line.front() == '+') line.remove_prefix(1);
    if (line.empty() || line.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int value = 0;
    for (char c : line) {
        value = value * 10 + (c - '0');
        if (value > kMaxEntries) return std::nullopt;
    }
    return value;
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

MenuSave saveMenu(LauncherState& s) {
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
    s.namesTerminated = false;
    if (s.menuFileUnreadable) {
        // What the loader could not read may still be the user's: it goes
        // aside before the menu replaces it. A file gone meanwhile has
        // nothing left to keep.
        DosResult<std::string> kept = keepCopyBeside(s.pc->dos, s.profile->menuFileName, kUnreadableMenuSuffix);
        if (!kept.ok() && kept.error != DosError::fileNotFound) return MenuSave::notSaved;
        s.menuFileUnreadable = false;
    }
    // The file is replaced whole or not at all, so a full disk cannot leave
    // a menu shorter than it announces.
    switch (replaceTextFile(s.pc->dos, s.profile->menuFileName, text).outcome) {
        case ReplacedFile::oldKept: return MenuSave::notSaved;
        case ReplacedFile::notDurable: return MenuSave::notDurable;
        case ReplacedFile::durable: break;
    }
    return MenuSave::saved;
}

MenuSave saveAndReloadMenu(LauncherState& s) {
    s.namesTerminated = true;
    const MenuSave saved = saveMenu(s);
    // Told before the reload, which ends the run when no file was made.
    reportMenuSave(s, saved);
    loadMenu(s);
    return saved;
}

MenuFileFault findMenuFileFault(std::string_view bytes) {
    using Fault = MenuFileFault;
    if (bytes.size() > kMaxMenuFileBytes) return {Fault::tooLarge};
    // DOS text ends at a Ctrl-Z; more of them are padding, anything else
    // after it is text the loader never sees.
    const size_t ctrlZ = bytes.find(kCtrlZ);
    if (ctrlZ != std::string_view::npos) {
        const std::string_view after = bytes.substr(ctrlZ);
        if (after.find_first_not_of(kCtrlZ) != std::string_view::npos) return {Fault::linesLeftOver};
        bytes = bytes.substr(0, ctrlZ);
    }
    std::vector<std::string> lines;
    bool lastEnded = true;
    for (char c : bytes) {
        if (c == '\r') continue;  // the reader drops every one, wherever it stands
        if (lastEnded) lines.emplace_back();
        lines.back() += c;
        lastEnded = c == '\n';
    }
    if (lines.empty()) return {Fault::empty};
    for (size_t i = 0; i < lines.size(); ++i) {
        for (char c : lines[i]) {
            const auto u = static_cast<unsigned char>(c);
            if ((u < ' ' && c != '\n' && c != '\t') || u == 0x7F) return {Fault::notText, static_cast<int>(i) + 1};
        }
    }
    const auto tooLong = [&](size_t i, size_t limit) { return lines[i].size() > limit; };
    const auto content = [&](size_t i) {
        std::string_view line = lines[i];
        if (line.ends_with('\n')) line.remove_suffix(1);
        return line;
    };
    if (tooLong(0, kHeaderLineLimit - 1)) return {Fault::lineTooLong, 1};
    const std::optional<int> count = exactCount(content(0));
    if (!count) return {Fault::noCount, 1};
    if (lines.size() < 2) return {Fault::noDrive, 2};
    if (tooLong(1, kHeaderLineLimit - 1)) return {Fault::lineTooLong, 2};
    const std::string_view drive = content(1);
    if (drive.size() != 1 || !std::isalpha(static_cast<unsigned char>(drive[0]))) return {Fault::noDrive, 2};
    const size_t expected = 2 + 2 * static_cast<size_t>(*count);
    for (size_t i = 2; i < lines.size() && i < expected; ++i) {
        if (tooLong(i, kNameLineLimit - 1)) return {Fault::lineTooLong, static_cast<int>(i) + 1};
    }
    if (lines.size() < expected) return {Fault::linesMissing, static_cast<int>(lines.size()) + 1};
    if (lines.size() > expected) return {Fault::linesLeftOver, static_cast<int>(expected) + 1};
    if (!lastEnded) return {Fault::lineNotEnded, static_cast<int>(lines.size())};
    return {};
}

std::string describeMenuFileFault(const MenuFileFault& fault) {
    const std::string line = "line " + std::to_string(fault.line);
    switch (fault.kind) {
        case MenuFileFault::none: return "it is a menu";
        case MenuFileFault::tooLarge: return "it is far too large for a menu";
        case MenuFileFault::empty: return "it is empty";
        case MenuFileFault::notText: return line + " holds bytes that are not text";
        case MenuFileFault::noCount: return "its first line is not a count of 0 to 32 entries";
        case MenuFileFault::noDrive: return "its second line is not a drive letter";
        case MenuFileFault::lineTooLong: return line + " is too long";
        case MenuFileFault::linesMissing: return "it ends before its last entry";
        case MenuFileFault::linesLeftOver: return "it goes on after its last entry";
        case MenuFileFault::lineNotEnded: return "its last line has no line end";
    }
    return {};
}

MenuFileFault checkMenuFile(LauncherState& s) {
    DosResult<ByteFile> file = ByteFile::open(s.pc->dos, s.profile->menuFileName);
    if (!file.ok()) return {};
    std::string bytes;
    char buffer[4096];
    // One byte past the limit is enough to know a file is too large.
    while (bytes.size() <= kMaxMenuFileBytes) {
        const long n = file.value.read(buffer, sizeof buffer);
        if (n < 0) return {};
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return findMenuFileFault(bytes);
}

}  // namespace qlb
