/*
 * Runs a program, or a function in a forked child, on a pseudo-terminal and plays the terminal's
 * part for a test. Both constructors end in startChild, which sets up a libvterm screen and then
 * forks. waitUntil, settle and waitForExit pump the child's output through readOutput, which keeps
 * the raw bytes in output_, feeds libvterm and has scanModes track private modes. The screen,
 * colour and mode queries show only what has been pumped so far, so a test waits first and looks
 * afterwards. Rows and columns count from 1 here and from 0 in libvterm.
 */
#include "e2e/pty_terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/host/cp437.h"

extern char** environ;

namespace qlb::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// ANSI palette index to PC colour number: red and blue change places.
int ansiToPc(int index) { return ((index & 1) << 2) | (index & 2) | ((index & 4) >> 2) | (index & 8); }

std::string nameOf(const std::string& setting) { return setting.substr(0, setting.find('=')); }

bool isLocaleOrSize(const std::string& name) {
    // rfind with position 0 can match only at the start, so this is a prefix test that covers
    // LC_ALL, LC_CTYPE and the rest.
    return name == "TERM" || name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0 ||
           name == "COLUMNS" || name == "LINES";
}

// The harness's environment without what would change how the program
// sees its terminal, then TERM and LANG, then the test's own settings (a
// NAME without '=' removes that variable).
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string setting = *e;
        if (!isLocaleOrSize(nameOf(setting))) env.push_back(std::move(setting));
    }
    env.push_back("TERM=xterm-256color");
    env.push_back("LANG=C.UTF-8");
    for (const std::string& setting : extra) {
        const std::string name = nameOf(setting);
        // Erasing before adding leaves one entry per name given here, and the last one wins:
        // "TERM=dumb" replaces the default TERM set above, while a bare "TERM" only erases it.
        std::erase_if(env, [&name](const std::string& s) { return nameOf(s) == name; });
        if (setting.find('=') != std::string::npos) env.push_back(setting);
    }
    return env;
}

int onBell(void* user) {
    ++*static_cast<int*>(user);
    return 1;
}

// Replies the terminal owes the program (cursor reports and the like).
void onTerminalOutput(const char* bytes, size_t length, void* user) {
    const int master = *static_cast<int*>(user);
    while (length > 0) {
        const ssize_t n = write(master, bytes, length);
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

// The entries are positional, so onBell has to stay in the fifth slot, the one for the bell.
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr, nullptr, nullptr, nullptr, onBell, nullptr, nullptr, nullptr,
};

}  // namespace

