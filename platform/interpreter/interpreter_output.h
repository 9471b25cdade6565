// How the command interpreter and the archiver stand-ins talk to the user:
// one line at a time on the console, as a DOS program writes it, and the
// display kept up with it so that a long run shows its progress.
#pragma once

#include <string_view>

#include "platform/pc/console.h"

namespace qlb {

inline void writeLine(Console& console, std::string_view text) {
    writeText(console, text);
    writeText(console, "\r\n");
    refreshDuringWork(console);
}

}  // namespace qlb
