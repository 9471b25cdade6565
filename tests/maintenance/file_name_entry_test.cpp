/*
 * Checks DOS-style name validation on plain strings first, then the interactive name prompt that
 * relies on the same limits. The prompt tests queue a whole key script, run the reader until it
 * returns or the script is used up, and then compare the result, the three stored texts and the
 * screen. Each scenario gets a machine of its own, because a run changes the entry, the screen and
 * the key queue.
 */
#include "maintenance/file_name_entry.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/key_codes.h"
#include "support/test_support.h"

namespace qlb {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in qlb beside the enum;
// inside the unnamed namespace below it would not be found. A value outside the three cases is
// printed as its number.
void PrintTo(FileNameResult result, std::ostream* out) {
    switch (result) {
    case FileNameResult::invalid: *out << "invalid"; return;
    case FileNameResult::stored: *out << "stored"; return;
    case FileNameResult::escPressed: *out << "escPressed"; return;
    }
    *out << static_cast<int>(result);
}

namespace {

using test::TestMachine;
using namespace std::string_view_literals;

// The text is a std::string, not a C string, so that a case can carry an embedded NUL and
// characters behind it.
struct ValidityCase {
    std::string text;
    bool valid;
};

// The name splits at its first dot into a base of up to 8 characters and an extension of up to 3.
// Either part may be empty, but not the whole name. Total length alone does not decide:
// ABCDEFGHI.EX has only 12 characters and fails on its base of nine.
TEST(IsValidFileName, LengthsOfNameBaseAndExtension) {
    const ValidityCase cases[] = {
        {"", 0},
        {"A", 1},
        {"ABCDEFGH", 1},
        {"ABCDEFGHI", 0},
        {"ABCDEFGH.EXE", 1},
        {"ABCDEFGHI.EX", 0},
        {"AB.CDEF", 0},
        {"AB.CDE", 1},
        {".EXE", 1},
        {"GAME.", 1},
        {"A.B.C", 1},   // the extension B.C has 3 characters
        {"A.B.CD", 0},  // and B.CD has 4
        {"A..", 1},
        {"ABCDEFGH.EXEX", 0},  // 13 characters
        {std::string("GAME.EXE\0JUNK"sv), 1},  // the text ends at its first NUL
        {std::string("\0GAME"sv), 0},
    };
    for (const ValidityCase& c : cases) EXPECT_EQ(isValidFileName(c.text), c.valid) << '"' << c.text << '"';
}

TEST(IsValidFileName, EveryForbiddenCharacterAnywhereInTheName) {
    const std::string forbidden = " \"*+,/:;<=>?[\\]^|";
    for (char ch : forbidden) {
        // Tries the character first, in the middle and in the extension: '*' gives *AME, GA*E and
        // GAME.E*. All three fit the length limits, so only the character can make them invalid.
        for (const std::string& text : {std::string(1, ch) + "AME", "GA" + std::string(1, ch) + "E", "GAME.E" + std::string(1, ch)}) {
            EXPECT_EQ(isValidFileName(text), 0) << '"' << text << '"';
        }
    }
    // Control codes and codes from 127 up. Where char is signed, 200 becomes -56, so the check
    // must also hold for negative values. Zero is not listed because it ends the text.
    for (int code : {1, 7, 9, 27, 31, 127, 128, 200, 255}) {
        const std::string text = "GA" + std::string(1, static_cast<char>(code)) + "E";
        EXPECT_EQ(isValidFileName(text), 0) << "code " << code;
    }
}

TEST(IsValidFileName, AllowedPunctuationAndLowerCase) {
    // These also keep to the length limits; the second fills the base with exactly 8 characters.
    for (const char* text : {"game.exe", "!#$%&'()", "-@_`{}~.", "G1-2_3.B~K", "a(b)c.{d}"}) {
        EXPECT_EQ(isValidFileName(text), 1) << text;
    }
}

// The keys of one name prompt, as typed.
std::vector<uint16_t> typed(std::string_view text) {
    std::vector<uint16_t> keys;
    // The cast to uint8_t keeps codes above 127 from being sign-extended on the way to a key word.
    for (char ch : text) keys.push_back(keyWordForCharacter(static_cast<uint8_t>(ch)));
    return keys;
}

// Joins key scripts, so typed text and special keys can be mixed in one expression. The left side
// is taken by value and extended, leaving the operands unchanged.
std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr FileNameKind kArchive = FileNameKind::archiveName;
constexpr FileNameKind kProgram = FileNameKind::programName;
constexpr FileNameResult kInvalid = FileNameResult::invalid;
constexpr FileNameResult kStored = FileNameResult::stored;
constexpr FileNameResult kEscPressed = FileNameResult::escPressed;

// The last three strings are the texts expected after the call. A text the call must not touch
// repeats its starting value from AtNamePrompt.
struct ReadCase {
    const char* what;
    std::vector<uint16_t> keys;
    FileNameKind kind;
    FileNameResult result;
    std::string nameInput;
    std::string archiveName;
    std::string programName;
};

// Entry 3 is the one being edited, and its texts start with recognisable values, so an unwanted
// write shows up.
struct AtNamePrompt : TestMachine {
    AtNamePrompt() {
        s().editIndex = 3;
        s().nameInput.assign("BEFORE");
        s().entries[3].archiveName.assign("OLD\n");
        s().entries[3].programName.assign("old.exe\n");
        // The prompt takes 28 columns from column 23, so typed characters start at column 51.
        moveCursor(console(), 23, 21);
        writeText(console(), "Enter the ZIP file name --> ");
    }
    // The result, or nothing while the prompt still waits when the keys ran out.
    std::optional<FileNameResult> read(const std::vector<uint16_t>& keys, FileNameKind kind) {
        for (uint16_t k : keys) input.key(k);
        std::optional<FileNameResult> result;
        // If the keys run out inside readFileName, the assignment never happens and the optional
        // stays empty.
        runUntilIdle([&] { result = readFileName(s(), kind); });
        return result;
    }
};

TEST(ReadFileName, ResultsAndWhatIsStored) {
    const std::vector<uint16_t> esc = {kKeyEsc};
    const std::vector<uint16_t> back = {kKeyBackspace};
    // An archive name goes whole into nameInput and up to its first dot into archiveName; a
    // program name goes only into programName, with .exe added when it has no dot. Invalid input
    // and Esc leave all three as they were. In the last case 1 character, the 2 codes of the
    // extended key and 11 letters make the fourteen.
    const ReadCase cases[] = {
        {"archive with extension", typed("game.lzh\r"), kArchive, kStored, "game.lzh", "game", "old.exe\n"},
        {"archive without extension", typed("game\r"), kArchive, kStored, "game", "game", "old.exe\n"},
        {"archive, two dots", typed("a.b.c\r"), kArchive, kStored, "a.b.c", "a", "old.exe\n"},
        {"program without extension", typed("game\r"), kProgram, kStored, "BEFORE", "OLD\n", "game.exe"},
        {"program in capitals", typed("GAME\r"), kProgram, kStored, "BEFORE", "OLD\n", "GAME.exe"},
        {"program with its extension", typed("game.com\r"), kProgram, kStored, "BEFORE", "OLD\n", "game.com"},
        {"program ending in a dot", typed("game.\r"), kProgram, kStored, "BEFORE", "OLD\n", "game."},
        {"Enter alone", typed("\r"), kArchive, kInvalid, "BEFORE", "OLD\n", "old.exe\n"},
        {"invalid character", typed("ga me\r"), kArchive, kInvalid, "BEFORE", "OLD\n", "old.exe\n"},
        {"base of nine", typed("abcdefghi\r"), kProgram, kInvalid, "BEFORE", "OLD\n", "old.exe\n"},
        {"Esc after some characters", typed("game") + esc, kArchive, kEscPressed, "BEFORE", "OLD\n", "old.exe\n"},
        {"Esc at once", esc, kProgram, kEscPressed, "BEFORE", "OLD\n", "old.exe\n"},
        {"backspace corrects", typed("GO") + back + typed("A\r"), kArchive, kStored, "GA", "GA", "old.exe\n"},
        {"backspace on nothing", back + back + typed("AB\r"), kArchive, kStored, "AB", "AB", "old.exe\n"},
        {"thirteen and Enter", typed("ABCDEFGH.EXEX\r"), kArchive, kInvalid, "BEFORE", "OLD\n", "old.exe\n"},
        // Fourteen characters end the input by themselves: no Enter is read.
        {"fourteen without Enter", typed("ABCDEFGH.EXEXY"), kArchive, kInvalid, "BEFORE", "OLD\n", "old.exe\n"},
        // An extended key's first code (0) ends the text; its scan code (75,
        // 'K') and what follows still count towards the fourteen.
        {"extended key ends the text", typed("run") + std::vector<uint16_t>{kKeyLeft} + typed("x\r"), kProgram, kStored,
         "BEFORE", "OLD\n", "run.exe"},
        {"extended key as the first key", std::vector<uint16_t>{kKeyLeft} + typed("ab\r"), kArchive, kInvalid, "BEFORE", "OLD\n",
         "old.exe\n"},
        {"twelve keys after the zero are not waited for",
         typed("a") + std::vector<uint16_t>{kKeyLeft} + typed("bcdefghijkl"), kArchive, kStored, "a", "a", "old.exe\n"},
    };
    for (const ReadCase& c : cases) {
        AtNamePrompt m;
        // An empty optional equals no result, so a prompt still waiting for a key fails here.
        EXPECT_EQ(m.read(c.keys, c.kind), c.result) << c.what;
        EXPECT_EQ(m.s().nameInput.view(), c.nameInput) << c.what;
        EXPECT_EQ(m.s().entries[3].archiveName.view(), c.archiveName) << c.what;
        EXPECT_EQ(m.s().entries[3].programName.view(), c.programName) << c.what;
        // Together with the result this pins where input ends: stopping early would leave keys
        // over, stopping late would give no result.
        EXPECT_TRUE(m.input.finished()) << c.what;
    }
}

TEST(ReadFileName, BackspaceBlanksTheEchoAndRingsTheBellOnlyWhenNothingIsTyped) {
    AtNamePrompt m;
    // Without Enter the prompt is still waiting, so the screen can be examined in the middle of
    // the input.
    EXPECT_EQ(m.read(typed("GO") + std::vector<uint16_t>{kKeyBackspace} + typed("A"), kArchive), std::nullopt);
    EXPECT_EQ(m.row(21, 23, 31), "Enter the ZIP file name --> GA ");
    EXPECT_EQ(m.display.bells, 0);
    // Two characters remain after the correction: 51 + 2 = 53.
    EXPECT_EQ(m.screen().cursorColumn, 53);

    AtNamePrompt empty;
    EXPECT_EQ(empty.read(std::vector<uint16_t>{kKeyBackspace} + typed("B"), kArchive), std::nullopt);
    // The prompt's closing space is restored and the input starts where it did.
    EXPECT_EQ(empty.row(21, 23, 30), "Enter the ZIP file name --> B ");
    EXPECT_EQ(empty.display.bells, 1);
    EXPECT_EQ(empty.speaker.sweeps, 0);  // the console's bell, not the sweep
}

}  // namespace
}  // namespace qlb
