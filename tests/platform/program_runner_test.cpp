/*
 * Checks how a typed command becomes something to run. The pure functions come first: classifying
 * a file by its first bytes and name, splitting a script's #! line, and filtering PATH. Then
 * findProgram is tried against a temporary directory that serves as the DOS current directory,
 * with the host PATH as the fallback for names without a directory. Last, findDosbox is run under
 * a changed environment that is put back after each block.
 */
#include "platform/interpreter/program_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/test_support.h"

namespace qlb {
namespace {

// Content and name both count. An ELF signature wins even over the name GAME.EXE, and MZ is enough
// without an extension, while junk is a DOS program only because of its .EXE name. Text with
// neither a signature nor a program extension cannot be run.
TEST(ProgramRunnerTest, ProgramsAreToldApartByTheirFirstBytes) {
    struct Case {
        std::string head;
        const char* name;
        ProgramKind kind;
    } cases[] = {
        {"MZ\x90\x00", "GAME.EXE", ProgramKind::dos},
        {"MZ\x90\x00", "game", ProgramKind::dos},  // the lookup refuses bare DOS names
        {"ZM", "OLD.EXE", ProgramKind::dos},
        {"\xb4\x09\xba", "HELLO.COM", ProgramKind::dos},
        {"@echo off\r\n", "GO.BAT", ProgramKind::dos},
        {"junk", "NOTMZ.EXE", ProgramKind::dos},  // DOS loads it as a memory image
        {"\x7f" "ELF\x02\x01", "game", ProgramKind::hostBinary},
        {"\x7f" "ELF\x02\x01", "GAME.EXE", ProgramKind::hostBinary},
        {"#!/bin/sh\n", "run.sh", ProgramKind::hostScript},
        {"hello", "README.TXT", ProgramKind::notRunnable},
        {"", "readme", ProgramKind::notRunnable},
    };
    for (const Case& c : cases) EXPECT_EQ(classifyProgram(c.head, c.name), c.kind) << c.name;
}

// Blanks after #! are skipped, the path ends at the next blank, and what remains is one argument
// with its outer blanks and carriage return trimmed. So "python3 -u" stays a single string, and a
// line without a newline still counts.
TEST(ProgramRunnerTest, InterpreterLines) {
    struct Case {
        const char* head;
        bool found;
        const char* path;
        const char* argument;
    } cases[] = {
        {"#!/bin/sh\necho", true, "/bin/sh", ""},
        {"#! /usr/bin/env  python3 -u \r\nx", true, "/usr/bin/env", "python3 -u"},
        {"#!/bin/bash -e", true, "/bin/bash", "-e"},
        {"#!sh\n", false, "", ""},  // a relative interpreter would be found in the current directory
        {"#!\n", false, "", ""},
        {"echo\n", false, "", ""},
    };
    for (const Case& c : cases) {
        auto interpreter = parseInterpreterLine(c.head);
        ASSERT_EQ(interpreter.has_value(), c.found) << c.head;
        // Lines that rightly give no interpreter stop here, as there is no value to look into.
        if (!interpreter) continue;
        EXPECT_EQ(interpreter->path, c.path) << c.head;
        EXPECT_EQ(interpreter->argument, c.argument) << c.head;
    }
}

TEST(ProgramRunnerTest, OnlyAbsolutePathEntriesAreSearched) {
    // The list splits into /usr/bin, an empty entry, ".", "bin", /bin and another empty entry.
    // Only the two that start with a slash remain, in their order.
    EXPECT_EQ(searchPath("/usr/bin::.:bin:/bin:"), (std::vector<std::string>{"/usr/bin", "/bin"}));
    EXPECT_TRUE(searchPath(nullptr).empty());
    EXPECT_TRUE(searchPath("").empty());
}

// home must stay declared before dos: members are built in that order, and dos is given home's
// path.
class FindProgramTest : public ::testing::Test {
protected:
    test::TempDir home;
    DosLayer dos{home.path()};
};

TEST_F(FindProgramTest, ComExeBatThenTheBareName) {
    home.write("game.bat", "@echo off\r\n");
    home.write("GAME.EXE", "MZ");
    auto found = findProgram(dos, "game");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->hostPath, home.file("GAME.EXE"));
    EXPECT_EQ(found->kind, ProgramKind::dos);
    EXPECT_TRUE(found->inCurrentDirectory);

