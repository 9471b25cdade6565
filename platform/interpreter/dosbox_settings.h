// What the launcher hands DOSBox besides the command line: the settings a
// program brought along, with everything that reaches past the emulated PC
// taken out, and the place where DOSBox's own messages are kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qlb {

struct FilteredDosboxSettings {
    std::string text;                  // the lines that stay, as they were written
    std::vector<std::string> dropped;  // what was taken out: "serial1", "[ipx]", ...
};

// A DOSBox configuration file as it came in an archive, without the settings
// that open network ports (modem and nullmodem serial ports, IPX, network
// cards), reach host devices (real serial and parallel ports, printers, MIDI
// devices) or name host files and folders (captures, language, mapper,
// phone book). The [autoexec] section goes too: DOSBox is told not to run it,
// and a copy without it cannot be run by mistake. Comments, unknown settings
// and every other line stay byte for byte, line ends included.
FilteredDosboxSettings filterDosboxSettings(std::string_view text);

// The one line that tells the user what was left out, at most `width`
// characters; empty when nothing was.
std::string droppedSettingsLine(const std::vector<std::string>& dropped, size_t width);

// Where DOSBox's output goes for `programName`: $XDG_STATE_HOME (when it is
// an absolute path, else ~/.local/state), then programName/dosbox.log.
// Empty when there is no home directory to put it in.
std::string dosboxLogPath(std::string_view programName);

// DOSBox reads its -c commands as the lines of a batch file: a line break
// inside one would start another command, so a text holding a control
// character (a tab aside) cannot be handed over; and '%' begins a variable,
// so a '%' that is part of a name is written "%%".
bool holdsControlCharacter(std::string_view text);
std::string asBatchLine(std::string_view text);

// The last `count` lines of `text` that hold anything but blanks, each
// without its line end and with control characters shown as '?'.
std::vector<std::string> lastLines(std::string_view text, size_t count);

}  // namespace qlb
