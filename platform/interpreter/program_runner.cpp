#include "platform/interpreter/program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <linux/kd.h>
#include <sys/ioctl.h>
#endif

#include "platform/interpreter/command_line.h"
#include "platform/interpreter/disc_images.h"
#include "platform/interpreter/dosbox_settings.h"
#include "platform/dos/descriptors.h"
#include "platform/dos/dos_names.h"
#include "platform/pc/end_signals.h"
#include "platform/dos/host_directory.h"
#include "platform/interpreter/interpreter_output.h"

extern char** environ;

namespace qlb {

namespace {

// Enough for a "#!" line as the kernel reads it (256 bytes since Linux 5.1).
constexpr size_t kProgramHeadBytes = 256;
constexpr std::string_view kDosExtensions[] = {"COM", "EXE", "BAT"};

bool isDosExtension(std::string_view extension) {
    for (std::string_view dos : kDosExtensions) {
        if (equalsIgnoringCase(extension, dos)) return true;
    }
    return false;
}

// The first bytes of a regular file; nothing for anything else. O_NONBLOCK
// keeps a FIFO from blocking the lookup.
std::optional<std::string> readHead(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string bytes(kProgramHeadBytes, '\0');
    ssize_t n = read(fd.get(), bytes.data(), bytes.size());
    if (n < 0) return std::nullopt;
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}

// A bare name (no extension) can only be a host program: DOS runs nothing
// without .COM, .EXE or .BAT.
std::optional<FoundProgram> programAt(const std::string& hostPath, std::string_view name, bool bare,
                                      bool inCurrentDirectory) {
    auto head = readHead(hostPath);
    if (!head) return std::nullopt;
    ProgramKind kind = classifyProgram(*head, name);
    if (kind == ProgramKind::notRunnable || (bare && kind == ProgramKind::dos)) return std::nullopt;
    return FoundProgram{hostPath, kind, inCurrentDirectory};
}

struct Candidate {
    std::string name;
    bool bare;
};

// COMMAND.COM's order: .COM, .EXE, .BAT; then the bare name for host programs.
std::vector<Candidate> candidateNames(std::string_view word) {
    if (!extensionOf(word).empty()) return {{std::string(word), false}};
    std::vector<Candidate> names;
    for (std::string_view extension : kDosExtensions) {
        names.push_back({std::string(word) + "." + std::string(extension), false});
    }
    names.push_back({std::string(word), true});
    return names;
}

// Host names on PATH keep their case; a DOS extension may be in either.
std::vector<std::string> hostSpellings(const Candidate& candidate, std::string_view word) {
    if (candidate.bare || candidate.name.size() == word.size()) return {candidate.name};
    std::string lower = std::string(word) + ".";
    for (char c : extensionOf(candidate.name)) lower += static_cast<char>(c - 'A' + 'a');
    return {candidate.name, lower};
}

// While a child owns the terminal, its Ctrl-C and Ctrl-\ are its own: the
// launcher waits through them, as system() does. Under an end-signal hold
// SIGINT keeps the hold's handler, which lets the keyboard's pass and
// records one sent with kill.
class SignalGuard {
public:
    SignalGuard() : guardsInterrupt_(!endSignalsHeld()) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        if (guardsInterrupt_) sigaction(SIGINT, &ignore, &oldInterrupt_);
        sigaction(SIGQUIT, &ignore, &oldQuit_);
    }
    ~SignalGuard() {
        if (guardsInterrupt_) sigaction(SIGINT, &oldInterrupt_, nullptr);
        sigaction(SIGQUIT, &oldQuit_, nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    bool guardsInterrupt_;
    struct sigaction oldInterrupt_ {};
    struct sigaction oldQuit_ {};
};

// Starts argv[0] (searched on PATH when it holds no '/') with every signal
// at its default and none blocked, so that neither the launcher's ignored
// SIGXFSZ nor its raw-mode handling reaches the child. Its standard output
// and error go to `outputFd` unless that is -1. -1 when it failed.
pid_t spawnChild(const std::vector<std::string>& args, int outputFd) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    }