    home.write("Game.com", "\xcd\x20");
    EXPECT_EQ(findProgram(dos, "GAME")->hostPath, home.file("Game.com"));
    EXPECT_EQ(findProgram(dos, "game.bat")->hostPath, home.file("game.bat"));
}

// Without an extension the content decides: the script is found, but "data" is refused although it
// starts with MZ. Asking for notes.txt does not fall back to notes.
TEST_F(FindProgramTest, ABareNameIsOnlyAHostProgram) {
    home.write("tool", "#!/bin/sh\n");
    home.write("data", "MZ");
    home.write("notes", "text");
    EXPECT_EQ(findProgram(dos, "TOOL")->kind, ProgramKind::hostScript);
    EXPECT_FALSE(findProgram(dos, "data"));
    EXPECT_FALSE(findProgram(dos, "notes"));
    EXPECT_FALSE(findProgram(dos, "notes.txt"));
}

// Needs a binary called true on the PATH of the machine running the tests. A file of that name in
// the current directory then takes its place.
TEST_F(FindProgramTest, HostPathAfterTheCurrentDirectory) {
    auto onPath = findProgram(dos, "true");
    ASSERT_TRUE(onPath);
    EXPECT_EQ(onPath->kind, ProgramKind::hostBinary);
    EXPECT_FALSE(onPath->inCurrentDirectory);

    home.write("true", "#!/bin/sh\n");
    EXPECT_EQ(findProgram(dos, "true")->hostPath, home.file("true"));
}

// A name with a directory is searched for in that directory alone, so C:\BIN\true does not reach
// the host's true. Wildcards and an empty name find nothing.
TEST_F(FindProgramTest, ADosPathIsLookedUpThereOnly) {
    ASSERT_EQ(mkdir(home.file("bin").c_str(), 0755), 0);
    home.write("bin/run.com", "\xcd\x20");
    EXPECT_EQ(findProgram(dos, "C:\\BIN\\RUN")->hostPath, home.file("bin/run.com"));
    EXPECT_FALSE(findProgram(dos, "C:\\BIN\\true"));
    EXPECT_FALSE(findProgram(dos, "*.com"));
    EXPECT_FALSE(findProgram(dos, ""));
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. A
    // null value unsets the variable. Only the name's pointer is kept, so it must outlive the
    // object, as a string literal does.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        if (old != nullptr) old_ = old;
        hadOld_ = old != nullptr;
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (hadOld_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    // Tells a variable that was unset from one that was set but empty, which old_ alone cannot.
    bool hadOld_ = false;
};

// QLB_DOSBOX decides first: "none" turns the search off, an absolute path is returned as given,
// and a bare name is looked up on PATH. When it is unset, dosbox is searched for on PATH, and
// "none" is the answer if that fails.
TEST(FindDosboxTest, ChosenByTheEnvironmentOrFoundOnPath) {
    test::TempDir tools;
    tools.write("dosbox", "#!/bin/sh\n");
    ASSERT_EQ(chmod(tools.file("dosbox").c_str(), 0755), 0);
    {
        // The joined string is a temporary that lives only to the end of this statement, which is
        // enough because setenv copies the value.
        ScopedEnvironment path("PATH", ("/nonexistent:" + tools.path()).c_str());
        ScopedEnvironment chosen("QLB_DOSBOX", nullptr);
        EXPECT_EQ(findDosbox(), tools.file("dosbox"));
    }
    {
        ScopedEnvironment path("PATH", "/nonexistent");
        ScopedEnvironment chosen("QLB_DOSBOX", nullptr);
        EXPECT_EQ(findDosbox(), "none");
    }
    {
        ScopedEnvironment chosen("QLB_DOSBOX", "none");
        EXPECT_EQ(findDosbox(), "none");
    }
    {
        ScopedEnvironment chosen("QLB_DOSBOX", "/opt/emu/dosbox-x");
        EXPECT_EQ(findDosbox(), "/opt/emu/dosbox-x");
    }
    {
        ScopedEnvironment path("PATH", tools.path().c_str());
        ScopedEnvironment chosen("QLB_DOSBOX", "dosbox");
        EXPECT_EQ(findDosbox(), tools.file("dosbox"));
    }
}

}  // namespace
}  // namespace qlb
