/*
 * Drives the work-drive change of the Revise menu and the two status lines, free drive space on
 * row 2 and memory on row 3. Most tests build a fresh MaintenanceMachine, queue keys, run revise()
 * and then read back screen rows, the settings in s() and the text of the menu file. The keys
 * "CDY" lead to the prompt for a letter: C asks file or drive, D picks the drive, Y confirms.
 * Tests rely on revise() returning when the queued keys run out, which leaves the screen as it
 * stood at that point.
 */
#include "maintenance/work_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "maintenance/prompts.h"
#include "maintenance_machine.h"
#include "platform/pc/key_codes.h"

namespace qlb {
namespace {

using test::afterKeys;
using test::MaintenanceMachine;
using test::TempDir;

using test::kRevisePrompt;
// The message has 38 characters, the width the tests read from column 23 of row 21, so a new
// wording needs new widths there.
const std::string kDriveError = "Error!  Drive not found!  Hit a key...";

// Two entries, the work drive `drive`, and drive D: mapped to `d`.
test::MachineMaker withDriveD(const TempDir& d, const std::string& drive = "x") {
    // The maker holds a reference to d, so the TempDir must outlive it. The drive is copied
    // because it may be bound to a temporary that is gone when the maker runs.
    return [&d, drive] {
        return std::make_unique<MaintenanceMachine>(kZipProfile, MaintenanceMachine::entriesMenu(2, drive),
                                                    std::map<char, std::string>{{'D', d.path()}});
    };
}

// The digits in `text` between `before` (at its start) and `after`.
std::optional<uint64_t> figureBetween(const std::string& text, const std::string& before, const std::string& after) {
    // With "Drive D: has 512 bytes available" and a start of 13 characters, the search begins at
    // 13, finds the end text at 16, and the three characters between them give 512.
    if (!text.starts_with(before)) return std::nullopt;
    const size_t end = text.find(after, before.size());
    // Nothing between the two texts counts as no figure; std::stoull would throw on an empty
    // string.
    if (end == std::string::npos || end == before.size()) return std::nullopt;
    const std::string digits = text.substr(before.size(), end - before.size());
    // std::stoull would skip leading blanks, take a minus sign and stop quietly at a letter, so
    // anything but digits is turned away first.
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(digits);
}

// The figure of "Drive D: has N bytes available" on row 2.
uint64_t shownFreeBytes(const MaintenanceMachine& m, char letter) {
    // Fifty columns hold the longest line: 13 characters before the figure, up to 20 digits for 64
    // bits, and 16 after it make 49.
    const std::string row = m.row(2, 23, 50);
    std::optional<uint64_t> bytes = figureBetween(row, std::string("Drive ") + letter + ": has ", " bytes available");
    if (!bytes) {
        // The ASSERT macros need a function returning void, so the failure is recorded here and
        // the test goes on with 0.
        ADD_FAILURE() << "row 2: " << row;
        return 0;
    }
    return *bytes;
}

TEST(ChangeWorkDrive, TheQuestionAndThePrompt) {
    TempDir d;
    auto make = withDriveD(d);
    auto m = afterKeys(make, "CD");
    EXPECT_EQ(m->row(21, 23, 39), "CHANGE DRIVE!  Are you sure? ( Y/N )  Y");
    // The question is 39 characters from column 23, so its last one, the preset Y, is at 61 and
    // the cursor stands on it.
    EXPECT_EQ(m->screen().cursorColumn, 61);
    m = afterKeys(make, "CDY");
    EXPECT_EQ(m->row(21, 23, 38), "Enter the letter of the new drive --> ");
    // This prompt is 38 characters, one fewer, so column 61 is now the first free one behind it.
    EXPECT_EQ(m->screen().cursorColumn, 61);
    // N: nothing changes, the file-or-drive question is asked again.
    m = afterKeys(make, "CDN");
    EXPECT_EQ(m->row(21, 23, 39), "Change the [F]ile or [D]rive? ( F/D ) F");
    EXPECT_EQ(m->menuFile(), MaintenanceMachine::entriesMenu(2));
}

TEST(ChangeWorkDrive, AMappedDriveIsStoredByItsLetter) {
    TempDir d;
    for (const char* letter : {"d", "D"}) {
        // The menu starts with drive x, so both the setting and the file have to change, and
        // either case of the letter is stored as a small d.
        auto m = afterKeys(withDriveD(d), std::string("CDY") + letter);
        EXPECT_EQ(m->s().workDrive, 'd') << letter;
        EXPECT_EQ(m->menuFile(), MaintenanceMachine::entriesMenu(2, "d")) << letter;
        EXPECT_TRUE(m->s().separateDrive) << letter;
        // The Revise prompt is back, with the new drive's line on row 2.
        EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt) << letter;
        EXPECT_EQ(m->foreground(23, 2), kBrown);
        const uint64_t shown = shownFreeBytes(*m, 'D');
        // The available figure is what an ordinary process may use, which can be less than the
        // free one.
        const uint64_t actual = std::filesystem::space(d.path()).available;
        // Other programs write meanwhile; a 32-bit figure would be far off on any large disk.
        EXPECT_NEAR(static_cast<double>(shown), static_cast<double>(actual), 64.0 * 1024 * 1024) << letter;
    }
}

TEST(ChangeWorkDrive, TheCurrentDriveIsStoredAsX) {
    TempDir d;
    for (const char* letter : {"c", "C", "x", "X"}) {
        // Starting from d makes storing x a real change. C is the machine's current drive, and its
        // letter and a typed x end in the same stored value.
        auto m = afterKeys(withDriveD(d, "d"), std::string("CDY") + letter);
        EXPECT_EQ(m->s().workDrive, 'x') << letter;
        EXPECT_EQ(m->menuFile(), MaintenanceMachine::entriesMenu(2, "x")) << letter;
        EXPECT_FALSE(m->s().separateDrive) << letter;
        // The row names the drive by its real letter C although x is stored.
        EXPECT_EQ(shownFreeBytes(*m, 'C') > 0, true) << letter;
    }
}

TEST(ChangeWorkDrive, ADriveThatDoesNotExistChangesNothing) {
    TempDir d;
    // Kept to show that a refused letter leaves the file exactly as it was loaded.
    const std::string menu = MaintenanceMachine::entriesMenu(2, "d");
    struct Case {
        const char* what;
        uint16_t key;
    } cases[] = {
        {"unmapped letter", keyWordForCharacter('e')}, {"unmapped capital", keyWordForCharacter('Q')},
        {"digit", keyWordForCharacter('1')},           {"Enter", kKeyEnter},
        {"Esc", kKeyEsc},                              {"punctuation", keyWordForCharacter(':')},
    };
    for (const Case& c : cases) {
        // With no key after the letter, the run stops while the error is still on the screen.
        auto m = withDriveD(d, "d")();
        m->input.type("CDY").key(c.key);
        m->revise();
        EXPECT_EQ(m->row(21, 23, 38), kDriveError) << c.what;
        EXPECT_EQ(m->foreground(23, 21), kLightBlue) << c.what;

        // The second run adds a space to dismiss the error, which leads back to the file-or-drive
        // question and not to the Revise prompt.
        m = withDriveD(d, "d")();
        m->input.type("CDY").key(c.key).type(" ");
        m->revise();
        EXPECT_EQ(m->s().workDrive, 'd') << c.what;
        EXPECT_EQ(m->menuFile(), menu) << c.what;
        EXPECT_EQ(m->row(21, 23, 39), "Change the [F]ile or [D]rive? ( F/D ) F") << c.what;
    }
}

TEST(ChangeWorkDrive, ALetterMappedThroughTheEnvironment) {
    TempDir d;
    ::setenv("QLB_DRIVE_E", d.path().c_str(), 1);
    auto m = std::make_unique<MaintenanceMachine>(kLhaProfile, MaintenanceMachine::entriesMenu(1));
    // The variable must be set before this call and can go right after it, as the mapping is kept
    // in the new layer. The layer is built on the same home directory, where the menu file is.
    m->pc->dos = DosLayer::fromEnvironment(m->home.path());
    ::unsetenv("QLB_DRIVE_E");
    m->input.type("CDYe");
    m->revise();
    EXPECT_EQ(m->menuFile(), MaintenanceMachine::entriesMenu(1, "e"));
    EXPECT_GT(shownFreeBytes(*m, 'E'), 0u);
}

TEST(ShowDriveSpace, AMissingWorkDriveFromTheMenuFileIsReportedAtEveryPass) {
    auto make = [] {
        return std::make_unique<MaintenanceMachine>(kZipProfile, MaintenanceMachine::entriesMenu(2, "q"));
    };
    auto m = afterKeys(make, "");
    EXPECT_EQ(m->row(21, 23, 38), kDriveError);
    m = afterKeys(make, " ");
    EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt);
    // Set back to the drive as loaded, which is the same missing one.
    EXPECT_EQ(m->s().workDrive, 'q');
    // The first space dismisses the drive error, Enter is the invalid choice and the second space
    // answers its message, after which the drive is looked up again.
    m = afterKeys(make, " \r ");  // an invalid choice and its key: the next pass
    EXPECT_EQ(m->row(21, 23, 38), kDriveError);
}

