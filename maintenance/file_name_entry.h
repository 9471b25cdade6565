// The name prompts' line editor and the MS-DOS 8.3 file name rules.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/launcher_state.h"

namespace qlb {

constexpr int16_t kArchiveNameKind = 1;
constexpr int16_t kProgramNameKind = 2;

// Collects at most 14 keys with echo behind the caller's prompt. On a valid
// name stores it in slot editIndex (kind 1: nameInput and the archive's base
// name; kind 2: the program name, ".exe" added without a '.') and returns 1;
// returns 0 for an invalid name and 2 for Esc, storing nothing.
int16_t readFileName(LauncherState& s, int16_t kind);

// 1 when `text` (up to its first NUL) is a name MS-DOS accepts: 1 to 12
// characters, a base of at most 8, an extension of at most 3, no forbidden
// character; 0 otherwise.
int16_t isValidFileName(std::string_view text);

}  // namespace qlb
