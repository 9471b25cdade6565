/*
 * Plays the dialogue that adds a menu entry by typing keys into a simulated machine and then
 * reading its screen rows, colours, menu file and state. A test puts archives in the machine's
 * folder, optionally gives it a menu, and runs revise(), which leaves the screen at the question
 * still waiting when the keys run out. afterKeys() takes a factory instead of a machine, so a step
 * is inspected by replaying a longer or shorter key string from the start. The parameterized tests
 * write real archives with zipAdd or lhaAdd, because their results depend on member data or on the
 * archive being readable.
 */
#include "maintenance/entry_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string_view>

#include "maintenance/entries.h"
#include "maintenance_machine.h"
#include "platform/archivers/archivers.h"
#include "platform/pc/key_codes.h"

namespace qlb {
namespace {

using test::afterKeys;
using test::archiveHolding;
using test::machineWith;
using test::MaintenanceMachine;
using test::menuText;

// Matches a read of 62 cells from column 10, the span in which these tests look at rows 22 and 23.
const std::string kBlankRow(62, ' ');

// One build of the program with an archive of its own kind. The notice is kept whole because its
// wording differs between the builds.
struct BuildCase {
    const ArchiverProfile* profile;
    const char* archive;
    const char* foundNotice;
};

const BuildCase kBuilds[] = {
    {&kZipProfile, "GAME.ZIP", "Zipped file GAME.ZIP found!"},
    {&kLhaProfile, "GAME.LZH", "LZH file GAME.LZH found!"},
};

// From an empty folder holding one archive whose member is GAME.EXE, the
// whole first entry comes from four answers, each shown where it belongs.
TEST(Autofind, EmptyMenuTakesTheFoundArchiveAndItsProgram) {
    // Each prefix of the keys runs on a fresh machine, from no key to all four, so every question
    // is seen while it waits for its answer. An empty menu opens at the Add question, which is why
    // no A is typed first.
    for (const BuildCase& b : kBuilds) {
        const std::string keys = "YYYY";
        for (size_t typedKeys = 0; typedKeys <= keys.size(); ++typedKeys) {
            MaintenanceMachine m(*b.profile);
            m.home.write(b.archive, archiveHolding("GAME.EXE"));
            m.input.type(keys.substr(0, typedKeys));
            EXPECT_EQ(m.revise(), -1);
            switch (typedKeys) {
            case 0:
                EXPECT_EQ(m.row(21, 25, 36), "Add A File!  Are you sure? ( Y/N ) Y");
                // foreground() takes the column first and the row second, the reverse of row(), so
                // this is the colour of the first cell read above.
                EXPECT_EQ(m.foreground(25, 21), kBrown);  // after the status lines
                break;
            case 1:
                // The 37 characters fill columns 25 to 61, so the last one compared is the default
                // answer under the cursor.
                EXPECT_EQ(m.row(21, 25, 37), std::string(b.profile->autofindPrompt).substr(0, 37));
                EXPECT_EQ(m.screen().cursorColumn, 61);  // on the default answer
                break;
            case 2:
                // The notice is padded to 30 cells to show that nothing is left behind it: 27
                // characters and 3 spaces for ZIP, 24 and 6 for LZH. A notice longer than 30 would
                // make the unsigned subtraction wrap, so the width has to grow with the text.
                EXPECT_EQ(m.row(23, 27, 30), std::string(b.foundNotice) + std::string(30 - std::strlen(b.foundNotice), ' '));
                EXPECT_EQ(m.foreground(27, 23), kBrown);
                EXPECT_EQ(m.row(21, 22, 40), "Install this file on the menu? ( Y/N ) Y");
                EXPECT_EQ(m.foreground(22, 21), kLightBlue);
                break;
            case 3:
                EXPECT_EQ(m.row(21, 23, 40), "GAME.EXE found! Use this file? ( Y/N ) Y");
                // The page label has replaced the found notice: 29 blanks put it at column 39, and
                // 29 + 6 + 27 makes the full 62 cells.
                EXPECT_EQ(m.row(23, 10, 62), std::string(29, ' ') + "Page 1" + std::string(27, ' '));
                EXPECT_EQ(m.row(22, 10, 62), kBlankRow);
                break;
            case 4:
                // The menu file starts with the entry count. The archive name is stored without
                // its extension and the program name in lower case.
                EXPECT_EQ(m.menuFile(), menuText({"1", "x", "GAME", "game.exe"})) << b.archive;
                EXPECT_EQ(m.row(8, 28, 4), "GAME");
                // The Revise prompt is back for the next entry.
                EXPECT_EQ(m.row(21, 23, 39), "PRESS - [A]dd [B]ack [C]hange [D]elete ");
                EXPECT_FALSE(m.s().menuEmpty);
                break;
            }
        }
    }
}

// With entries on the menu the dialogue starts at the Revise prompt, so the keys begin with A,
// then Y to confirm and Y for AUTOFIND.
TEST(Autofind, OnAMenuOffersBaseNamesNotOnItInAnyCase) {
    // game.zip is GAME.ZIP to DOS: the menu's GAME in another case.
    auto make = machineWith({{"game.zip", archiveHolding("GAME.EXE")},
                             {"GAMES.ZIP", archiveHolding("GAMES.EXE")},
                             {"ZORK.ZIP", archiveHolding("ZORK.EXE")}},
                            menuText({"1", "x", "GAME", "game.exe"}));
    // GAME matched the entry, GAMES did not; with a menu the notice shows the base name.
    EXPECT_EQ(afterKeys(make, "AYY")->row(23, 27, 20), "Zipped file GAMES fo");
    // Twenty cells reach just past the name, which shows that a space and not an extension follows
    // it. N to GAMES moves the walk on to ZORK.
    EXPECT_EQ(afterKeys(make, "AYYN")->row(23, 27, 20), "Zipped file ZORK fou");
    // N passes over GAMES, then Y installs ZORK and Y takes its program. The second entry lands on
    // row 9, one below the first.
    auto m = afterKeys(make, "AYYNYY");
    EXPECT_EQ(m->menuFile(), menuText({"2", "x", "GAME", "game.exe", "ZORK", "zork.exe"}));
    EXPECT_EQ(m->row(9, 28, 4), "ZORK");
    EXPECT_EQ(m->row(23, 39, 6), "Page 1");
}

// Both archives are on the menu in other letter cases, and the comparison has to ignore case on
// both sides: "Game" hides GAME.LZH and "tools" hides Tools.lzh.
TEST(Autofind, AMenuEntryInOtherLettersHidesTheArchive) {
    auto make = machineWith({{"GAME.LZH", archiveHolding("GAME.EXE")}, {"Tools.lzh", archiveHolding("T.EXE")}},
                            menuText({"2", "x", "Game", "game.exe", "tools", "t.exe"}), kLhaProfile);
    // Nothing is offered: the walk ends at once.
    auto m = afterKeys(make, "AYY");
    EXPECT_EQ(m->row(21, 23, 39), "End Of Available Zips   Press A Key... ");
    EXPECT_EQ(m->row(23, 10, 62), std::string(29, ' ') + "Page 1" + std::string(27, ' '));
    // The extra space dismisses the message. Index 2 is the free slot behind the two entries and
    // must stay empty.
    m = afterKeys(make, "AYY ");
    EXPECT_EQ(m->s().entryCount, 2);
    EXPECT_TRUE(m->s().entries[2].archiveName.empty());
    EXPECT_EQ(m->row(21, 23, 39), "PRESS - [A]dd [B]ack [C]hange [D]elete ");
}

TEST(Autofind, EveryOfferDeclinedAddsNothing) {
    auto make = machineWith({{"ALPHA.ZIP", archiveHolding("A.EXE")}, {"BETA.ZIP", archiveHolding("B.EXE")}});
    EXPECT_EQ(afterKeys(make, "YY")->row(23, 27, 28), "Zipped file ALPHA.ZIP found!");
    // This notice is 27 characters and the one before it 28, so the trailing space shows that the
    // end of the longer one was wiped.
    EXPECT_EQ(afterKeys(make, "YYN")->row(23, 27, 28), "Zipped file BETA.ZIP found! ");
    EXPECT_EQ(afterKeys(make, "YYNN")->row(21, 23, 39), "End Of Available Zips   Press A Key... ");
    auto m = afterKeys(make, "YYNN ");
    // The empty menu that was not filled: back on the main screen, no file.
    EXPECT_EQ(m->menuFile(), "(none)");
    EXPECT_EQ(m->s().entryCount, 0);
    // Giving up the first entry of an empty menu leaves the revise mode altogether, whereas with
    // entries present the Revise prompt returns.
    EXPECT_FALSE(m->s().inRevise);
    EXPECT_EQ(m->row(21, 28, 29), "Please Enter Your Selection: ");
    EXPECT_EQ(m->row(23, 39, 6), "Page 1");
    // Both declined names were emptied.
    EXPECT_TRUE(m->s().foundArchives[0].empty());
    EXPECT_TRUE(m->s().foundArchives[1].empty());
}

TEST(Autofind, NoArchiveOfTheBuildsKind) {
    for (const BuildCase& b : kBuilds) {
        const bool zip = b.profile == &kZipProfile;
        auto make = [&] {
            auto m = std::make_unique<MaintenanceMachine>(*b.profile);
            // Only the other build's archive, and a directory that looks like one.
            m->home.write(zip ? "GAME.LZH" : "GAME.ZIP", archiveHolding("GAME.EXE"));
            std::filesystem::create_directory(m->home.file(zip ? "DIR.ZIP" : "DIR.LZH"));
            return m;
        };
        auto m = afterKeys(make, "YY");
        // The whole message is compared, so in both profiles it has to be exactly 35 characters
        // long.
        EXPECT_EQ(m->row(21, 23, 35), b.profile->notFoundMessage);
        EXPECT_EQ(m->foreground(23, 21), kRed);
        m = afterKeys(make, "YY ");
        EXPECT_EQ(m->menuFile(), "(none)");
        EXPECT_EQ(m->row(21, 28, 29), "Please Enter Your Selection: ");
    }
}

// A later search finds fewer archives than an earlier one of the same run;
// the names behind its own stay in the table but are not offered.
TEST(Autofind, OnlyTheLatestSearchIsOffered) {
    // One machine serves both runs, because the table of found names has to survive from the first
    // search to the second.
    MaintenanceMachine m;
    m.home.write("ALPHA.ZIP", archiveHolding("A.EXE"));
    m.home.write("BETA.ZIP", archiveHolding("B.EXE"));
    m.input.type("YYYY");  // ALPHA installed, BETA never offered
    m.revise();
    ASSERT_EQ(m.s().entryCount, 1);
    // ALPHA is now on the menu and BETA is gone, so the second search counts one archive and has
    // nothing to offer. BETA's name is still at index 1; a walk that went by filled slots instead
    // of foundCount would offer it.
    std::filesystem::remove(m.home.file("BETA.ZIP"));
    m.input.type("AYY");
    m.revise();
    EXPECT_EQ(m.s().foundCount, 1);
    EXPECT_EQ(m.s().foundArchives[1].view(), "BETA.ZIP");
    EXPECT_EQ(m.row(21, 23, 39), "End Of Available Zips   Press A Key... ");
}

TEST(FindArchives, TheFirstHundredOfTheSortedSearch) {
    MaintenanceMachine m;
    // The 105 files are created in descending order, so a sorted result cannot come from the order
    // of creation. The content is no archive at all, since the search goes by name.
    for (int i = 104; i >= 0; --i) {
        char name[32];
        std::snprintf(name, sizeof name, "A%03d.ZIP", i);
        m.home.write(name, "x");
    }
    m.home.write("NOTES.TXT", "x");
    EXPECT_TRUE(findArchives(m.s()));
    // The table takes 100 names, A000 to A099; the five sorting behind them are dropped without
    // making the search fail.
    EXPECT_EQ(m.s().foundCount, 100);
    EXPECT_EQ(m.s().foundArchives[0].view(), "A000.ZIP");
    EXPECT_EQ(m.s().foundArchives[99].view(), "A099.ZIP");

    for (int i = 0; i < 105; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "A%03d.ZIP", i);
        std::filesystem::remove(m.home.file(name));
    }
    // A single lower-case file shows that a new search starts the count again and overwrites the
    // first slot, and that names are stored in upper case.
    m.home.write("z.zip", "x");
    EXPECT_TRUE(findArchives(m.s()));
    EXPECT_EQ(m.s().foundCount, 1);
    EXPECT_EQ(m.s().foundArchives[0].view(), "Z.ZIP");
    std::filesystem::remove(m.home.file("z.zip"));
    // An empty result returns false and also resets the count, so the previous search's name is
    // not offered.
    EXPECT_FALSE(findArchives(m.s()));
    EXPECT_EQ(m.s().foundCount, 0);
}

TEST(TypedNames, ArchiveAndProgramTyped) {
    auto make = machineWith({{"GAME.ZIP", archiveHolding("GAME.EXE")}});
    auto m = afterKeys(make, "YN");
    EXPECT_EQ(m->row(21, 23, 28), "Enter the ZIP file name --> ");
    // The prompt is 28 characters from column 23, so typing starts right behind it at 23 + 28 =
    // 51.
    EXPECT_EQ(m->screen().cursorColumn, 51);
    EXPECT_EQ(afterKeys(make, "YNgame.zip\r")->row(21, 23, 40), "GAME.EXE found! Use this file? ( Y/N ) Y");
    EXPECT_EQ(afterKeys(make, "YNgame.zip\rN")->row(21, 23, 28), "Enter the EXE file name --> ");
    // The question covers the prompt but not the typed name.
    EXPECT_EQ(afterKeys(make, "YNgame.zip\rNRun\r")->row(21, 23, 31), "Is this correct? ( Y/N )  Y Run");
    // "Run" was typed without an extension: the editor adds .exe and stores the name in lower
    // case.
    EXPECT_EQ(afterKeys(make, "YNgame.zip\rNRun\rY")->menuFile(), menuText({"1", "x", "GAME", "run.exe"}));
}

TEST(TypedNames, ATypedExtensionIsIgnored) {
    MaintenanceMachine m(kLhaProfile);
    m.home.write("GAME.LZH", archiveHolding("GAME.EXE"));
    // A decoy with the typed extension. If that extension were honoured, the scan would read this
    // file and could offer WRONG.EXE.
    m.home.write("GAME.ARC", "\x01WRONG.EXE");
    m.input.type("YNgame.arc\rY");
    m.revise();
    // The extension is replaced by the build's own and the typed case is kept, yet GAME.LZH is
    // found, so the lookup ignores case.
    EXPECT_EQ(m.s().nameInput.view(), "game.lzh");
    EXPECT_EQ(m.menuFile(), menuText({"1", "x", "GAME", "game.exe"}));
}

TEST(TypedNames, AProgramNameNotFoundIsTypedAndConfirmed) {
    auto make = machineWith({{"TOOLS.ZIP", archiveHolding("README.TXT")}}, menuText({"1", "x", "GAME", "game.exe"}));
    // No program name in the archive: straight to the program name.
    EXPECT_EQ(afterKeys(make, "AYNtools\r")->row(21, 23, 28), "Enter the EXE file name --> ");
    // Enter takes the default answer.
    EXPECT_EQ(afterKeys(make, "AYNtools\rtools.com\r\r")->menuFile(),
              menuText({"2", "x", "GAME", "game.exe", "TOOLS", "tools.com"}));
}

// Without an ".EXE" name in the archive, a ".COM" and then a ".BAT" name is
// offered the same way.
TEST(Autofind, OffersAComThenABatName) {
    // The members stand in the archive in the opposite order to their rank, so the extension
    // decides and not the position: PLAY.COM wins over the SETUP.BAT before it, and GAME.EXE over
    // the PLAY.COM before it.
    const struct {
        std::string archive;
        const char* offered;
        const char* stored;
    } cases[] = {
        {archiveHolding("SETUP.BAT") + archiveHolding("PLAY.COM"), "PLAY.COM", "play.com"},
        {archiveHolding("README.TXT") + archiveHolding("SETUP.BAT"), "SETUP.BAT", "setup.bat"},
        {archiveHolding("PLAY.COM") + archiveHolding("GAME.EXE"), "GAME.EXE", "game.exe"},
    };
    for (const auto& c : cases) {
        auto make = machineWith({{"GAME.ZIP", c.archive}});
        const std::string question = std::string(c.offered) + " found! Use this file? ( Y/N ) Y";
        EXPECT_EQ(afterKeys(make, "YYY")->row(21, 23, static_cast<int>(question.size())), question);
        EXPECT_EQ(afterKeys(make, "YYYY")->menuFile(), menuText({"1", "x", "GAME", c.stored})) << c.offered;
    }
}

// Without a .EXE, .COM or .BAT name, the first host program that
// extraction puts beside the other files is offered: a script's "#!" or
// the ELF magic at the start of its data. The DOS names keep their place.
struct HostProgramOffer {
    const char* description;
    const ArchiverProfile* profile;
    std::vector<std::pair<std::string, std::string>> members;  // path, data; in this order
    const char* offered;  // nullptr: nothing is offered
    // The program name as the menu file holds it, in lower case; nullptr together with offered.
    const char* stored;
};

// GoogleTest finds this overload through the parameter's namespace and uses it in failure output;
// without it the struct would be printed as raw bytes.
void PrintTo(const HostProgramOffer& c, std::ostream* out) { *out << c.description << " " << c.profile->programName; }

class AutofindHostPrograms : public ::testing::TestWithParam<HostProgramOffer> {};

// The literal is split after \x7f because the E of ELF is a hex digit and would otherwise join the
// escape. Seven bytes and nine zeros make 16, the size of the ELF identification block.
const std::string kElfHead = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(9, '\0');

// The archive is packed by the build's own archiver, since these offers rest on what the members
// contain and not only on their names.
TEST_P(AutofindHostPrograms, OffersTheFirstOneBesideTheOtherFiles) {
    const HostProgramOffer& c = GetParam();
    const bool lha = c.profile == &kLhaProfile;
    auto make = [&] {
        auto m = std::make_unique<MaintenanceMachine>(*c.profile);
        // Holds the files only until they are packed. The factory runs once for each key string,
        // so every machine gets its own copy.
        test::TempDir source;
        std::vector<std::string> paths;
        for (const auto& [path, data] : c.members) {
            // A member such as bin/run.sh needs its folder first; for a plain name the parent is
            // the source folder, which already exists.
            std::filesystem::create_directories(std::filesystem::path(source.file(path)).parent_path());
            source.write(path, data);
            // The paths keep the order of the members, and with it the order in the archive, which
            // decides which host program comes first.
            paths.push_back(path);
        }
        auto quiet = [](std::string_view) {};
        const std::string archive = m->home.file(lha ? "GAME.LZH" : "GAME.ZIP");
        EXPECT_EQ(lha ? lhaAdd(archive, source.path(), paths, quiet) : zipAdd(archive, source.path(), paths, quiet), 0);
        return m;
    };
    auto asked = afterKeys(make, "YYY");
    // With nothing to offer, the editor goes straight to the typed program name, and no stored
    // name remains to be checked.
    if (c.offered == nullptr) {
        EXPECT_EQ(asked->row(21, 23, 28), "Enter the EXE file name --> ") << asked->screenText();
        return;
    }
    const std::string question = std::string(c.offered) + " found! Use this file? ( Y/N ) Y";
    EXPECT_EQ(asked->row(21, 23, static_cast<int>(question.size())), question) << asked->screenText();
    EXPECT_EQ(afterKeys(make, "YYYY")->menuFile(), menuText({"1", "x", "GAME", c.stored}));
}

// LEVEL.DAT holds the letters ELF without the leading 0x7f byte and must not count as a program.
// FirstOfTwo puts b.sh before a.sh to show that archive order wins over sorting. OnlyInAFolder
// offers nothing, because its script would not land beside the other files. The profile's program
// name is part of the test name because Script and Elf occur once for each build, and test names
// must be unique.
INSTANTIATE_TEST_SUITE_P(
    Archives, AutofindHostPrograms,
    ::testing::Values(
        HostProgramOffer{"Script", &kZipProfile, {{"README.TXT", "read me"}, {"race.sh", "#!/bin/sh\n"}}, "RACE.SH", "race.sh"},
        HostProgramOffer{"Script", &kLhaProfile, {{"README.TXT", "read me"}, {"race.sh", "#!/bin/sh\n"}}, "RACE.SH", "race.sh"},
        HostProgramOffer{"Elf", &kZipProfile, {{"LEVEL.DAT", "ELF"}, {"racer", kElfHead}}, "RACER", "racer"},
        HostProgramOffer{"Elf", &kLhaProfile, {{"LEVEL.DAT", "ELF"}, {"racer", kElfHead}}, "RACER", "racer"},
        HostProgramOffer{"DosNameFirst", &kZipProfile, {{"race.sh", "#!/bin/sh\n"}, {"PLAY.COM", "\xcd\x20"}}, "PLAY.COM", "play.com"},
        HostProgramOffer{"FirstOfTwo", &kLhaProfile, {{"b.sh", "#!/bin/sh\n"}, {"a.sh", "#!/bin/sh\n"}}, "B.SH", "b.sh"},
        HostProgramOffer{"OnlyInAFolder", &kZipProfile, {{"bin/run.sh", "#!/bin/sh\n"}}, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.description) + info.param.profile->programName; });

// A typed program name that the archive does not hold is pointed out once,
// with the programs it does hold, and kept when the user confirms it.
struct NotInArchiveCase {
    const char* name;
    const ArchiverProfile* profile;
    std::vector<std::string> members;  // host names written into the archive
    bool offered;  // the scan finds a program name, which is declined
    const char* typed;
    const char* warning;  // row 22 from column 10, trimmed; "" for none
    // Empty by default, so cases without host programs can leave it out.
    std::vector<std::string> scripts = {};  // members among `members` written as "#!" scripts
};

void PrintTo(const NotInArchiveCase& c, std::ostream* out) { *out << c.name; }

class ProgramNameCheck : public ::testing::TestWithParam<NotInArchiveCase> {};

// Text of spaces only becomes empty: the first erase removes everything, and in the second npos +
// 1 wraps to 0, which is valid on an empty string. That empty result is what the cases without a
// warning compare with.
std::string trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

TEST_P(ProgramNameCheck, WarnsOnceAndKeepsTheTypedName) {
    const NotInArchiveCase& c = GetParam();
    const bool lha = c.profile == &kLhaProfile;
    const std::string archive = lha ? "TOOLS.LZH" : "TOOLS.ZIP";
    auto make = [&] {
        auto m = std::make_unique<MaintenanceMachine>(*c.profile, menuText({"1", "x", "GAME", "game.exe"}));
        test::TempDir source;
        for (const std::string& member : c.members) {
            std::filesystem::create_directories(std::filesystem::path(source.file(member)).parent_path());
            const bool script = std::find(c.scripts.begin(), c.scripts.end(), member) != c.scripts.end();
            // Only the "#!" start makes a member without a DOS program extension count as a
            // program; "data" does not.
            source.write(member, script ? "#!/bin/sh\n" : "data");
        }
        auto quiet = [](std::string_view) {};
        EXPECT_EQ(lha ? lhaAdd(m->home.file(archive), source.path(), c.members, quiet)
                      : zipAdd(m->home.file(archive), source.path(), c.members, quiet),
                  0);
        return m;
    };
    // The N declines the offered program and may be typed only where there is an offer; otherwise
    // it would become the first letter of the name. A declined offer gives "AYNtools\rNvim\r", no
    // offer "AYNtools\rvim\r".
    const std::string keys = std::string("AYNtools\r") + (c.offered ? "N" : "") + c.typed + "\r";
    auto asked = afterKeys(make, keys);
    EXPECT_EQ(asked->row(21, 23, 26), "Is this correct? ( Y/N )  ") << asked->screenText();
    EXPECT_EQ(trimmed(asked->row(22, 10, 62)), c.warning) << asked->screenText();
    if (*c.warning != '\0') {
        // The warning's column is looked up, so the colour check does not depend on where a text
        // of that length is placed.
        const int column = 10 + static_cast<int>(asked->row(22, 10, 62).find_first_not_of(' '));
        EXPECT_EQ(asked->foreground(column, 22), kRed);
    }
    // A single Y after the warning has to be enough to store the name; a second warning would
    // leave the menu file unchanged.
    auto kept = afterKeys(make, keys + "Y");
    // Stored in lower case, as every program name on the menu.
    std::string stored;
    // The cast keeps tolower() defined for characters that are negative as plain char.
    for (const char* p = c.typed; *p != '\0'; ++p) stored += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    // Follows the editor's rule for names without a dot: vim is stored as vim.exe, while PLAY.COM
    // only changes case.
    if (stored.find('.') == std::string::npos) stored += ".exe";
    EXPECT_EQ(kept->menuFile(), menuText({"2", "x", "GAME", "game.exe", "TOOLS", stored}));
    // The warning is erased and the prompt's colour restored, so neither carries over to the next
    // question.
    EXPECT_EQ(kept->row(22, 10, 62), kBlankRow);
    EXPECT_EQ(kept->foreground(23, 21), kLightBlue);
}

// LhaNamesItsHostPrograms shows where the offer and the warning differ: bin/racer lies in a folder
// and is not offered, but the warning still lists it, as RACER without its folder. The two cases
// that hold the typed name differ from the member in letter case only, so that alone must not
// cause a warning.
INSTANTIATE_TEST_SUITE_P(
    Builds, ProgramNameCheck,
    ::testing::Values(
        NotInArchiveCase{"ZipHoldsIt", &kZipProfile, {"README.TXT", "play.com"}, false, "PLAY.COM", ""},
        NotInArchiveCase{"LhaHoldsItInAnyCase", &kLhaProfile, {"README.TXT", "PLAY.COM"}, true, "play.com", ""},
        NotInArchiveCase{"ZipNamesItsPrograms",
                         &kZipProfile,
                         {"README.TXT", "PLAY.COM", "SETUP.BAT"},
                         true,
                         "vim",
                         "Not in the archive! Programs inside: PLAY.COM SETUP.BAT"},
        NotInArchiveCase{"LhaNamesItsPrograms",
                         &kLhaProfile,
                         {"INSTALL.BAT", "GAME.DAT"},
                         true,
                         "game.bat",
                         "Not in the archive! Programs inside: INSTALL.BAT"},
        NotInArchiveCase{"ZipNamesItsHostPrograms",
                         &kZipProfile,
                         {"README.TXT", "SETUP.BAT", "race.sh"},
                         true,
                         "vim",
                         "Not in the archive! Programs inside: SETUP.BAT RACE.SH",
                         {"race.sh"}},
        NotInArchiveCase{"LhaNamesItsHostPrograms",
                         &kLhaProfile,
                         {"README.TXT", "bin/racer"},
                         false,
                         "vim",
                         "Not in the archive! Programs inside: RACER",
                         {"bin/racer"}},
        NotInArchiveCase{"ZipWithoutPrograms",
                         &kZipProfile,
                         {"README.TXT"},
                         false,
                         "less",
                         "Not in the archive! It holds no program."}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing is claimed about an archive that cannot be read.
TEST(TypedNames, AnUnreadableArchiveGetsNoWarning) {
    auto make = machineWith({{"GAME.ZIP", archiveHolding("README.TXT")}});
    // The name is typed directly, as there is no offer to decline. A readable archive with only
    // README.TXT would be reported as holding no program; here row 22 has to stay blank.
    auto m = afterKeys(make, "YNgame\rrun\r");
    EXPECT_EQ(m->row(21, 23, 26), "Is this correct? ( Y/N )  ");
    EXPECT_EQ(m->row(22, 10, 62), kBlankRow);
}

TEST(TypedNames, AnInvalidNameStartsTheDialogueAgain) {
    struct Case {
        const char* what;
        std::string keys;
    } cases[] = {
        {"archive name", "YNbad name\r"},
        {"program name", "YNgame\rNbad*\r"},
    };
    auto make = machineWith({{"GAME.ZIP", archiveHolding("GAME.EXE")}});
    for (const Case& c : cases) {
        auto m = afterKeys(make, c.keys);
        EXPECT_EQ(m->row(21, 26, 33), "Illegal file name!  Hit a key... ") << c.what;
        EXPECT_EQ(m->foreground(26, 21), kRed) << c.what;
        EXPECT_EQ(afterKeys(make, c.keys + " ")->row(21, 25, 37), "AUTOFIND the ZIP file name? ( Y/N ) Y") << c.what;
        // The space dismisses the message, N declines AUTOFIND, and the typed GAME and Y complete
        // the entry. Even a bad program name leads back to the AUTOFIND question, so the archive
        // name has to be given again.
        EXPECT_EQ(afterKeys(make, c.keys + " NGAME\rY")->menuFile(), menuText({"1", "x", "GAME", "game.exe"}))
            << c.what;
    }
}

// Esc at either prompt, N at the confirmation, and an archive that is not
// there: the entry is given up, the free slot shows blank, the file stays.
TEST(TypedNames, AbandonedEntries) {
    struct Case {
        const char* what;
        const char* keys;
        // Sent through key() after the typed text, because Esc is given here as a key code and not
        // as a character.
        uint16_t lastKey;  // 0: none
        bool archiveThere;
    } cases[] = {
        {"Esc at the archive name", "AYN", kKeyEsc, true},
        {"Esc after typing some of it", "AYNgam", kKeyEsc, true},
        {"Esc at the program name", "AYNgame\rN", kKeyEsc, true},
        {"N at the confirmation", "AYNgame\rNrun\rN", 0, true},
        {"archive not found", "AYNnothere\r ", 0, true},
        {"nothing found by the search", "AYY ", 0, false},
    };
    const std::string menu = menuText({"1", "x", "GAME", "game.exe"});
    for (const Case& c : cases) {
        MaintenanceMachine m(kZipProfile, menu);
        // Without the archive the AUTOFIND search comes back empty, and the space in that case's
        // keys dismisses its message.
        if (c.archiveThere) m.home.write("GAME.ZIP", archiveHolding("GAME.EXE"));
        m.input.type(c.keys);
        if (c.lastKey != 0) m.input.key(c.lastKey);
        m.revise();
        EXPECT_EQ(m.row(21, 23, 39), "PRESS - [A]dd [B]ack [C]hange [D]elete ") << c.what;
        EXPECT_EQ(m.s().entryCount, 1) << c.what;
        // Index 1 is the slot the new entry would have taken, and row 9 is its place on the
        // screen; both have to be blank again although the editor may already have written a name
        // there.
        EXPECT_TRUE(m.s().entries[1].archiveName.empty()) << c.what;
        EXPECT_EQ(m.row(9, 28, 8), "        ") << c.what;
        EXPECT_EQ(m.menuFile(), menu) << c.what;
    }
}

TEST(TypedNames, AnArchiveThatIsNotThereIsReported) {
    MaintenanceMachine m;
    m.input.type("YNnothere\r");
    m.revise();
    EXPECT_EQ(m.row(21, 23, 35), "Zip file not found!  Press a key...");
    EXPECT_EQ(m.row(22, 10, 62), kBlankRow);  // the scan never began
}

}  // namespace
}  // namespace qlb
