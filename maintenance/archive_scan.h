// Finding the program of an archive without unpacking it: the first ".EXE"
// among the archive's raw bytes and the printable name in front of it (a
// ".COM", then a ".BAT" name when there is no ".EXE" name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/launcher_state.h"

namespace qlb {

// Large enough that the scan costs little more than the reads themselves.
constexpr size_t kScanBufferBytes = size_t{1} << 20;

struct ProgramScan {
    enum Outcome { found, notFound, readError } outcome = notFound;
    std::string name;  // the run and ".EXE" (".COM", ".BAT"), at most 12 characters, when found
};

// Reads `file` from where it stands to its end through a buffer of
// `buffer_bytes` and returns the first ".EXE" (letter case kept) whose run of
// printable bytes in front gives a name: the run itself when it has at most 8
// characters, the part after its last '\' or '/' when that part has 1 to 8;
// a name holding a character DOS refuses in file names (a blank, ':', '*'
// ...) gives none. Matches that give no name are passed over. When no ".EXE"
// gives a name, the first ".COM" that does, else the first ".BAT" that does,
// under the same rules. A read error ends the scan.
ProgramScan scanForProgram(ByteFile& file, size_t buffer_bytes = kScanBufferBytes);

enum class ArchiveScanResult : int16_t {
    cannotOpen = 0,  // nothing shown
    notFound = 1,    // no program name, or a read error
    found = 2,       // the name is in entries[editIndex].programName, without line feed
};

// Opens nameInput (archiveExtension added when it has no '.') and scans it,
// with "SEARCHING..." on row 22 meanwhile. Without a DOS program name, the
// first host program among the archive's members is proposed (see
// archiveHostPrograms), when extraction puts it beside the other files.
ArchiveScanResult findProgramInArchive(LauncherState& s);

}  // namespace qlb
