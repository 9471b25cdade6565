#include "platform/host/terminal_session.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/descriptors.h"
#include "platform/pc/end_signals.h"
#include "platform/host/key_decoder.h"
#include "platform/pc/key_codes.h"

namespace qlb {

namespace {

constexpr int kInputFd = STDIN_FILENO;
constexpr int kOutputFd = STDOUT_FILENO;

// xterm mouse reporting: clicks (1000), drags (1002), any motion (1003),
// reported in the SGR form (1006) that has no 223-column limit. Turned off
// in the reverse order.
constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";

constexpr size_t kReadChunk_bytes = 1024;

// The keys that quit from the main screen, and Ctrl-C, which quits a
// terminal program: while the screen is too small to be seen, these are the
// only keys that act.
bool quitsUnseen(KeyWord key) {
    switch (characterOf(key)) {
    case 'q':
    case 'Q':
    case kCharEsc:
    case kCharCtrlC: return true;
    default: return false;
    }
}

// A terminfo string capability, or "" when the terminal has none.
std::string capability(const char* name) {
    const char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
    return value;
}

// The menu is drawn at fixed places: a terminal that terminfo does not know,
// or one that cannot move its cursor (TERM=dumb, a printing terminal), would
// get a blank or garbled screen while the keys still act. Empty when the
// terminal can show the menu, else why not.
std::string cursorAddressingProblem() {
    const char* term = std::getenv("TERM");
    const std::string shown = term != nullptr && *term != '\0' ? term : "";
    if (shown.empty()) return "TERM is not set, so the terminal cannot be driven";
    int status = 0;
    if (setupterm(nullptr, kOutputFd, &status) != OK) {
        // Also a generic entry such as "unknown", which names no terminal.
        return "the terminal type TERM=" + shown + " is not known to terminfo";
    }
    const bool addressable = !capability("cup").empty() && tigetflag("hc") <= 0;
    del_curterm(cur_term);
    if (addressable) return {};
    return "the terminal (TERM=" + shown + ") cannot place the cursor, so the menu cannot be shown";
}

bool localeIsUtf8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

}  // namespace

std::unique_ptr<TerminalSession> openTerminalSession(std::string_view programName) {
    const std::string name(programName);
    termios modes{};
    if (!isatty(kInputFd) || !isatty(kOutputFd) || tcgetattr(kInputFd, &modes) != 0) {
        std::fprintf(stderr, "%s: standard input and output must be a terminal\n", name.c_str());
        return nullptr;
    }
    if (const std::string problem = cursorAddressingProblem(); !problem.empty()) {
        std::fprintf(stderr, "%s: %s; run it in a full-screen terminal such as xterm\n", name.c_str(),
                     problem.c_str());
        return nullptr;
    }
    std::unique_ptr<TerminalSession> session(new TerminalSession(modes));
    std::string error;
    if (!session->start(error)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return nullptr;
    }
    return session;
}

TerminalSession::TerminalSession(const termios& savedModes) : signals_(kInputFd, savedModes) {}

bool TerminalSession::start(std::string& error) {
    // The handlers go in before curses starts, so that curses, finding them,
    // installs none of its own for the same signals.
    if (!signals_.ok()) {
        error = "cannot set up the terminal's signal handling (is another session open?)";
        return false;
    }
    std::setlocale(LC_ALL, "");
    std::fflush(stdout);
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
        const char* term = std::getenv("TERM");
        error = std::string("cannot drive the terminal (TERM=") + (term ? term : "") + ")";
        return false;
    }
    set_term(screen_);
    raw();
    noecho();
    nonl();  // Enter arrives as CR, as on the PC
    meta(stdscr, TRUE);
    keypad(stdscr, FALSE);  // the bytes are decoded here, not by curses
    intrflush(stdscr, FALSE);
    typeahead(-1);  // curses must not peek at the input we read ourselves
    leaveok(stdscr, FALSE);
    display_.emplace(localeIsUtf8() ? GlyphSet::kUnicode : GlyphSet::kAscii);

