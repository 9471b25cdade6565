// Programs that are not built in: finding them as COMMAND.COM would, telling
// DOS programs from host programs, and running them as children that own the
// terminal until they end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_layer.h"
#include "platform/platform.h"

namespace qlb {

enum class ProgramKind {
    dos,          // an MZ executable, or any .COM, .EXE or .BAT: runs in DOSBox
    hostBinary,   // an ELF executable
    hostScript,   // a script starting with "#!"
    notRunnable,
};

struct FoundProgram {
    std::string hostPath;
    ProgramKind kind = ProgramKind::notRunnable;
    bool inCurrentDirectory = false;
};

// What the first bytes of a file (and its name's extension) make of it.
ProgramKind classifyProgram(std::string_view firstBytes, std::string_view name);

// The interpreter of a "#!" line and its one optional argument, as the
// kernel reads them; nothing when the line names no absolute interpreter.
struct ScriptInterpreter {
    std::string path;
    std::string argument;  // empty when the line gives none
};
std::optional<ScriptInterpreter> parseInterpreterLine(std::string_view firstBytes);

// Looks `word` up in the current directory through DOS names, then in the
// absolute directories of the host PATH; without an extension .COM, .EXE
// and .BAT are tried, then the bare name (which only a host program can
// use). A word with a drive or a directory is looked up there only.
std::optional<FoundProgram> findProgram(const DosLayer& dos, std::string_view word);

// Runs the program with the command line's arguments and waits for it.
// Returns its exit code (128 + the signal that ended it), or kCommandNotRun
// when it could not be started, after a message on the console.
int runProgram(Platform& pc, const FoundProgram& program, std::string_view commandLine,
               std::string_view arguments);

// The PATH entries that may hold programs: absolute directories only, so
// that the DOS current directory never becomes a place to find commands.
std::vector<std::string> searchPath(const char* pathVariable);

}  // namespace qlb
