#include "maintenance/file_name_entry.h"

#include <array>

#include "platform/pc/key_codes.h"

namespace qlb {

namespace {

constexpr size_t kMaxTyped = 14;
constexpr size_t kMaxNameLength = 12;
constexpr size_t kMaxBaseLength = 8;
constexpr size_t kMaxExtensionLength = 3;

// Printable ASCII that MS-DOS nevertheless refuses in a file name.
constexpr std::string_view kForbidden = " \"*+,/:;<=>?[\\]^|";

bool allowedCharacter(unsigned char ch) {
    return ch >= 32 && ch <= 126 && kForbidden.find(static_cast<char>(ch)) == std::string_view::npos;
}

}  // namespace

bool isValidFileName(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    if (text.empty() || text.size() > kMaxNameLength) return false;
    const size_t dot = text.find('.');
    const size_t base = dot == std::string_view::npos ? text.size() : dot;
    if (base > kMaxBaseLength) return false;
    if (dot != std::string_view::npos && text.size() - dot - 1 > kMaxExtensionLength) return false;
    for (char ch : text) {
        if (!allowedCharacter(static_cast<unsigned char>(ch))) return false;
    }
    return true;
}

FileNameResult readFileName(LauncherState& s, FileNameKind kind) {
    Console& c = s.console();
    std::array<char, kMaxTyped> typed{};
    size_t count = 0;
    while (count < kMaxTyped) {
        const int code = readKeyEcho(c);
        if (code == kCharEsc) return FileNameResult::escPressed;
        if (code == kCharEnter) break;
        if (code == kCharBackspace) {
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
    if (!isValidFileName(text)) return FileNameResult::invalid;

    MenuEntry& entry = s.entries[s.editIndex];
    if (kind == FileNameKind::archiveName) {
        s.nameInput.assign(text);
        entry.archiveName.assign(text.substr(0, text.find('.')));
    } else {
        entry.programName.assign(text);
        if (text.find('.') == std::string_view::npos) entry.programName.append(".exe");
    }
    return FileNameResult::stored;
}

}  // namespace qlb
