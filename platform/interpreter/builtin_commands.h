// The commands the interpreter carries out itself: drive change, CD, MD, RD
// and DEL. Each returns 0, or 1 after its DOS message on the console.
#pragma once

#include <string_view>

#include "platform/interpreter/command_line.h"
#include "platform/platform.h"

namespace qlb {

int changeDrive(Platform& pc, int drive);
// `arguments` as the command line gave them, blanks around them removed.
int runBuiltin(Platform& pc, BuiltinCommand command, std::string_view arguments);

}  // namespace qlb
