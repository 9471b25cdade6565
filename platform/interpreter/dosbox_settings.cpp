#include "platform/interpreter/dosbox_settings.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <span>

namespace qlb {

namespace {

// Sections that are all network or host devices: IPX over UDP, and the
// network cards, parallel ports and printers of DOSBox's descendants.
constexpr std::string_view kDroppedSections[] = {"ipx", "ne2000", "ethernet", "parallel", "printer"};

struct DroppedSetting {
    std::string_view section;
    std::string_view name;
};

// Settings that name a host device, file or folder. DOSBox opens what
// midiconfig names as its MIDI device (any file, for the OSS driver) and
// writes captures and the key mapper where it is told.
constexpr DroppedSetting kDroppedSettings[] = {
    {"midi", "mididevice"}, {"midi", "midiconfig"}, {"dosbox", "captures"},
    {"dosbox", "language"}, {"sdl", "mapperfile"},  {"serial", "phonebookfile"},
};

// A serial port may stay off or be the dummy that answers nothing; every
// other mode is a host port (directserial) or a TCP connection (modem,
// nullmodem) that can listen on every interface.
constexpr std::string_view kHarmlessSerialModes[] = {"disabled", "dummy"};

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string lowered(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool listed(std::string_view word, std::span<const std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool isSerialPort(std::string_view name) {
    return name.size() > 6 && name.starts_with("serial") &&
           std::all_of(name.begin() + 6, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether DOSBox would take `name` = `value` in `section` somewhere beyond the PC.
bool reachesTheHost(std::string_view section, std::string_view name, std::string_view value) {
    for (const DroppedSetting& setting : kDroppedSettings) {
        if (setting.section == section && setting.name == name) return true;
    }
    if (section == "serial" && isSerialPort(name)) {
        const std::string mode = lowered(value.substr(0, value.find_first_of(" \t")));
        return !listed(mode, kHarmlessSerialModes);
    }
    return false;
}

void noteOnce(std::vector<std::string>& dropped, std::string what) {
    if (std::find(dropped.begin(), dropped.end(), what) == dropped.end()) dropped.push_back(std::move(what));
}

}  // namespace

FilteredDosboxSettings filterDosboxSettings(std::string_view text) {
    FilteredDosboxSettings result;
    std::string section;
    bool droppingSection = false;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(start, next - start);
        start = next;
        const std::string_view content = trimmed(line.substr(0, line.find('\n')));
        if (content.starts_with('[')) {
            // DOSBox takes the name up to the ']'; blanks inside are taken
            // out here so that "[ ipx ]" is dropped as well.
            section = lowered(trimmed(content.substr(1, content.find(']') - 1)));
            droppingSection = section == "autoexec" || listed(section, kDroppedSections);
            if (droppingSection && section != "autoexec") noteOnce(result.dropped, "[" + section + "]");
            if (!droppingSection) result.text += line;
            continue;
        }
        if (droppingSection) continue;
        const size_t equals = content.find('=');
        if (!content.starts_with('#') && equals != std::string_view::npos) {
            const std::string name = lowered(trimmed(content.substr(0, equals)));
            if (reachesTheHost(section, name, trimmed(content.substr(equals + 1)))) {
                noteOnce(result.dropped, name);
                continue;
            }
        }
        result.text += line;
    }
    return result;
}

std::string droppedSettingsLine(const std::vector<std::string>& dropped, size_t width) {
    if (dropped.empty()) return {};
    std::string line = "Left out of DOSBOX.CONF (network, host devices and files):";
    for (size_t i = 0; i < dropped.size(); ++i) line += (i == 0 ? " " : ", ") + dropped[i];
    if (line.size() > width) line = line.substr(0, width - 3) + "...";
    return line;
}

std::string dosboxLogPath(std::string_view programName) {
    std::string stateHome;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        stateHome = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            const passwd* user = getpwuid(getuid());
            home = user != nullptr ? user->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] != '/') return {};
        stateHome = std::string(home) + "/.local/state";
    }
    return stateHome + "/" + std::string(programName) + "/dosbox.log";
}

bool holdsControlCharacter(std::string_view text) {
    for (char c : text) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return true;
    }
    return false;
}

std::string asBatchLine(std::string_view text) {
    std::string line;
    for (char c : text) {
        line += c;
        if (c == '%') line += '%';
    }
    return line;
}

std::vector<std::string> lastLines(std::string_view text, size_t count) {
    std::vector<std::string> lines;
    size_t end = text.size();
    while (end > 0 && lines.size() < count) {
        const size_t newline = text.rfind('\n', end - 1);
        const size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
        const std::string_view line = trimmed(text.substr(begin, end - begin));
        end = newline == std::string_view::npos ? 0 : newline;
        if (line.empty()) continue;
        std::string shown(line);
        for (char& c : shown) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) c = '?';
        }
        lines.push_back(std::move(shown));
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}

}  // namespace qlb