    // An xterm-like terminal announces its mouse reports in terminfo.
    offersMouse_ = !capability("kmous").empty();
    // Taking over: the first update enters the alternate screen and clears it.
    display_->invalidate();
    wnoutrefresh(stdscr);
    doupdate();
    // Until curses has once left the screen and come back, it takes itself
    // for a low-level terminfo user and flushes after every cursor move, so
    // a frame would leave in a dozen writes. Leave and come back now, while
    // the screen is still blank: from here on a frame is one write.
    def_prog_mode();
    endwin();
    display_->invalidate();
    wnoutrefresh(stdscr);
    doupdate();
    setMouseReporting(true);

    signals_.setResetSequence(std::string(offersMouse_ ? kMouseOff : "") + capability("sgr0") +
                              capability("cnorm") + capability("rmcup"));
    termios ownModes{};
    if (tcgetattr(kInputFd, &ownModes) == 0) {
        signals_.setResumeSequence(capability("smcup") + std::string(offersMouse_ ? kMouseOn : ""), ownModes);
    }
    signals_.setArmed(true);
    return true;
}

TerminalSession::~TerminalSession() {
    signals_.setArmed(false);
    if (screen_ == nullptr) return;
    if (!suspended_) {
        setMouseReporting(false);
        endwin();  // cooked mode, the normal screen, the cursor shown
    } else {
        // Suspended for a child (or to end without a screen): cooked mode
        // already, on the cleared alternate screen the child had.
        writeAll(kOutputFd, capability("rmcup"));
    }
    delscreen(screen_);
}

void TerminalSession::setMouseReporting(bool on) {
    if (offersMouse_) writeAll(kOutputFd, on ? kMouseOn : kMouseOff);
}

void TerminalSession::render(const ScreenBuffer& frame) {
    heldFrame_.reset();
    display_->render(frame);
    lastFrame_ = std::chrono::steady_clock::now();
}

void TerminalSession::refresh(const ScreenBuffer& screen, const MouseDriver& mouse) {
    if (suspended_) return;
    render(composeFrame(screen, mouse));
}

// A terminal takes far longer to show a frame than an archiver takes to
// write a line: frames closer together than kWorkFrameInterval are held
// back, and only the newest of them is shown.
void TerminalSession::refreshDuringWork(const ScreenBuffer& screen, const MouseDriver& mouse) {
    if (suspended_) return;
    if (std::chrono::steady_clock::now() - lastFrame_ >= kWorkFrameInterval) {
        render(composeFrame(screen, mouse));
    } else {
        heldFrame_ = composeFrame(screen, mouse);
    }
}

void TerminalSession::finishWork() {
    if (!suspended_ && heldFrame_) render(*heldFrame_);
}

void TerminalSession::ringBell() { writeAll(kOutputFd, "\a"); }

void TerminalSession::suspend() {
    if (suspended_) return;
    heldFrame_.reset();  // the child starts on a cleared screen
    // A signal while the child runs must leave its terminal alone.
    signals_.setArmed(false);
    setMouseReporting(false);
    def_prog_mode();
    endwin();
    // The child starts on a cleared screen, as a DOS program found the
    // screen the launcher cleared; it is the alternate screen, so that the
    // user's own screen is still there when the launcher ends.
    writeAll(kOutputFd, capability("smcup") + capability("clear"));
    suspended_ = true;
}

void TerminalSession::resume() {
    if (!suspended_) return;
    suspended_ = false;
    // Raw mode at once, for the keys; the next update goes back to the
    // alternate screen and, as the child wrote over everything, redraws it.
    reset_prog_mode();
    setMouseReporting(true);
    signals_.setArmed(true);
    followResize();
}

void TerminalSession::showWhileSuspended(std::string_view text) {
    if (suspended_) writeAll(kOutputFd, std::string(text) + "\r\n");
}

