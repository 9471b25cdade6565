#include "platform/interpreter/program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/interpreter/command_line.h"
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
// SIGXFSZ nor its raw-mode handling reaches the child. -1 when it failed.
pid_t spawnChild(const std::vector<std::string>& args, bool silenceOutput) {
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
    if (silenceOutput) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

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
// is not taken back: the rest of the launch runs without a screen.
int runWithTerminal(Platform& pc, const std::vector<std::string>& args, bool silenceOutput) {
    refreshDisplay(pc.console);
    pc.console.display->suspend();
    int code = -1;
    {
        SignalGuard guard;
        pid_t pid = spawnChild(args, silenceOutput);
        if (pid > 0) code = waitForChild(pid);
    }
    if (pendingEndSignal() == 0) pc.console.display->resume();
    pc.console.inTextMode = false;
    if (code < 0) writeLine(pc.console, "Cannot start " + args.front());
    return code < 0 ? kCommandNotRun : code;
}

// DOSBox reads its -c commands as the lines of a batch file: a line break
// inside one would start another command, and '%' begins a variable, so a
// '%' that is part of a name is written "%%".
bool holdsControlCharacter(std::string_view text) {
    for (char c : text) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return true;
    }
    return false;
}

std::string asBatchLine(std::string_view text) {
    std::string line;
    for (char c : text) {
        line += c;
        if (c == '%') line += '%';
    }
    return line;
}

// DOS-era archives carry their DOSBox settings as DOSBOX.CONF, in any letter
// case. DOSBox reads the user's own configuration only when no -conf is
// given, so -userconf keeps it and the archive's file, read after it,
// overrides what it sets. The archive's [autoexec] is not run (-noautoexec).
std::vector<std::string> dosboxConfigurationArguments(const std::string& scratchDir) {
    DosResult<std::vector<DirectoryEntry>> entries = listHostDirectory(scratchDir);
    if (!entries.ok()) return {};
    for (const DirectoryEntry& entry : entries.value) {
        if (entry.kind == DirectoryEntry::Kind::file && equalsIgnoringCase(entry.hostName, "dosbox.conf")) {
            return {"-userconf", "-conf", joinHostPath(scratchDir, entry.hostName)};
        }
    }
    return {};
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
    std::vector<std::string> args = {pc.dosbox, "-noautoexec", "-c", "mount c \"" + asBatchLine(current) + "\"",
                                     "-c", "c:"};
    const std::vector<std::string> configuration = dosboxConfigurationArguments(current);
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
    // DOSBox runs the -c commands as its AUTOEXEC.BAT, and a batch file
    // started from a batch file without CALL never returns to it: the "exit"
    // after it would never run.
    if (equalsIgnoringCase(extensionOf(program.hostPath), "BAT")) line = "call " + line;
    args.insert(args.end(), {"-c", asBatchLine(line)});
    args.insert(args.end(), {"-c", "exit"});
    return runWithTerminal(pc, args, true);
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
    return runWithTerminal(pc, args, false);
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
