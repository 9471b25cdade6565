#include "core/programs/program_main.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/launcher.h"
#include "platform/host/host_speaker.h"
#include "platform/host/terminal_session.h"

namespace qlb {

namespace {

void printHelp(const ArchiverProfile& p) {
    std::printf(
        "Usage: %s [S] [R]\n"
        "A menu of up to 32 %s archives, one key away: a letter extracts an\n"
        "archive into a scratch directory, runs its program and cleans up.\n"
        "\n"
        "  S   start with the sound off       R   start with Rezip on\n"
        "      (only the first character of the first two arguments counts)\n"
        "\n"
        "The menu is kept in %s in the directory the program starts in.\n"
        "Environment: QLB_DRIVE_<LETTER>=DIR maps a drive, QLB_DOSBOX=PROGRAM|none\n"
        "chooses DOSBox for DOS programs, QLB_SPEAKER_WAV=FILE records the beeps.\n",
        p.programName, p.archiveExtension, p.menuFileName);
}

std::string startDirectory() {
    std::string dir(4096, '\0');
    if (getcwd(dir.data(), dir.size()) == nullptr) return "/";
    dir.resize(std::strlen(dir.c_str()));
    return dir;
}

}  // namespace

int programMain(const ArchiverProfile& profile, int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        printHelp(profile);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", profile.programName, profile.version);
        return 0;
    }
    // A write past a file-size limit must fail with an error the archivers
    // report, not end the launcher in the middle of a Rezip.
    std::signal(SIGXFSZ, SIG_IGN);

    std::unique_ptr<TerminalSession> terminal = openTerminalSession(profile.programName);
    if (!terminal) return 1;
    std::unique_ptr<Speaker> speaker = openHostSpeaker(*terminal, STDIN_FILENO);
    Platform pc(*terminal, *terminal, *speaker, DosLayer::fromEnvironment(startDirectory()));
    pc.dosbox = findDosbox();
    pc.console.mouse.installed = terminal->offersMouse();

    auto state = std::make_unique<LauncherState>();
    state->pc = &pc;
    state->profile = &profile;
    int endSignal = 0;
    int status = 1;
    try {
        runLauncher(*state, argc - 1, argv + 1);
    } catch (const ProgramEnd& end) {
        endSignal = end.signal;
        status = end.status;
    }
    state.reset();
    speaker.reset();
    terminal.reset();  // the user's terminal as it was
    if (endSignal != 0) {
        // Ended by the signal itself, so that whoever sent it sees it did.
        std::signal(endSignal, SIG_DFL);
        std::raise(endSignal);
    }
    return status;
}

}  // namespace qlb