TEST(ShowDriveSpace, TheLineIsWrittenOverWhatIsThere) {
    MaintenanceMachine m;
    moveCursor(m.console(), 10, 2);
    writeText(m.console(), std::string(62, '#'));
    EXPECT_EQ(showDriveSpace(m.s()), DriveSpaceResult::shown);
    const std::string row = m.row(2, 10, 62);
    // The fill starts at column 10 and the line at column 23, so 13 marks stay in front of it.
    EXPECT_EQ(row.substr(0, 13), std::string(13, '#'));
    EXPECT_EQ(row.substr(13, 12), "Drive C: has");
    // The closing text is 16 characters long, so end is the first position behind the line.
    const size_t end = row.find(" bytes available") + 16;
    EXPECT_EQ(row.substr(end), std::string(62 - end, '#'));
    EXPECT_EQ(m.foreground(23, 2), kBrown);
    EXPECT_EQ(m.s().workDrive, 'x');
}

TEST(ShowMemory, BytesAndWholeKilobytes) {
    MaintenanceMachine m;
    showMemory(m.s());
    const std::string row = m.row(3, 21, 60);
    const std::optional<uint64_t> bytes = figureBetween(row, "Conventional memory = ", " bytes (");
    ASSERT_TRUE(bytes) << row;
    // Skips the 8 characters of " bytes (" to reach the kilobytes, which are rounded down: 1023
    // bytes show as 0K.
    const std::string rest = row.substr(row.find(" bytes (") + 8);
    EXPECT_EQ(figureBetween(rest, "", "K)"), *bytes / 1024) << row;
    EXPECT_EQ(m.foreground(21, 3), kBrown);
    // What the host reports as available, up to the most 32 bits hold.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kibibytes = 0;
    // Each turn reads a key and its number, then drops the rest of the line. If the file cannot be
    // opened, key stays empty and the comparison below is skipped.
    while (meminfo >> key >> kibibytes) {
        if (key == "MemAvailable:") break;
        meminfo.ignore(256, '\n');
    }
    if (key == "MemAvailable:") {
        // 8000000 KiB would be 8192000000 bytes and is capped at 4294967295. The wide tolerance
        // allows for memory use changing between the two readings.
        const double expected = std::min(kibibytes * 1024.0, 4294967295.0);
        EXPECT_NEAR(static_cast<double>(*bytes), expected, 0.2 * expected);
    }
}