PtyTerminal::PtyTerminal(const PtyProgram& program) {
    if (program.argv.empty()) throw std::invalid_argument("PtyProgram without argv");
    const std::vector<std::string> env = childEnvironment(program.env);
    // Everything exec needs is made before the fork.
    std::vector<char*> argv;
    // argv and envp only borrow the characters of program.argv and env, which outlive the fork;
    // the child works on its own copy of that memory.
    for (const std::string& a : program.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string cwd = program.cwd;
    startChild([&] {
        // The change of directory comes before execve, so a relative argv[0] is resolved from cwd.
        // execve does not search PATH. Status 126 means the directory failed, 127 that the program
        // could not be started.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    });
}

PtyTerminal::PtyTerminal(const std::function<int()>& body, const std::vector<std::string>& env) {
    const std::vector<std::string> settings = childEnvironment(env);
    startChild([&] {
        clearenv();
        // putenv keeps the pointer instead of copying, so settings must live as long as body runs.
        // It does, because _exit ends the child without unwinding this frame or running the test
        // process's exit handlers.
        for (const std::string& s : settings) putenv(const_cast<char*>(s.c_str()));
        _exit(body());
    });
}

void PtyTerminal::startChild(const std::function<void()>& inChild) {
    vt_ = vterm_new(kRows, kColumns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_set_callbacks(screen_, &kScreenCallbacks, &bells_);
    vterm_screen_reset(screen_, 1);
    // Passes the address of master_, not its value, because forkpty fills the descriptor in
    // further down.
    vterm_output_set_callback(vt_, onTerminalOutput, &master_);
    // The cursor counts as visible from the start; otherwise modesNotRestored would report it
    // hidden for a program that never touches mode 25.
    modes_[25] = true;

    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kColumns;
    std::fflush(nullptr);  // the child must not write our buffered output again
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
        inChild();
        _exit(127);
    }
    if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
}

PtyTerminal::~PtyTerminal() {
    // A child that is still running is killed and waited for, so that no process or zombie
    // outlives the object.
    if (pid_ > 0 && !exitStatus_) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (master_ >= 0) close(master_);
    if (vt_ != nullptr) vterm_free(vt_);
}

void PtyTerminal::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void PtyTerminal::click(int column, int row, int button) {
    char report[64];
    // SGR mouse reports: the final M is the press and the final m the release. click(5, 3, 0)
    // sends ESC[<0;5;3M and then ESC[<0;5;3m.
    std::snprintf(report, sizeof report, "\x1b[<%d;%d;%dM\x1b[<%d;%d;%dm", button, column, row, button,
                  column, row);
    send(report);
}

void PtyTerminal::moveMouse(int column, int row) {
    char report[32];
    std::snprintf(report, sizeof report, "\x1b[<35;%d;%dM", column, row);
    send(report);
}

void PtyTerminal::resize(int rows, int columns) {
    // libvterm gets the new size before the program hears of it, so what the program redraws in
    // response is parsed at that size.
    vterm_set_size(vt_, rows, columns);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH
}

void PtyTerminal::signal(int signal) {
    // Once the child is reaped its pid may belong to another process, hence the check of
    // exitStatus_.
    if (pid_ > 0 && !exitStatus_) kill(pid_, signal);
}

void PtyTerminal::hangUp() {
    if (master_ >= 0) close(master_);
    // With -1 the destructor does not close the descriptor again, and poll ignores it, so
    // readOutput then merely sleeps for its timeout and returns true.
    master_ = -1;
}

// Reads what is there, waiting up to timeout_ms for the first bytes. False
// once the program's side is closed.
bool PtyTerminal::readOutput(int timeout_ms) {
    pollfd fd{master_, POLLIN, 0};
    // A timeout also returns true: silence does not mean that the program's side is closed.
    if (poll(&fd, 1, timeout_ms) <= 0) return true;
    char bytes[4096];
    const ssize_t n = read(master_, bytes, sizeof bytes);
    if (n <= 0) return n < 0 && errno == EINTR;  // EIO: every writer has gone
    output_.append(bytes, static_cast<size_t>(n));
    // libvterm may call onTerminalOutput from in here, so replies to the program's queries go out
    // while its output is being parsed.
    vterm_input_write(vt_, bytes, static_cast<size_t>(n));
    scanModes();
    return true;
}

// Follows CSI ? n [; n...] h|l through the output, across reads.
void PtyTerminal::scanModes() {
    for (;;) {
        const size_t start = output_.find("\x1b[?", scanned_);
        if (start == std::string::npos) {
            // Keeps the last two bytes for the next scan, since they may be the start of a split
            // ESC [ ?. With 100 bytes held, the search resumes at offset 98.
            scanned_ = output_.size() > 2 ? output_.size() - 2 : 0;
            return;
        }
        size_t i = start + 3;
        std::vector<int> numbers{0};
        while (i < output_.size() && (std::isdigit(static_cast<unsigned char>(output_[i])) || output_[i] == ';')) {
            if (output_[i] == ';') {
                numbers.push_back(0);
            } else {
                // Builds each number digit by digit: "?1002;1006h" gives 1002 and 1006, and both
                // are switched on.
                numbers.back() = numbers.back() * 10 + (output_[i] - '0');
            }
            ++i;
        }
        if (i == output_.size()) {
            scanned_ = start;  // the rest has not arrived yet
            return;
        }
        if (output_[i] == 'h' || output_[i] == 'l') {
            for (int n : numbers) modes_[n] = output_[i] == 'h';
        }
        scanned_ = i + 1;
    }
}

bool PtyTerminal::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The condition is tested before the deadline, so even a zero timeout gets one check.
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        if (!readOutput(20)) {
            // Nothing more can come; the condition has had its last chance.
            return condition();
        }
    }
}

bool PtyTerminal::waitForText(std::string_view text, std::chrono::milliseconds timeout) {
    // Rows are joined by newlines and padded with spaces to full width, so text that wraps on
    // screen matches only if the search string includes both.
    return waitUntil([&] { return screenText().find(text) != std::string::npos; }, timeout);
}

void PtyTerminal::settle(std::chrono::milliseconds period) {
    // Reads for the whole period even when the program falls silent; only a closed program side
    // ends it early.
    const auto deadline = Clock::now() + period;
    while (Clock::now() < deadline) {
        if (!readOutput(10)) return;
    }
}

std::string PtyTerminal::rowText(int row) const {
    std::string text;
    for (int column = 1; column <= kColumns; ++column) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
        if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;  // right half of a wide glyph
        if (cell.chars[0] == 0) {
            text.push_back(' ');
            continue;
        }
        // A cell can hold a base character followed by combining marks, and all of them are
        // appended.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) appendUtf8(text, cell.chars[i]);
    }
    return text;
}

