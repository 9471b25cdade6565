// The name prompts' line editor and the MS-DOS 8.3 file name rules.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/launcher_state.h"

namespace qlb {

// Which name of the entry a prompt reads.
enum class FileNameKind : int16_t { archiveName = 1, programName = 2 };

enum class FileNameResult : int16_t {
    invalid = 0,     // the text is not a valid file name; nothing stored
    stored = 1,
    escPressed = 2,  // nothing stored
};

// Collects at most 14 keys with echo behind the caller's prompt. On a valid
// name stores it in slot editIndex (archiveName: nameInput and the archive's
// base name; programName: the program name, ".exe" added without a '.').
FileNameResult readFileName(LauncherState& s, FileNameKind kind);

// True when `text` (up to its first NUL) is a name MS-DOS accepts: 1 to 12
// characters, a base of at most 8, an extension of at most 3, no forbidden
// character.
bool isValidFileName(std::string_view text);

}  // namespace qlb
