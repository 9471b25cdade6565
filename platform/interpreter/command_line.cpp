/*
 * Sorts a typed line into a kind, a name and arguments by testing the forms in a fixed order:
 * empty, drive change, built-in, then program for what is left. The scanning works on views into
 * the caller's text, but the pieces kept are copied into strings, so a result does not depend on
 * that text afterwards. splitAtBlanks is a separate step for cutting the arguments into words.
 */
#include "platform/interpreter/command_line.h"

#include <array>

#include "platform/dos/dos_names.h"

namespace qlb {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

struct BuiltinName {
    std::string_view name;
    BuiltinCommand command;
};

constexpr std::array<BuiltinName, 8> kBuiltins{{
    {"CD", BuiltinCommand::changeDirectory},
    {"CHDIR", BuiltinCommand::changeDirectory},
    {"MD", BuiltinCommand::makeDirectory},
    {"MKDIR", BuiltinCommand::makeDirectory},
    {"RD", BuiltinCommand::removeDirectory},
    {"RMDIR", BuiltinCommand::removeDirectory},
    {"DEL", BuiltinCommand::deleteFiles},
    {"ERASE", BuiltinCommand::deleteFiles},
}};

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool endsBuiltinName(char c) { return isBlank(c) || c == '.' || c == '\\' || c == '/'; }

}  // namespace

std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

ParsedCommand parseCommandLine(std::string_view line) {
    ParsedCommand parsed;
    line = trimBlanks(withoutLineEnd(line));
    if (line.empty()) return parsed;

    if (line.size() == 2 && line[1] == ':') {
        char letter = toUpperAscii(line.substr(0, 1))[0];
        // "C:" gives 'C' - 'A' = 2. Without a letter, as in "1:", the line falls through and ends
        // as a program name.
        if (letter >= 'A' && letter <= 'Z') {
            parsed.kind = ParsedCommand::Kind::driveChange;
            parsed.drive = letter - 'A';
            parsed.word = std::string(line);
            return parsed;
        }
    }

    for (const BuiltinName& builtin : kBuiltins) {
        size_t n = builtin.name.size();
        // The character after the name decides: "CDPLAY" begins with CD, but 'P' does not end a
        // name, so it becomes a program. Testing for equal length first keeps line[n] inside the
        // line.
        if (line.size() >= n && equalsIgnoringCase(line.substr(0, n), builtin.name) &&
            (line.size() == n || endsBuiltinName(line[n]))) {
            parsed.kind = ParsedCommand::Kind::builtin;
            parsed.builtin = builtin.command;
            parsed.word = std::string(line.substr(0, n));
            // The character that ended the name stays in the arguments unless it is a blank:
            // "cd.." gives "cd" and "..".
            parsed.arguments = std::string(trimBlanks(line.substr(n)));
            return parsed;
        }
    }

    // The '/' is left for the arguments, so "GAME/S" gives "GAME" and "/S".
    size_t end = 0;
    while (end < line.size() && !isBlank(line[end]) && line[end] != '/') ++end;
    parsed.kind = ParsedCommand::Kind::program;
    parsed.word = std::string(line.substr(0, end));
    parsed.arguments = std::string(trimBlanks(line.substr(end)));
    return parsed;
}

std::vector<std::string> splitAtBlanks(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        // After trailing blanks start equals the text's size, and this test drops the empty word.
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

}  // namespace qlb
