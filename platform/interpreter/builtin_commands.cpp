/*
 * Carries out drive changes and the directory and delete commands by calling the DOS layer and
 * turning its error codes into a console message and an exit code. runBuiltin splits the argument
 * text, rejects a wrong number of words and passes the one path to a handler; changeDrive stands
 * apart because its drive is already a number. The handlers keep no state of their own: the
 * current drive and directory live in pc.dos, so one command's effect is there for the next.
 */
#include "platform/interpreter/builtin_commands.h"

#include <string>
#include <vector>

#include "platform/dos/dos_names.h"
#include "platform/interpreter/interpreter_output.h"

namespace qlb {

namespace {

// The interpreter's messages, in COMMAND.COM's words.
constexpr std::string_view kInvalidDrive = "Invalid drive";
constexpr std::string_view kInvalidDirectory = "Invalid directory";
constexpr std::string_view kCannotMakeDirectory = "Unable to create directory";
constexpr std::string_view kCannotRemoveDirectory1 = "Invalid path, not directory,";
constexpr std::string_view kCannotRemoveDirectory2 = "or directory not empty";
constexpr std::string_view kFileNotFound = "File not found";
constexpr std::string_view kPathNotFound = "Path not found";
constexpr std::string_view kAccessDenied = "Access denied";
constexpr std::string_view kParameterMissing = "Required parameter missing";
constexpr std::string_view kTooManyParameters = "Too many parameters";

// Lets a handler print its message and leave with the failure code in a single return statement.
int fail(Platform& pc, std::string_view message) {
    writeLine(pc.console, message);
    return 1;
}

// "X:" and nothing more: a drive without a path.
bool isDriveOnly(std::string_view path) {
    // The length test tells "C:" from "C:\GAMES", which names a drive as well.
    DosPath parsed = parseDosPath(path);
    return parsed.drive >= 0 && path.size() == 2;
}

int changeDirectoryCommand(Platform& pc, std::string_view path) {
    if (path.empty()) {
        writeLine(pc.console, pc.dos.currentDirectory());
        return 0;
    }
    // "CD D:" asks where drive D stands and changes nothing, so it has to be caught before the
    // path reaches changeDirectory.
    if (isDriveOnly(path)) {
        int drive = parseDosPath(path).drive;
        if (!pc.dos.driveExists(drive)) return fail(pc, kInvalidDrive);
        writeLine(pc.console, pc.dos.currentDirectory(drive));
        return 0;
    }
    DosError error = pc.dos.changeDirectory(path);
    if (error == DosError::invalidDrive) return fail(pc, kInvalidDrive);
    if (error != DosError::none) return fail(pc, kInvalidDirectory);
    return 0;
}

int makeDirectoryCommand(Platform& pc, std::string_view path) {
    DosError error = pc.dos.makeDirectory(path);
    if (error == DosError::invalidDrive) return fail(pc, kInvalidDrive);
    if (error != DosError::none) return fail(pc, kCannotMakeDirectory);
    return 0;
}

int removeDirectoryCommand(Platform& pc, std::string_view path) {
    DosError error = pc.dos.removeDirectory(path);
    if (error == DosError::invalidDrive) return fail(pc, kInvalidDrive);
    if (error != DosError::none) {
        // The message takes two console lines; the second goes through fail, which supplies the
        // exit code.
        writeLine(pc.console, kCannotRemoveDirectory1);
        return fail(pc, kCannotRemoveDirectory2);
    }
    return 0;
}

// One name or a wildcard, plain files of one directory only: directories,
// hidden files and whatever lies below are never touched.
int deleteCommand(Platform& pc, std::string_view pattern) {
    auto found = pc.dos.findEntries(pattern, 0);
    if (found.error == DosError::invalidDrive) return fail(pc, kInvalidDrive);
    if (found.error == DosError::pathNotFound) return fail(pc, kPathNotFound);
    if (!found.ok()) return fail(pc, kFileNotFound);
    // The names found are joined to the pattern's own directory, with no separator added between
    // them: for "SAVE\*.TMP" a match A.TMP is deleted as "SAVE\A.TMP".
    std::string directory = splitDirectoryAndName(pattern).directory;
    int result = 0;
    for (const FoundFile& file : found.value) {
        // A file that cannot be deleted does not end the loop. Each failure prints its own line,
        // and the result stays 1 even when later files are deleted.
        if (pc.dos.deleteFile(directory + file.dosName) != DosError::none) result = fail(pc, kAccessDenied);
    }
    return result;
}

}  // namespace

int changeDrive(Platform& pc, int drive) {
    if (pc.dos.setCurrentDrive(drive) != DosError::none) return fail(pc, kInvalidDrive);
    return 0;
}

int runBuiltin(Platform& pc, BuiltinCommand command, std::string_view arguments) {
    std::vector<std::string> words = splitAtBlanks(arguments);
    if (words.size() > 1) return fail(pc, kTooManyParameters);
    std::string path = words.empty() ? std::string() : words.front();
    // CD comes before the check for a missing path because without one it is a valid request to
    // show the current directory.
    if (command == BuiltinCommand::changeDirectory) return changeDirectoryCommand(pc, path);
    if (path.empty()) return fail(pc, kParameterMissing);
    switch (command) {
        case BuiltinCommand::makeDirectory: return makeDirectoryCommand(pc, path);
        case BuiltinCommand::removeDirectory: return removeDirectoryCommand(pc, path);
        case BuiltinCommand::deleteFiles: return deleteCommand(pc, path);
        default: return fail(pc, kParameterMissing);
    }
}

}  // namespace qlb