std::string PtyTerminal::screenText() const {
    std::string text;
    for (int row = 1; row <= kRows; ++row) {
        if (row > 1) text.push_back('\n');
        text += rowText(row);
    }
    return text;
}

char32_t PtyTerminal::glyph(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

int PtyTerminal::foreground(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    // Reverse video swaps the two colours, so the default background can turn up here as the
    // foreground and gives 0.
    const VTermColor& c = cell.attrs.reverse ? cell.bg : cell.fg;
    if (VTERM_COLOR_IS_DEFAULT_FG(&c)) return 7;
    if (VTERM_COLOR_IS_DEFAULT_BG(&c)) return 0;
    if (!VTERM_COLOR_IS_INDEXED(&c) || c.indexed.idx > 15) return -1;
    int pc = ansiToPc(c.indexed.idx);
    // Bold selects the bright half: ANSI red 1 becomes PC 4, and 12 when bold. True colour and
    // palette entries above 15 have already returned -1.
    if (cell.attrs.bold && pc < 8) pc += 8;
    return pc;
}

int PtyTerminal::background(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    const VTermColor& c = cell.attrs.reverse ? cell.fg : cell.bg;
    if (VTERM_COLOR_IS_DEFAULT_BG(&c)) return 0;
    if (VTERM_COLOR_IS_DEFAULT_FG(&c)) return 7;
    if (!VTERM_COLOR_IS_INDEXED(&c) || c.indexed.idx > 15) return -1;
    return ansiToPc(c.indexed.idx);
}

int PtyTerminal::cursorColumn() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col + 1;
}

int PtyTerminal::cursorRow() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

bool PtyTerminal::reap(bool block) {
    // waitpid hands over a status only once, so later calls answer from the stored one.
    if (exitStatus_) return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // Without blocking, waitpid returns 0 while the child still runs, which counts as not reaped.
    if (r != pid_) return false;
    // Death by signal is reported the way shells do it: SIGKILL, number 9, gives 137.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

std::optional<int> PtyTerminal::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    bool open = true;
    while (!reap(false)) {
        if (Clock::now() >= deadline) return std::nullopt;
        if (open) {
            // Reading while waiting keeps the pseudo-terminal's buffer from filling up, which
            // would block the program in a write and stop it from exiting.
            open = readOutput(20);
        } else {
            // Once the other side is closed poll would return at once, so a plain sleep keeps this
            // loop from spinning.
            usleep(10000);
        }
    }
    // What the program wrote last is still in the pseudo-terminal.
    while (open && Clock::now() < deadline) {
        const size_t before = output_.size();
        open = readOutput(50);
        // A read that adds nothing means the buffer is drained.
        if (output_.size() == before) break;
    }
    return exitStatus_;
}

bool PtyTerminal::privateMode(int mode) const {
    // A mode the program never mentioned has no entry and counts as off.
    const auto it = modes_.find(mode);
    return it != modes_.end() && it->second;
}

std::string PtyTerminal::modesNotRestored() const {
    // Stays empty when everything is back to normal; otherwise it lists each leftover, such as
    // "?1006 still on; ".
    std::string wrong;
    for (int mode : {47, 1047, 1049, 1000, 1002, 1003, 1006}) {
        if (privateMode(mode)) wrong += "?" + std::to_string(mode) + " still on; ";
    }
    if (!privateMode(25)) wrong += "cursor hidden; ";
    return wrong;
}

bool PtyTerminal::lineModesRestored() const {
    termios modes{};
    // The line settings belong to the terminal pair, so the master shows what the program set on
    // its side. After hangUp this call fails and the answer is false.
    if (tcgetattr(master_, &modes) != 0) return false;
    const tcflag_t cooked = ICANON | ECHO | ISIG;
    return (modes.c_lflag & cooked) == cooked && (modes.c_iflag & ICRNL);
}

}  // namespace qlb::e2e