    pid_t pid = -1;
    bool onPath = args.front().find('/') == std::string::npos;
    int error = onPath ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ)
                           : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return error == 0 ? pid : -1;
}

int waitForChild(pid_t pid) {
    int status = 0;
    setRunningProgram(pid);
    int waited = 0;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    setRunningProgram(0);
    if (waited < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The child gets the real terminal for as long as it runs; afterwards the
// screen no longer shows the video memory, so text mode must be taken again.
// When the launcher is to end (a held hang-up or termination) the terminal
// is not taken back: the rest of the launch runs without a screen. `shown`
// stays on the terminal while the child runs (for one that draws elsewhere).
int runWithTerminal(Platform& pc, const std::vector<std::string>& args, int outputFd = -1,
                    std::string_view shown = {}) {
    refreshDisplay(pc.console);
    pc.console.display->suspend();
    if (!shown.empty()) pc.console.display->showWhileSuspended(shown);
    int code = -1;
    {
        SignalGuard guard;
        pid_t pid = spawnChild(args, outputFd);
        if (pid > 0) code = waitForChild(pid);
    }
    if (pendingEndSignal() == 0) pc.console.display->resume();
    pc.console.inTextMode = false;
    if (code < 0) writeLine(pc.console, "Cannot start " + args.front());
    return code < 0 ? kCommandNotRun : code;
}

// DOS-era archives carry their DOSBox settings as DOSBOX.CONF, in any letter
// case: the host name of the one in `directory`, or nothing.
std::optional<std::string> dosboxSettingsIn(const std::string& directory) {
    DosResult<std::vector<DirectoryEntry>> entries = listHostDirectory(directory);
    if (!entries.ok()) return std::nullopt;
    for (const DirectoryEntry& entry : entries.value) {
        if (entry.kind == DirectoryEntry::Kind::file && equalsIgnoringCase(entry.hostName, "dosbox.conf")) {
            return joinHostPath(directory, entry.hostName);
        }
    }
    return std::nullopt;
}

// Larger than any DOSBox configuration; a bigger file is not settings.
constexpr off_t kMaxSettings_bytes = off_t{1} << 20;

// The filtered copy of a program's DOSBox settings, for as long as DOSBox
// runs. It lies beside the scratch directory, hidden, so that nothing packs
// it into the archive or deletes it with the extracted files; the
// destructor removes it.
class SettingsCopy {
public:
    SettingsCopy() = default;
    ~SettingsCopy() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    SettingsCopy(const SettingsCopy&) = delete;
    SettingsCopy& operator=(const SettingsCopy&) = delete;

    // Writes `text` beside `directory`; false, with errno, when it cannot.
    bool write(const std::string& directory, std::string_view text) {
        const std::string path = joinHostPath(directoryOf(directory), "." + baseName(directory) + ".dosbox.conf");
        // A copy a run that ended early left behind is replaced; O_EXCL and
        // O_NOFOLLOW write through no link someone put in its place.
        unlink(path.c_str());
        UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) return false;
        path_ = path;
        const DosError error = writeAll(fd.get(), text);
        if (error != DosError::none) {
            errno = EIO;
            return false;
        }
        return true;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The configuration arguments for DOSBox, with the program's own settings
// (filtered) when `directory` has them. DOSBox reads the user's own
// configuration only when no -conf is given, so -userconf keeps it and the
// program's file, read after it, overrides what it sets. What was left out
// is said in `notice`.
std::vector<std::string> dosboxConfigurationArguments(Console& console, const std::string& directory,
                                                      SettingsCopy& copy, std::string& notice) {
    const std::optional<std::string> found = dosboxSettingsIn(directory);
    if (!found) return {};
    const std::optional<std::string> text = readSmallFile(*found, kMaxSettings_bytes, false);
    if (!text) {
        writeLine(console, "DOSBOX.CONF cannot be read as DOSBox settings; DOSBox runs without it.");
        return {};
    }
    const FilteredDosboxSettings filtered = filterDosboxSettings(*text);
    if (!copy.write(directory, filtered.text)) {
        writeLine(console, "The settings of DOSBOX.CONF cannot be handed over (" + std::string(std::strerror(errno)) +
                               "); DOSBox runs without them.");
        return {};
    }
    notice = droppedSettingsLine(filtered.dropped, size_t{kScreenColumns} - 1);
    if (!notice.empty()) writeLine(console, notice);
    return {"-userconf", "-conf", copy.path()};
}

// DOSBox draws in a window, or on the Linux console itself. Anywhere else
// SDL falls back to drawing text art into the terminal.
bool displayForDosbox() {
    for (const char* name : {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
#if defined(__linux__)
    char type = 0;
    if (ioctl(STDIN_FILENO, KDGKBTYPE, &type) == 0) return true;
#endif
    return false;
}

// The log DOSBox writes its messages into, emptied for each run; -1 (and
// the reason in `problem`) when it cannot be opened.
UniqueFd openDosboxLog(const std::string& path, std::string& problem) {
    if (path.empty()) {
        problem = "there is no home directory for its log";
        return UniqueFd(-1);
    }
    // The folders of the state directory, made private as XDG asks.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0700);
    }
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) problem = "cannot open " + path + ": " + std::strerror(errno);
    return fd;
}

// Number of DOSBox's last messages shown after it failed, and how much of
// the log's end is read to find them.
constexpr size_t kLogLinesShown = 8;
constexpr off_t kLogTail_bytes = 16 * 1024;

// The end of the log; nothing when it cannot be read.
std::optional<std::string> readLogTail(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const off_t start = st.st_size > kLogTail_bytes ? st.st_size - kLogTail_bytes : 0;
    std::string text(static_cast<size_t>(st.st_size - start), '\0');
    size_t held = 0;
    while (held < text.size()) {
        const ssize_t n = pread(fd.get(), text.data() + held, text.size() - held, start + static_cast<off_t>(held));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        held += static_cast<size_t>(n);
    }
    text.resize(held);
    return text;
}

// Waits for a key unless the launcher is to end; the whole key is taken.
void waitForAKey(Console& console) {
    writeText(console, "Press a key...");
    const auto ending = [] { return pendingEndSignal() != 0 || quitRequested(); };
    while (!keyWaiting(console)) {
        if (ending()) return;
        waitForInput(console);
    }
    if (ending()) return;
    readKeyWord(console);
    writeText(console, "\r\n");
}

// After DOSBox ended with an error: its last messages, where the rest is,
// and a wait so that they can be read.
void reportDosboxFailure(Platform& pc, int code, const std::string& logPath) {
    if (pendingEndSignal() != 0) return;
    Console& console = pc.console;
    writeText(console, "\r\n");
    const std::string ended = code > 128 ? "DOSBox was ended by signal " + std::to_string(code - 128)
                                         : "DOSBox ended with exit code " + std::to_string(code);
    const std::optional<std::string> log = logPath.empty() ? std::nullopt : readLogTail(logPath);
    if (!log) {
        writeLine(console, ended + ".");
    } else {
        writeLine(console, ended + ". Its last messages:");
        for (const std::string& line : lastLines(*log, kLogLinesShown)) {
            writeLine(console, "  " + line.substr(0, size_t{kScreenColumns} - 3));
        }
        writeLine(console, "All of them are in");
        writeLine(console, logPath);
    }
    waitForAKey(console);
}

int runInDosbox(Platform& pc, const FoundProgram& program, std::string_view commandLine,
                std::string_view arguments) {
    if (pc.dosbox.empty() || pc.dosbox == "none") {
        writeLine(pc.console, "This is a DOS program and there is no DOSBox to run it.");
        writeLine(pc.console, "Install dosbox or name one in QLB_DOSBOX.");
        return kCommandNotRun;
    }
    std::string current = pc.dos.currentHostDirectory();
    std::string programDir = directoryOf(program.hostPath);
    // DOSBox's MOUNT takes the directory in double quotes and has no escape.
    if (current.find('"') != std::string::npos || programDir.find('"') != std::string::npos) {
        writeLine(pc.console, "DOSBox cannot mount a directory whose name holds a double quote.");
        return kCommandNotRun;
    }
    if (holdsControlCharacter(current) || holdsControlCharacter(programDir)) {
        writeLine(pc.console, "DOSBox cannot mount a directory whose name holds a control character.");
        return kCommandNotRun;
    }
    if (holdsControlCharacter(commandLine)) {
        writeLine(pc.console, "DOSBox cannot run a command line that holds a control character.");
        return kCommandNotRun;
    }
    if (!displayForDosbox()) {
        writeLine(pc.console, "DOSBox needs a graphical display, and there is none here");
        writeLine(pc.console, "(DISPLAY and WAYLAND_DISPLAY are not set). Run this in a graphical session,");
        writeLine(pc.console, "or choose a video driver for DOSBox in SDL_VIDEODRIVER.");
        return kCommandNotRun;
    }
    std::vector<std::string> args = {pc.dosbox, "-noautoexec", "-c", "mount c \"" + asBatchLine(current) + "\"",
                                     "-c", "c:"};
    SettingsCopy settings;
    std::string notice;
    const std::vector<std::string> configuration = dosboxConfigurationArguments(pc.console, current, settings, notice);
    args.insert(args.begin() + 1, configuration.begin(), configuration.end());
    std::string line;
    if (program.inCurrentDirectory) {
        line = std::string(commandLine);
    } else {
        // Found elsewhere: its own directory becomes D: for the run.
        args.insert(args.end(), {"-c", "mount d \"" + asBatchLine(programDir) + "\""});
        line = "d:\\" + toUpperAscii(baseName(program.hostPath));
        if (!arguments.empty()) line += " " + std::string(arguments);
    }
    // The discs take the first letter after the folders.
    const ImageMounts images =
        imageMountCommands(findDiscImages(current), program.inCurrentDirectory ? 'd' : 'e', size_t{kScreenColumns} - 1);
    for (const std::string& command : images.commands) args.insert(args.end(), {"-c", command});
    for (const std::string* said : {&images.mountedLine, &images.refusedLine}) {
        if (said->empty()) continue;
        writeLine(pc.console, *said);
        notice += (notice.empty() ? "" : "\r\n") + *said;
    }
    // DOSBox runs the -c commands as its AUTOEXEC.BAT, and a batch file
    // started from a batch file without CALL never returns to it: the "exit"
    // after it would never run.
    if (equalsIgnoringCase(extensionOf(program.hostPath), "BAT")) line = "call " + line;
    args.insert(args.end(), {"-c", asBatchLine(line)});
    args.insert(args.end(), {"-c", "exit"});

    // DOSBox's own messages (SDL, ALSA, its banner) would land on the menu.
    std::string logProblem;
    UniqueFd log = openDosboxLog(pc.dosboxLog, logProblem);
    if (!log.valid() && !pc.dosboxLog.empty()) writeLine(pc.console, "DOSBox's messages are not kept: " + logProblem);
    UniqueFd nowhere(log.valid() ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC));
    std::string shown = toUpperAscii(baseName(program.hostPath)) + " runs in DOSBox.";
    if (log.valid()) shown += " Its messages go to " + pc.dosboxLog;
    if (!notice.empty()) shown += "\r\n" + notice;
    const int code = runWithTerminal(pc, args, log.valid() ? log.get() : nowhere.get(), shown);
    if (code != kCommandNotRun && code != 0) reportDosboxFailure(pc, code, log.valid() ? pc.dosboxLog : "");
    return code;
}

// DOS archives keep no execute bit. An ELF file without one cannot be
// executed at all, so it gets the bit wherever it is readable, as chmod +x
// would give it; copying it elsewhere would only move the same question.
bool makeExecutable(const std::string& path) {
    if (access(path.c_str(), X_OK) == 0) return true;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    return chmod(path.c_str(), mode | ((mode & 0444) >> 2)) == 0 && access(path.c_str(), X_OK) == 0;
}

}  // namespace

ProgramKind classifyProgram(std::string_view firstBytes, std::string_view name) {
    if (firstBytes.starts_with("MZ") || firstBytes.starts_with("ZM")) return ProgramKind::dos;
    if (firstBytes.starts_with("\x7f" "ELF")) return ProgramKind::hostBinary;
    if (firstBytes.starts_with("#!")) return ProgramKind::hostScript;
    // DOS loads a .COM, and an .EXE without its signature, as a memory image.
    if (isDosExtension(extensionOf(name))) return ProgramKind::dos;
    return ProgramKind::notRunnable;
}

std::optional<ScriptInterpreter> parseInterpreterLine(std::string_view firstBytes) {
    if (!firstBytes.starts_with("#!")) return std::nullopt;
    std::string_view line = firstBytes.substr(2, firstBytes.find('\n') - 2);
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
    size_t end = 0;
    while (end < line.size() && !isBlank(line[end])) ++end;
    ScriptInterpreter interpreter{std::string(line.substr(0, end)), {}};
    if (interpreter.path.empty() || interpreter.path.front() != '/') return std::nullopt;
    std::string_view rest = line.substr(end);
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    // The kernel passes the rest of the line as one argument.
    interpreter.argument = std::string(rest);
    return interpreter;
}

std::vector<std::string> searchPath(const char* pathVariable) {
    std::vector<std::string> directories;
    if (pathVariable == nullptr) return directories;
    std::string_view rest = pathVariable;
    while (true) {
        size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') directories.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return directories;
}

std::optional<FoundProgram> findProgram(const DosLayer& dos, std::string_view word) {
    if (word.empty() || hasWildcard(word)) return std::nullopt;
    std::vector<Candidate> candidates = candidateNames(word);
    bool hasDirectory = word.find_first_of(":\\") != std::string_view::npos;
    for (const Candidate& candidate : candidates) {
        auto path = dos.hostPath(candidate.name);
        if (!path.ok()) continue;
        if (auto found = programAt(path.value, candidate.name, candidate.bare, !hasDirectory)) return found;
    }
    if (hasDirectory) return std::nullopt;
    for (const std::string& directory : searchPath(std::getenv("PATH"))) {
        for (const Candidate& candidate : candidates) {
            for (const std::string& spelling : hostSpellings(candidate, word)) {
                std::string path = joinHostPath(directory, spelling);
                if (auto found = programAt(path, candidate.name, candidate.bare, false)) return found;
            }
        }
    }
    return std::nullopt;
}

int runProgram(Platform& pc, const FoundProgram& program, std::string_view commandLine,
               std::string_view arguments) {
    std::vector<std::string> words = splitAtBlanks(arguments);
    std::vector<std::string> args;
    switch (program.kind) {
        case ProgramKind::dos: return runInDosbox(pc, program, commandLine, arguments);
        case ProgramKind::hostBinary:
            if (!makeExecutable(program.hostPath)) {
                writeLine(pc.console, "Access denied");
                return kCommandNotRun;
            }
            args.push_back(program.hostPath);
            break;
        case ProgramKind::hostScript:
            if (access(program.hostPath.c_str(), X_OK) != 0) {
                // Without its execute bit the kernel will not read the "#!"
                // line, so its interpreter is started with the script.
                auto head = readHead(program.hostPath);
                auto interpreter = head ? parseInterpreterLine(*head) : std::nullopt;
                if (!interpreter) {
                    writeLine(pc.console, "Bad command or file name");
                    return kCommandNotRun;
                }
                args.push_back(interpreter->path);
                if (!interpreter->argument.empty()) args.push_back(interpreter->argument);
            }
            args.push_back(program.hostPath);
            break;
        case ProgramKind::notRunnable: return kCommandNotRun;
    }
    args.insert(args.end(), words.begin(), words.end());
    return runWithTerminal(pc, args);
}

std::string findDosbox() {
    const char* chosen = std::getenv("QLB_DOSBOX");
    std::string name = (chosen != nullptr && *chosen != '\0') ? chosen : "dosbox";
    if (name == "none") return name;
    if (name.find('/') != std::string::npos) {
        // Made absolute now: the working directory follows DOS's from here on.
        char buffer[4096];
        if (name.front() != '/' && getcwd(buffer, sizeof buffer) != nullptr) name = joinHostPath(buffer, name);
        return name;
    }
    for (const std::string& directory : searchPath(std::getenv("PATH"))) {
        std::string path = joinHostPath(directory, name);
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0) return path;
    }
    return "none";
}

}  // namespace qlb
