// The built-in command interpreter: no shell is ever involved, so nothing in
// a name or an argument can change what a command does.
#include <unistd.h>

#include "platform/interpreter/archiver_commands.h"
#include "platform/interpreter/builtin_commands.h"
#include "platform/interpreter/command_line.h"
#include "platform/interpreter/interpreter_output.h"
#include "platform/platform.h"
#include "platform/interpreter/program_runner.h"

namespace qlb {

namespace {

// COMMAND.COM takes a command tail of 127 bytes: the switch, "c ", the text
// and a carriage return leave 123 characters for the text.
constexpr size_t kMaxCommandLength = 123;

// DOS changes the current drive and directory for the whole machine. A child
// cannot change its parent's directory, so the launcher itself follows the
// DOS current directory: its relative opens and every child start there.
// A built-in command changes no directory behind the layer's back, so a
// run of them (the deletes of a clean-up) moves the process only when DOS's
// current directory is another.
void followCurrentDirectory(Platform& pc) {
    std::string directory = pc.dos.currentHostDirectory();
    if (directory == pc.followedDirectory) return;
    if (chdir(directory.c_str()) != 0) {
        // The directory vanished under us; relative opens fail, as they would on DOS.
        pc.followedDirectory.clear();
        return;
    }
    pc.followedDirectory = std::move(directory);
}

int interpret(Platform& pc, std::string_view line) {
    if (line.size() > kMaxCommandLength) {
        writeLine(pc.console, "Command line too long");
        return kCommandNotRun;
    }
    ParsedCommand command = parseCommandLine(line);
    switch (command.kind) {
        case ParsedCommand::Kind::empty: return 0;
        case ParsedCommand::Kind::driveChange: return changeDrive(pc, command.drive);
        case ParsedCommand::Kind::builtin: return runBuiltin(pc, command.builtin, command.arguments);
        case ParsedCommand::Kind::program: break;
    }
    std::vector<std::string> arguments = splitAtBlanks(command.arguments);
    std::optional<int> code = runArchiverCommand(pc, command.word, arguments);
    if (!code) {
        auto program = findProgram(pc.dos, command.word);
        if (!program) {
            writeLine(pc.console, "Bad command or file name");
            return kCommandNotRun;
        }
        followCurrentDirectory(pc);
        code = runProgram(pc, *program, line, command.arguments);
    }
    // The archivers and the programs change the disk past the DOS layer.
    pc.dos.forgetListings();
    pc.followedDirectory.clear();
    return *code;
}

}  // namespace

int runCommand(Platform& pc, std::string_view commandLine) {
    if (pc.commandObserver) pc.commandObserver(commandLine);
    // The line feed the launcher sends with a program name must not reach it.
    std::string_view line = withoutLineEnd(commandLine);
    int code = interpret(pc, line);
    finishWork(pc.console);
    followCurrentDirectory(pc);
    return code;
}

}  // namespace qlb
