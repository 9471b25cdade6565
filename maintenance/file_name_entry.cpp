#include "maintenance/file_name_entry.h"

#include <array>

namespace qlb {

namespace {

constexpr size_t kMaxTyped = 14;
constexpr size_t kMaxNameLength = 12;
constexpr size_t kMaxBaseLength = 8;
constexpr size_t kMaxExtensionLength = 3;

constexpr int kEsc = 27;
constexpr int kEnter = 13;
constexpr int kBackspace = 8;

// Printable ASCII that MS-DOS nevertheless refuses in a file name.
constexpr std::string_view kForbidden = " \"*+,/:;<=>?[\\]^|";

bool allowedCharacter(unsigned char ch) {
    return ch >= 32 && ch <= 126 && kForbidden.find(static_cast<char>(ch)) == std::string_view::npos;
}

}  // namespace

int16_t isValidFileName(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    if (text.empty() || text.size() > kMaxNameLength) return 0;
    const size_t dot = text.find('.');
    const size_t base = dot == std::string_view::npos ? text.size() : dot;
    if (base > kMaxBaseLength) return 0;
    if (dot != std::string_view::npos && text.size() - dot - 1 > kMaxExtensionLength) return 0;
    for (char ch : text) {
        if (!allowedCharacter(static_cast<unsigned char>(ch))) return 0;
    }
    return 1;
}

int16_t readFileName(LauncherState& s, int16_t kind) {
    Console& c = s.console();
    std::array<char, kMaxTyped> typed{};
    size_t count = 0;
    while (count < kMaxTyped) {
        const int code = readKeyEcho(c);
        if (code == kEsc) return 2;
        if (code == kEnter) break;
        if (code == kBackspace) {
            if (count > 0) {
                // The echoed backspace stepped back onto the last character.
                writeText(c, " \b");
                --count;
            } else {
                // It stepped back onto the prompt's closing space: put that
                // back and let the console's bell say there is nothing to erase.
                writeText(c, "\a ");
            }
            continue;
        }
        // The first half of an extended key (0) is kept like any code and
        // ends the text there, as a C string would.
        typed[count++] = static_cast<char>(code);
    }
    std::string_view text(typed.data(), count);
    text = text.substr(0, text.find('\0'));
    if (!isValidFileName(text)) return 0;

    MenuEntry& entry = s.entries[s.editIndex];
    if (kind == kArchiveNameKind) {
        s.nameInput.assign(text);
        entry.archiveName.assign(text.substr(0, text.find('.')));
    } else {
        entry.programName.assign(text);
        if (text.find('.') == std::string_view::npos) entry.programName.append(".exe");
    }
    return 1;
}

}  // namespace qlb