// Catches up with the terminal's size (it may have changed while a child
// program had it, or a SIGWINCH arrived).
void TerminalSession::followResize() {
    winsize size{};
    if (ioctl(kOutputFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resize_term(size.ws_row, size.ws_col);
    }
    display_->invalidate();
}

void TerminalSession::readTerminal() {
    char bytes[kReadChunk_bytes];
    const ssize_t n = read(kInputFd, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        // The terminal is gone (hang-up): end as a hang-up ends a terminal
        // program. Where SIGHUP is ignored, stop reading and carry on.
        inputClosed_ = true;
        raise(SIGHUP);
        return;
    }
    if (pending_.empty()) pendingSince_ = std::chrono::steady_clock::now();
    pending_.append(bytes, static_cast<size_t>(n));
}

// Decodes what has arrived and hands it on. Returns true when a key or a
// mouse report reached the launcher.
bool TerminalSession::deliver(KeyQueue& keys, MouseDriver& mouse) {
    const auto now = std::chrono::steady_clock::now();
    const bool waitedEnough =
        !pending_.empty() && now - pendingSince_ >= std::chrono::milliseconds(kLoneEscWait_ms);
    const DecodedInput decoded = decodeTerminalInput(pending_, waitedEnough);
    if (decoded.consumed_bytes > 0) {
        pending_.erase(0, decoded.consumed_bytes);
        pendingSince_ = now;  // what is left arrived with the last read
    }
    const bool visible = display_->largeEnough();
    bool delivered = false;
    for (const InputEvent& event : decoded.events) {
        if (event.kind == InputEvent::Kind::kKey) {
            if (visible) {
                keys.push_back(event.key);
                delivered = true;
            } else if (quitsUnseen(event.key) && !quitRequested()) {
                // A key typed blind must not act on a screen nobody sees;
                // the rest are thrown away.
                requestQuit();
                delivered = true;
            }
            continue;
        }
        // The pointer means nothing while the screen cannot be seen.
        if (!mouse.installed || !visible) continue;
        const MouseEvent& m = event.mouse;
        if (m.action == MouseAction::kPress && (m.button == 0 || m.button == 1)) {
            mouseDriverPressAtCell(mouse, m.button, m.column, m.row);
        } else {
            mouseDriverMoveToCell(mouse, m.column, m.row);
        }
        delivered = true;
    }
    return delivered;
}

bool TerminalSession::pump(KeyQueue& keys, MouseDriver& mouse, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const bool limited = timeout_ms >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        if (deliver(keys, mouse)) return true;

        const auto now = Clock::now();
        const auto msUntil = [now](Clock::time_point when) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
            return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
        };
        int wait_ms = limited ? msUntil(deadline) : -1;
        if (!pending_.empty()) {
            const int escWait_ms = msUntil(pendingSince_ + std::chrono::milliseconds(kLoneEscWait_ms));
            wait_ms = wait_ms < 0 ? escWait_ms : std::min(wait_ms, escWait_ms);
        }
        pollfd fds[3] = {{inputClosed_ ? -1 : kInputFd, POLLIN, 0},
                         {signals_.resizeFd(), POLLIN, 0},
                         {endSignalWakeFd(), POLLIN, 0}};
        const int ready = poll(fds, 3, wait_ms);
        // A signal ends the wait: the caller may have to stop waiting for
        // keys (a hang-up or termination while a launch is under way).
        if (ready < 0 && errno == EINTR) return deliver(keys, mouse);
        if (ready > 0 && (fds[2].revents & POLLIN)) {
            drainEndSignalWakeFd();
            return deliver(keys, mouse);
        }
        if (ready > 0) {
            if (fds[1].revents & POLLIN) {
                signals_.takeResize();
                followResize();
                display_->redraw();
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                readTerminal();
                if (inputClosed_) return deliver(keys, mouse);
            }
        }
        if (limited && Clock::now() >= deadline) return deliver(keys, mouse);
    }
}

}  // namespace qlb
