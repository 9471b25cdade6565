// Everything the launcher has of the machine: the console and keyboard, the
// mouse driver (inside the console), the speaker, DOS and the command
// interpreter. Only the programs' main (and the tests) put one together.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/pc/console.h"
#include "platform/pc/devices.h"
#include "platform/dos/dos_layer.h"
#include "platform/dos/held_files.h"

namespace qlb {

struct Platform {
    // Borrows the devices; they outlive the platform.
    Platform(Display& display, InputSource& input, Speaker& speaker, DosLayer dos)
        : console(display, input), speaker(&speaker), dos(std::move(dos)) {}

    Console console;
    Speaker* speaker;
    DosLayer dos;
    // When set, told of every command line given to runCommand, as given.
    // The programs leave it empty; the test doubles' CommandRecorder listens.
    std::function<void(std::string_view)> commandObserver;
    // DOSBox for DOS programs: QLB_DOSBOX, else "dosbox" when on PATH;
    // "none" or empty means DOS programs cannot run.
    std::string dosbox;
    // Where DOSBox's standard output and error go (emptied for each run);
    // empty: they are thrown away. The programs keep it under $XDG_STATE_HOME.
    std::string dosboxLog;
    // The files whose bytes an archive holds, as the archiver commands
    // recorded them: what `lha e` and `pkunzip` extracted, what `lha a` and
    // `pkzip` packed and read back. Whoever deletes extracted files clears
    // it before the extraction and deletes only what it holds.
    HeldFiles heldFiles;
    // The host directory runCommand last moved the process to; empty when
    // a program or an archiver may have changed the disk since.
    std::string followedDirectory;
};

// What runCommand returns when nothing could be run: the line was too long,
// no program of that name was found ("Bad command or file name"), a DOS
// program found no DOSBox, or the program could not be started. A program
// that ran returns its own exit status (0-255, or 128 + the signal that
// ended it), never this value, so a caller can tell a program that did not
// start from one that ran and exited with anything.
inline constexpr int kCommandNotRun = -1;

// Runs one command line through the built-in command interpreter and waits
// for it. Returns the exit code, or kCommandNotRun. No shell is involved. A trailing CR/LF is dropped. Afterwards the process's working
// directory is the host directory of DOS's current directory (a child cannot
// change its parent's), so the launcher's relative opens see what DOS would.
int runCommand(Platform& pc, std::string_view commandLine);

// The DOSBox for `Platform::dosbox`: QLB_DOSBOX when set (a name without a
// '/' is looked up on PATH), else "dosbox" from PATH; "none" when there is none.
std::string findDosbox();

}  // namespace qlb