// The status rows as the Revise menu writes them, for any figure the host
// may report: the memory as DOS's 32 bits, the free space in full, and
// neither line past the end of the cleared row, so the frame and the rest
// of the row stay as they were.
TEST(StatusRows, AnyFigureFitsInsideTheFrame) {
    struct Case {
        const char* what;
        uint64_t freeBytes;
        uint64_t memory;
        const char* driveLine;
        const char* memoryLine;
    } cases[] = {
        {"nothing free", 0, 0, "Drive C: has 0 bytes available", "Conventional memory = 0 bytes (0K)"},
        {"one short of a kilobyte", 1023, 1023, "Drive C: has 1023 bytes available",
         "Conventional memory = 1023 bytes (0K)"},
        {"the most 32 bits hold", 4294967295, 4294967295, "Drive C: has 4294967295 bytes available",
         "Conventional memory = 4294967295 bytes (4194303K)"},
        {"a large host", 8000000000000, 22937313280, "Drive C: has 8000000000000 bytes available",
         "Conventional memory = 4294967295 bytes (4194303K)"},
        {"the most 64 bits hold", UINT64_MAX, UINT64_MAX, "Drive C: has 18446744073709551615 bytes available",
         "Conventional memory = 4294967295 bytes (4194303K)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = std::make_unique<MaintenanceMachine>(kZipProfile, MaintenanceMachine::entriesMenu(2));
        // The free space and the memory now come from the case instead of the host. This has to
        // happen before revise(), which writes both lines.
        m->pc->dos.useResources({[&](const std::string&) { return std::optional<uint64_t>(c.freeBytes); },
                                 [&] { return c.memory; }});
        // What lies beyond the cleared part of the rows, frame included.
        const std::string right2 = m->row(2, 72, 9);
        const std::string right3 = m->row(3, 72, 9);
        m->revise();
        const std::string drive = c.driveLine;
        const std::string memory = c.memoryLine;
        EXPECT_EQ(m->row(2, 23, static_cast<int>(drive.size())), drive);
        EXPECT_EQ(m->row(3, 21, static_cast<int>(memory.size())), memory);
        // The longest drive line is 49 characters from column 23 and ends at 71, so column 72
        // onwards must be untouched.
        EXPECT_EQ(m->row(2, 72, 9), right2) << m->screenText();
        EXPECT_EQ(m->row(3, 72, 9), right3) << m->screenText();
        EXPECT_EQ(m->screen().at(76, 2).character, 0xBA);
        EXPECT_EQ(m->screen().at(76, 3).character, 0xBA);
        EXPECT_EQ(m->row(21, 23, 39), kRevisePrompt);
    }
}

}  // namespace
}  // namespace qlb
