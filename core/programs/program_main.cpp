#include "core/programs/program_main.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/archive_restore.h"
#include "core/launcher.h"
#include "platform/host/host_speaker.h"
#include "platform/host/terminal_session.h"
#include "platform/interpreter/dosbox_settings.h"

namespace qlb {

namespace {

void printHelp(const ArchiverProfile& p) {
    std::printf(
        "Usage: %1$s [S] [R]\n"
        "       %1$s --restore [NAME]\n"
        "       %1$s -h | --help | --version\n"
        "\n"
        "A menu of up to 32 %2$s archives on two pages, one key away: a letter\n"
        "extracts an archive into the scratch directory __kq__, runs its program,\n"
        "packs the directory back into the archive when Rezip is on, and cleans up.\n"
        "\n"
        "Options (only the first character of the first two arguments counts):\n"
        "  S            start with the sound off\n"
        "  R            start with Rezip on\n"
        "  -h, --help   print this help and exit\n"
        "  --version    print the version and exit\n"
        "  --restore NAME  put back the previous version of archive NAME (of this\n"
        "               directory, extension optional), kept by the last Rezip in\n"
        "               .qlb-previous/; the current one becomes the previous one, so\n"
        "               a second --restore undoes the first\n"
        "  --restore    list the archives here that have a previous version\n"
        "\n"
        "Keys of the menu:\n"
        "  A-P          run that entry of the page shown (or click it)\n"
        "  PgUp, PgDn, T, right click   turn the page\n"
        "  Z            Rezip on/off\n"
        "  S            sound on/off\n"
        "  R            Revise menu: [A]dd (with AUTOFIND), [C]hange or [D]elete an\n"
        "               entry, [B]ack; [C]hange also chooses the work drive\n"
        "  Q, Esc       quit (exit status 1)\n"
        "\n"
        "Files:\n"
        "  ./%3$s  the menu, in the directory %1$s is started in\n"
        "  DOSBOX.CONF   inside an archive (any letter case): DOSBox settings for\n"
        "                that program, read after the user's own DOSBox settings,\n"
        "                without what opens network ports or reaches host devices\n"
        "  *.CUE, *.ISO  inside an archive: disc images, all mounted in DOSBox on D:\n"
        "                (E: when D: holds the program; Ctrl-F4 swaps discs)\n"
        "  *.IMG, *.IMA  inside an archive: floppy images, mounted on A: (then B:)\n"
        "  ~/.local/state/%1$s/dosbox.log   DOSBox's messages of its last run\n"
        "                (under $XDG_STATE_HOME when that is set)\n"
        "\n"
        "Environment:\n"
        "  QLB_DRIVE_<LETTER>=DIR   a host directory as that drive (drive C: is the\n"
        "                           start directory)\n"
        "  QLB_DOSBOX=PROGRAM|none  the DOSBox that runs DOS programs (default:\n"
        "                           dosbox on PATH)\n"
        "  QLB_SPEAKER_WAV=FILE     write the beeps to FILE as WAV instead of playing\n"
        "  QLB_KEEP_PREVIOUS=0      keep no previous version of an archive at a Rezip\n"
        "\n"
        "See %1$s(1).\n",
        p.programName, p.archiveExtension, p.menuFileName);
}

bool isHelpOption(const char* argument) {
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

std::string startDirectory() {
    std::string dir(4096, '\0');
    if (getcwd(dir.data(), dir.size()) == nullptr) return "/";
    dir.resize(std::strlen(dir.c_str()));
    return dir;
}

// Without TZ the C library looks at /etc/localtime again at every local
// time conversion, twice per archive member; naming that file loads the
// zone once. The zone is the same, and so is every time converted with it.
// A TZ the user set, even an empty one, stays as it is; the programs run
// from here see the same zone.
void loadTimeZoneOnce() { setenv("TZ", ":/etc/localtime", 0); }

}  // namespace

int programMain(const ArchiverProfile& profile, int argc, char** argv) {
    loadTimeZoneOnce();
    if (argc > 1 && isHelpOption(argv[1])) {
        printHelp(profile);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        // The project's version, not the banner's: one for both programs.
        std::printf("%s %s\n", profile.programName, QLB_VERSION);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--restore") == 0) {
        if (argc > 3) {
            std::fprintf(stderr, "%s: --restore takes one archive name\n", profile.programName);
            return 2;
        }
        return restoreArchive(profile, startDirectory(), argc > 2 ? argv[2] : nullptr, stdout, stderr);
    }
    // A write past a file-size limit must fail with an error the archivers
    // report, not end the launcher in the middle of a Rezip.
    std::signal(SIGXFSZ, SIG_IGN);

    std::unique_ptr<TerminalSession> terminal = openTerminalSession(profile.programName);
    if (!terminal) return 1;
    std::unique_ptr<Speaker> speaker = openHostSpeaker(*terminal, STDIN_FILENO);
    Platform pc(*terminal, *terminal, *speaker, DosLayer::fromEnvironment(startDirectory()));
    pc.dosbox = findDosbox();
    pc.dosboxLog = dosboxLogPath(profile.programName);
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
