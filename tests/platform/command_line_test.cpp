#include "platform/interpreter/command_line.h"

#include <gtest/gtest.h>

namespace qlb {
namespace {

using Kind = ParsedCommand::Kind;

struct ParseCase {
    const char* line;
    Kind kind;
    BuiltinCommand builtin;
    const char* word;
    const char* arguments;
};

TEST(CommandLineTest, BuiltinsProgramsAndDriveChanges) {
    const BuiltinCommand none = BuiltinCommand::none;
    const ParseCase cases[] = {
        {"cd..", Kind::builtin, BuiltinCommand::changeDirectory, "cd", ".."},
        {"cd\\", Kind::builtin, BuiltinCommand::changeDirectory, "cd", "\\"},
        {"CD __kq__", Kind::builtin, BuiltinCommand::changeDirectory, "CD", "__kq__"},
        {"chdir \\games", Kind::builtin, BuiltinCommand::changeDirectory, "chdir", "\\games"},
        {"cd", Kind::builtin, BuiltinCommand::changeDirectory, "cd", ""},
        {"md __kq__", Kind::builtin, BuiltinCommand::makeDirectory, "md", "__kq__"},
        {"MKDIR x", Kind::builtin, BuiltinCommand::makeDirectory, "MKDIR", "x"},
        {"rd __kq__", Kind::builtin, BuiltinCommand::removeDirectory, "rd", "__kq__"},
        {"rmdir x", Kind::builtin, BuiltinCommand::removeDirectory, "rmdir", "x"},
        {"del GAME.EXE\n", Kind::builtin, BuiltinCommand::deleteFiles, "del", "GAME.EXE"},
        {"erase *.*", Kind::builtin, BuiltinCommand::deleteFiles, "erase", "*.*"},
        {"del/p x", Kind::builtin, BuiltinCommand::deleteFiles, "del", "/p x"},
        // A built-in name that runs on into more letters is a program.
        {"cdrom", Kind::program, none, "cdrom", ""},
        {"delta.exe x", Kind::program, none, "delta.exe", "x"},
        {"mdir", Kind::program, none, "mdir", ""},
        // The program name ends at a blank or at '/'.
        {"game.exe\n", Kind::program, none, "game.exe", ""},
        {"  lha e  C:\\GAMES\\GAME\r\n", Kind::program, none, "lha", "e  C:\\GAMES\\GAME"},
        {"prog/x y", Kind::program, none, "prog", "/x y"},
        {"d:", Kind::driveChange, none, "d:", ""},
        {"C:\n", Kind::driveChange, none, "C:", ""},
        {"d:game", Kind::program, none, "d:game", ""},
        {"1:", Kind::program, none, "1:", ""},
        {"", Kind::empty, none, "", ""},
        {" \r\n", Kind::empty, none, "", ""},
    };
    for (const ParseCase& c : cases) {
        ParsedCommand parsed = parseCommandLine(c.line);
        EXPECT_EQ(parsed.kind, c.kind) << c.line;
        EXPECT_EQ(parsed.builtin, c.builtin) << c.line;
        EXPECT_EQ(parsed.word, c.word) << c.line;
        EXPECT_EQ(parsed.arguments, c.arguments) << c.line;
    }
}

TEST(CommandLineTest, DriveChangeNamesItsDrive) {
    EXPECT_EQ(parseCommandLine("d:").drive, 3);
    EXPECT_EQ(parseCommandLine("A:").drive, 0);
}

TEST(CommandLineTest, LineEndsAreDroppedOnlyAtTheEnd) {
    EXPECT_EQ(withoutLineEnd("game.exe\n"), "game.exe");
    EXPECT_EQ(withoutLineEnd("c:\r\n\r\n"), "c:");
    EXPECT_EQ(withoutLineEnd("a\nb"), "a\nb");
}

TEST(CommandLineTest, WordsSplitAtRunsOfBlanks) {
    EXPECT_EQ(splitAtBlanks("e  C:\\GAMES\\GAME"), (std::vector<std::string>{"e", "C:\\GAMES\\GAME"}));
    EXPECT_EQ(splitAtBlanks(" a\tb  c "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(splitAtBlanks("   ").empty());
}

}  // namespace
}  // namespace qlb
