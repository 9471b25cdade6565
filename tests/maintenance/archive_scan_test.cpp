#include "maintenance/archive_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/test_support.h"

namespace qlb {
namespace {

using namespace std::string_literals;
using test::TempDir;
using test::TestMachine;

struct ScanCase {
    const char* what;
    std::string bytes;
    ProgramScan::Outcome outcome;
    std::string name;
};

ProgramScan scanBytes(const std::string& bytes, size_t buffer_bytes) {
    TempDir dir;
    dir.write("ARCHIVE.BIN", bytes);
    DosLayer dos(dir.path());
    DosResult<ByteFile> file = ByteFile::open(dos, "ARCHIVE.BIN");
    EXPECT_TRUE(file.ok());
    return scanForProgram(file.value, buffer_bytes);
}

// The buffer sizes: the smallest the scan takes, sizes that put a boundary
// inside the small fixtures, and the real one.
constexpr size_t kBufferSizes[] = {1, 53, 57, 61, kScanBufferBytes};

TEST(ScanForProgram, SmallFixtures) {
    const ScanCase cases[] = {
        {"member name between binary bytes", "\x05\x00GAME.EXE\x1a\x00 data"s, ProgramScan::found, "GAME.EXE"},
        {"first match wins", "\x01GAME.EXE\x01OTHER.EXE"s, ProgramScan::found, "GAME.EXE"},
        {"lower case is no match", "\x01game.exe\x01Game.Exe\x01GAME.eXE"s, ProgramScan::notFound, ""},
        {"lower case before an upper one", "\x01game.exe\x02RUN.EXE"s, ProgramScan::found, "RUN.EXE"},
        // Without an ".EXE" name: the first ".COM" name, else the first ".BAT".
        {"only .COM and .BAT", "\x01RUN.BAT\x01GAME.COM\x01GO.COM\x01"s, ProgramScan::found, "GAME.COM"},
        {"only .BAT", "\x01SETUP.BAT\x01GO.BAT"s, ProgramScan::found, "SETUP.BAT"},
        {"an .EXE behind a .COM wins", "\x01RUN.COM\x01SETUP.BAT\x01GAME.EXE"s, ProgramScan::found, "GAME.EXE"},
        {"lower-case .com and .bat are no match", "\x01run.com\x01go.bat\x01Run.Com"s, ProgramScan::notFound, ""},
        {"a refused .COM name is passed over", "\x01MY GAME.COM\x01" "ABCDEFGHI.COM\x01GO.COM"s, ProgramScan::found,
         "GO.COM"},
        {"a .COM in a folder", "\x01GAMES\\PLAY.COM"s, ProgramScan::found, "PLAY.COM"},
        {"file ends in .CO", "\x01RUN.BAT\x01GAME.CO"s, ProgramScan::found, "RUN.BAT"},
        {"control byte before the dot", "\x01\x02.EXE"s, ProgramScan::found, ".EXE"},
        {"DEL before the dot", "AB\x7f.EXE"s, ProgramScan::found, ".EXE"},
        {"high byte before the dot", "AB\xc8.EXE"s, ProgramScan::found, ".EXE"},
        {"high byte inside the run", "\x01GA\xc8ME.EXE"s, ProgramScan::found, "ME.EXE"},
        {"dots in the run", "\x01GAME.V2.EXE"s, ProgramScan::found, "GAME.V2.EXE"},
        {"two dots before EXE", "\x01" "A..EXE"s, ProgramScan::found, "A..EXE"},
        {"punctuation DOS allows", "\x01(G-1)!.EXE"s, ProgramScan::found, "(G-1)!.EXE"},
        {"file begins with .EXE", ".EXE and more"s, ProgramScan::found, ".EXE"},
        {"file begins with the name", "GAME.EXE\x01"s, ProgramScan::found, "GAME.EXE"},
        {"file ends with the match", "\x01GAME.EXE"s, ProgramScan::found, "GAME.EXE"},
        {"file ends in .EX", "\x01GAME.EX"s, ProgramScan::notFound, ""},
        {"file ends in .E", "\x01GAME.E"s, ProgramScan::notFound, ""},
        {"file ends in a dot", "\x01GAME."s, ProgramScan::notFound, ""},
        {"the whole file is .EXE", ".EXE"s, ProgramScan::found, ".EXE"},
        {"empty file", ""s, ProgramScan::notFound, ""},
        {"no dot at all", std::string(300, 'E'), ProgramScan::notFound, ""},
        {"a run of eight", "\x01" "ABCDEFGH.EXE"s, ProgramScan::found, "ABCDEFGH.EXE"},
        {"a short run with a separator", "\x01" "DIR\\GAME.EXE"s, ProgramScan::found, "GAME.EXE"},
        {"a parent directory", "\x01..\\RUN.EXE"s, ProgramScan::found, "RUN.EXE"},
        {"a run of nine is passed over", "\x01" "ABCDEFGHI.EXE"s, ProgramScan::notFound, ""},
        {"a run of nine at the file's start", "ABCDEFGHI.EXE"s, ProgramScan::notFound, ""},
        {"scan goes on after a long run", "\x01" "ABCDEFGHI.EXE\x01RUN.EXE"s, ProgramScan::found, "RUN.EXE"},
        {"directory part, backslash", "\x01SUBDIR\\GAME.EXE"s, ProgramScan::found, "GAME.EXE"},
        {"directory part at the file's start", "SUBDIR\\GAME.EXE"s, ProgramScan::found, "GAME.EXE"},
        {"directory parts, slashes", "\x01" "A/B/C/GAMEFILE.EXE"s, ProgramScan::found, "GAMEFILE.EXE"},
        {"last separator wins", "\x01" "GAMES\\V2/RUN.EXE"s, ProgramScan::found, "RUN.EXE"},
        {"name after the separator too long", "\x01" "DIR\\ABCDEFGHI.EXE"s, ProgramScan::notFound, ""},
        {"separator right before the dot", "\x01" "ABCDEFGH\\.EXE"s, ProgramScan::notFound, ""},
        {"printable text before a name", "Rename to SFX.EXE\x00"s, ProgramScan::notFound, ""},
        // The name is run as a command: nothing in it may make it another one.
        {"a blank", "\x01MY GAME.EXE"s, ProgramScan::notFound, ""},
        {"a command and a wildcard", "\x01" "DEL \\*.EXE\x01" "DEL ..\\*.EXE"s, ProgramScan::notFound, ""},
        {"a drive", "\x01" "C:GAME.EXE"s, ProgramScan::notFound, ""},
        {"a wildcard", "\x01*.EXE"s, ProgramScan::notFound, ""},
        {"refused names passed over", "\x01" "A?.EXE\x01" "B;C.EXE\x01" "D|E.EXE\x01RUN.EXE"s, ProgramScan::found,
         "RUN.EXE"},
        {"a refused character after the last separator", "\x01X\\A>B.EXE"s, ProgramScan::notFound, ""},
        {"a refused character before the last separator", "\x01X:\\AB.EXE"s, ProgramScan::found, "AB.EXE"},
    };
    for (size_t buffer : kBufferSizes) {
        for (const ScanCase& c : cases) {
            ProgramScan scan = scanBytes(c.bytes, buffer);
            EXPECT_EQ(scan.outcome, c.outcome) << c.what << ", buffer " << buffer;
            EXPECT_EQ(scan.name, c.name) << c.what << ", buffer " << buffer;
        }
    }
}

// A match, its run and the bytes behind the run may fall on either side of
// a buffer boundary; every placement must give the same name.
TEST(ScanForProgram, MatchesAcrossBufferBoundaries) {
    const struct {
        std::string pattern;
        std::string name;
    } placed[] = {
        {"\x01GAME.EXE"s, "GAME.EXE"},
        {"\x01SUBDIR\\GAME.EXE"s, "GAME.EXE"},
        {"\x01" "ABCDEFGHI.EXE\x01.EX\x02RUN.EXE"s, "RUN.EXE"},
        {"\x01" "ABCDEFGH.EXE"s, "ABCDEFGH.EXE"},
        {"\x01SUBDIR\\GAME.COM"s, "GAME.COM"},
    };
    for (const auto& p : placed) {
        for (size_t offset = 0; offset < 140; ++offset) {
            // Filler of dots and near misses keeps the scan busy up to the match.
            std::string bytes;
            while (bytes.size() < offset) bytes += (bytes.size() % 7 == 3) ? ".EX\x01"s : "\x02."s;
            bytes.resize(offset);
            bytes += p.pattern;
            bytes += "\x01 tail .EXE"s;
            ProgramScan scan = scanBytes(bytes, 53);
            EXPECT_EQ(scan.outcome, ProgramScan::found) << p.name << " at " << offset;
            EXPECT_EQ(scan.name, p.name) << p.name << " at " << offset;
        }
    }
}

// Text full of dots and beginnings of the pattern, with a match passed over
// (a run of nine) in the same stretch as the one found: each lane of the wide
// search, and the narrow search at the end of what is held, must find them.
TEST(ScanForProgram, DenseDotsAtEveryPosition) {
    const std::string nearMisses[] = {"ab.EXq\n"s, "EXE.EX.E"s, ".EXe.XE\n"s, "a.E.EX\x01\x02"s};
    const std::string matches[] = {"\x01RUN.EXE"s, "\x01" "ABCDEFGHI.EXE\x01RUN.EXE"s};
    for (const std::string& filler : nearMisses) {
        for (size_t offset = 0; offset < 200; ++offset) {
            std::string before;
            while (before.size() < offset) before += filler;
            before.resize(offset);
            const std::string& match = matches[offset % 2];
            // Filler behind the match too, so that it falls inside the wide search.
            const std::string bytes = before + match + before.substr(0, 70);
            for (size_t buffer : {size_t{61}, size_t{100}, kScanBufferBytes}) {
                ProgramScan scan = scanBytes(bytes, buffer);
                EXPECT_EQ(scan.outcome, ProgramScan::found) << filler << " at " << offset << ", buffer " << buffer;
                EXPECT_EQ(scan.name, "RUN.EXE") << filler << " at " << offset << ", buffer " << buffer;
            }
            // "RUN.EX" at the very end.
            const std::string cut = before + match.substr(0, match.size() - 1);
            EXPECT_EQ(scanBytes(cut, kScanBufferBytes).outcome, ProgramScan::notFound) << filler << " at " << offset;
        }
    }
}

// Near misses of each pattern that have its first and last letters where a
// match has them but lack the '.' or the middle letter, or mix the letters of
// two patterns; and matches of each kind among them, the later ones found
// after an earlier kind has been taken. Every placement inside the wide
// search's steps must give the name.
TEST(ScanForProgram, EveryPatternAmongNearMissesOfAll) {
    const std::string nearMisses = ".EEE\x01.EOE-EXE\x01.CXM\x01.CAM_COM\x01.BXT\x01.BOT:BAT\x01.CXE.EAT.BOM\x02"s;
    const struct {
        std::string match;
        std::string name;
    } placed[] = {
        {"\x01RUN.EXE"s, "RUN.EXE"},
        {"\x01RUN.COM"s, "RUN.COM"},
        {"\x01RUN.BAT"s, "RUN.BAT"},
        // Once a .BAT name is kept the search goes on for .EXE and .COM alone.
        {"\x01GO.BAT\x01.EXT.COT"s + nearMisses + "\x01RUN.COM"s, "RUN.COM"},
        // Once a .COM name is kept, for .EXE alone.
        {"\x01GO.COM\x01.EXM.EXT\x01" "AB.BAT"s + nearMisses + "\x01RUN.EXE"s, "RUN.EXE"},
    };
    for (const auto& p : placed) {
        for (size_t offset = 0; offset < 160; ++offset) {
            std::string before;
            while (before.size() < offset) before += nearMisses;
            before.resize(offset);
            const std::string bytes = before + p.match + nearMisses + nearMisses;
            for (size_t buffer : {size_t{100}, kScanBufferBytes}) {
                ProgramScan scan = scanBytes(bytes, buffer);
                EXPECT_EQ(scan.outcome, ProgramScan::found) << p.name << " at " << offset << ", buffer " << buffer;
                EXPECT_EQ(scan.name, p.name) << p.name << " at " << offset << ", buffer " << buffer;
            }
        }
    }
    EXPECT_EQ(scanBytes(nearMisses + nearMisses + nearMisses, kScanBufferBytes).outcome, ProgramScan::notFound);
}

TEST(ScanForProgram, FarIntoALargeFile) {
    std::string bytes(3 * kScanBufferBytes + 17, '\x01');
    for (size_t i = 5; i < bytes.size(); i += 97) bytes[i] = '.';
    const std::string member = "\x00GAME.EXE"s;
    bytes.replace(bytes.size() - 200, member.size(), member);
    ProgramScan scan = scanBytes(bytes, kScanBufferBytes);
    EXPECT_EQ(scan.outcome, ProgramScan::found);
    EXPECT_EQ(scan.name, "GAME.EXE");

    // A .COM name in the first buffer is kept while the scan reads on, and
    // gives way to an .EXE name buffers later.
    const std::string early = "\x00RUN.COM"s;
    bytes.replace(300, early.size(), early);
    EXPECT_EQ(scanBytes(bytes, kScanBufferBytes).name, "GAME.EXE");
    bytes.replace(bytes.size() - 200, member.size(), std::string(member.size(), '\x01'));
    scan = scanBytes(bytes, kScanBufferBytes);
    EXPECT_EQ(scan.outcome, ProgramScan::found);
    EXPECT_EQ(scan.name, "RUN.COM");
}

TEST(ScanForProgram, AReadErrorEndsTheScan) {
    // Reading a process's memory from address 0 fails with EIO: a file that
    // opens as a regular file and cannot be read.
    const std::string proc = "/proc/" + std::to_string(getpid());
    if (!std::filesystem::exists(proc + "/mem")) GTEST_SKIP() << "no /proc here";
    DosLayer dos(proc);
    DosResult<ByteFile> file = ByteFile::open(dos, "MEM");
    if (!file.ok()) GTEST_SKIP() << "cannot open " << proc << "/mem";
    ProgramScan scan = scanForProgram(file.value);
    EXPECT_EQ(scan.outcome, ProgramScan::readError);
    EXPECT_EQ(scan.name, "");
}

struct RealArchiveCase {
    const char* path;  // under the test data
    ProgramScan::Outcome outcome;
    std::string name;
};

TEST(ScanForProgram, RealArchives) {
    const RealArchiveCase cases[] = {
        // Local file headers put the name right after two length fields.
        {"zip/sharpcompress/Zip.shrink.zip", ProgramScan::found, "TEST.EXE"},
        {"zip/sharpcompress/Zip.reduce1.zip", ProgramScan::found, "TEST.EXE"},
        {"zip/defacto2-pkzip-dos/PKZ110.ZIP", ProgramScan::found, "TEST.EXE"},
        {"zip/defacto2-pkzip-dos/PKZ204EN.ZIP", ProgramScan::found, "TEST.EXE"},
        {"zip/defacto2-pkzip-dos/PKZ80B4.ZIP", ProgramScan::found, "TEST.EXE"},
        // Stored as EXE/TEST.EXE.
        {"zip/sharpcompress/Zip.implode.zip", ProgramScan::found, "TEST.EXE"},
        // Stored as exe/test.exe.
        {"zip/sharpcompress/Zip.deflate.zip", ProgramScan::notFound, ""},
        // Its only ".EXE" is in "Rename to SFX.EXE", a run of 13.
        {"lzh/archives/lha213/sfx.exe", ProgramScan::notFound, ""},
        {"lzh/archives/lha213/lh5.lzh", ProgramScan::notFound, ""},
    };
    for (const RealArchiveCase& c : cases) {
        // Under a DOS name of its own: most of the data's names are not 8.3.
        TempDir dir;
        std::filesystem::copy_file(std::filesystem::path(QLB_TESTDATA_DIR) / c.path, dir.file("ARCHIVE.BIN"));
        DosLayer dos(dir.path());
        DosResult<ByteFile> file = ByteFile::open(dos, "ARCHIVE.BIN");
        ASSERT_TRUE(file.ok()) << c.path;
        ProgramScan scan = scanForProgram(file.value);
        EXPECT_EQ(scan.outcome, c.outcome) << c.path;
        EXPECT_EQ(scan.name, c.name) << c.path;
    }
}

// An archive made by the build's own archiver from a folder holding GAME.EXE.
TEST(ScanForProgram, ArchivesMadeByTheArchivers) {
    const struct {
        const char* command;
        const char* archive;
    } builds[] = {{"lha a GAME.LZH *.*", "GAME.LZH"}, {"pkzip GAME.ZIP", "GAME.ZIP"}};
    for (const auto& [command, archive] : builds) {
        TestMachine m;
        m.home.write("GAME.EXE", "MZ\x90\x00 a program that is not one"s);
        m.home.write("README.TXT", "Run GAME\r\n");
        runCommand(*m.pc, command);
        DosResult<ByteFile> file = ByteFile::open(m.pc->dos, archive);
        ASSERT_TRUE(file.ok()) << command;
        ProgramScan scan = scanForProgram(file.value);
        EXPECT_EQ(scan.outcome, ProgramScan::found) << command;
        EXPECT_EQ(scan.name, "GAME.EXE") << command;
    }
}

struct Scanning : TestMachine {
    explicit Scanning(const ArchiverProfile& p = kZipProfile) : TestMachine(p) {
        s().editIndex = 2;
        s().entries[2].programName.assign("old.exe");
        moveCursor(console(), 10, 22);
        writeText(console(), std::string(62, '#'));
    }
};

TEST(FindProgramInArchive, FoundNameGoesToTheEntryAndTheNoticeIsCleared) {
    for (const ArchiverProfile* p : {&kZipProfile, &kLhaProfile}) {
        Scanning m(*p);
        const std::string file = std::string("game") + p->archiveExtension;
        m.home.write(file, "\x03\x00GAME.EXE\x00"s);
        m.s().nameInput.assign("GAME");
        EXPECT_EQ(findProgramInArchive(m.s()), ArchiveScanResult::found) << file;
        EXPECT_EQ(m.s().entries[2].programName.view(), "GAME.EXE") << file;
        EXPECT_EQ(m.s().nameInput.view(), std::string("GAME") + p->archiveExtension);
        // What the user saw while the archive was read, and what stays.
        EXPECT_EQ(m.display.lastShown.rowText(22, 37, 12), "SEARCHING...");
        EXPECT_EQ(m.row(22, 10, 62), std::string(62, ' '));
        EXPECT_EQ(m.row(22, 1, 9), std::string(9, ' '));
    }
}

TEST(FindProgramInArchive, NothingFoundLeavesTheEntry) {
    Scanning m;
    m.home.write("TOOLS.ZIP", "\x01README.TXT\x01run.com\x01"s);
    m.s().nameInput.assign("TOOLS");
    EXPECT_EQ(findProgramInArchive(m.s()), ArchiveScanResult::notFound);
    EXPECT_EQ(m.s().entries[2].programName.view(), "old.exe");
    EXPECT_EQ(m.display.lastShown.rowText(22, 37, 12), "SEARCHING...");
    EXPECT_EQ(m.row(22, 10, 62), std::string(62, ' '));
}

TEST(FindProgramInArchive, AnArchiveThatCannotBeOpenedShowsNothing) {
    Scanning m;
    m.home.write("ELSE.ZIP", "\x01GAME.EXE"s);
    std::filesystem::create_directory(m.home.file("DIR.ZIP"));
    for (const char* name : {"NOTHERE", "DIR", "ELSE.LZH"}) {
        m.s().nameInput.assign(name);
        EXPECT_EQ(findProgramInArchive(m.s()), ArchiveScanResult::cannotOpen) << name;
        EXPECT_EQ(m.row(22, 10, 62), std::string(62, '#')) << name;
        EXPECT_EQ(m.s().entries[2].programName.view(), "old.exe") << name;
    }
    // A name with an extension is opened as it stands.
    EXPECT_EQ(m.s().nameInput.view(), "ELSE.LZH");
}

}  // namespace
}  // namespace qlb
