// Taking a command line apart the way the DOS command interpreter does:
// pure functions, no file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qlb {

enum class BuiltinCommand { none, changeDirectory, makeDirectory, removeDirectory, deleteFiles };

struct ParsedCommand {
    enum class Kind { empty, driveChange, builtin, program };
    Kind kind = Kind::empty;
    BuiltinCommand builtin = BuiltinCommand::none;
    int drive = -1;            // driveChange: 0 = A
    std::string word;          // the built-in's or the program's name as typed
    std::string arguments;     // the rest of the line, leading blanks removed
};

// The line without its trailing carriage returns and line feeds.
std::string_view withoutLineEnd(std::string_view line);

// A line that begins with a built-in name followed by its end, a blank, '.',
// '\' or '/' is that built-in ("cd..", "cd\"); "X:" alone changes the drive;
// anything else is a program whose name runs to the first blank or '/'.
ParsedCommand parseCommandLine(std::string_view line);

// The words of `text` separated by blanks (spaces and tabs); runs of blanks
// make no empty words.
std::vector<std::string> splitAtBlanks(std::string_view text);

}  // namespace qlb
