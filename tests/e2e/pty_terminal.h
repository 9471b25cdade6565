// A program in a pseudo-terminal of 80x25, its screen read through libvterm.
// End-to-end tests type keys and mouse reports at it, wait for text to
// appear, read rows, glyphs and colours, and check that the terminal was
// left as the program found it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace qlb::e2e {

using namespace std::chrono_literals;

// How long a wait lasts before it gives up; generous, as sanitizer builds
// are slow. A wait ends as soon as its condition holds.
constexpr std::chrono::milliseconds kDefaultWait = 10s;

struct PtyProgram {
    std::vector<std::string> argv;  // argv[0]: the program's path
    std::string cwd;                // empty: the harness's own
    // NAME=value settings over the harness's environment, in which TERM is
    // xterm-256color and LANG is C.UTF-8; a NAME alone removes it.
    std::vector<std::string> env;
};

class PtyTerminal {
public:
    static constexpr int kRows = 25;
    static constexpr int kColumns = 80;

    // Starts `program` with the pseudo-terminal as its controlling terminal
    // and standard input, output and error.
    explicit PtyTerminal(const PtyProgram& program);
    // Runs `body` in a child process in the same way; what it returns is
    // the child's exit status. `env` as for PtyProgram.
    explicit PtyTerminal(const std::function<int()>& body, const std::vector<std::string>& env = {});
    // Kills the program if it is still running.
    ~PtyTerminal();
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    bool started() const { return pid_ > 0; }

    // Input as the terminal would send it.
    void send(std::string_view bytes);
    // SGR mouse reports (xterm 1006): a press and release of button 0 (left)
    // or 2 (right), and a motion report; column and row 1-based.
    void click(int column, int row, int button = 0);
    void moveMouse(int column, int row);
    // Changes the terminal's size; the program gets SIGWINCH.
    void resize(int rows, int columns);
    // Sends `signal` to the program.
    void signal(int signal);
    // Closes the terminal, as closing its window does: the program's side
    // is hung up. Nothing can be read or sent afterwards.
    void hangUp();

    // Reads what the program wrote until `condition` holds or `timeout`
    // passes; true when it held.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kDefaultWait);
    bool waitForText(std::string_view text, std::chrono::milliseconds timeout = kDefaultWait);
    // Reads whatever arrives during `period` (to see that nothing more comes).
    void settle(std::chrono::milliseconds period);

    // The screen, in UTF-8. Rows and columns 1-based.
    std::string rowText(int row) const;
    std::string screenText() const;  // the rows joined with '\n'
    char32_t glyph(int column, int row) const;
    // The cell's colours as PC colour numbers 0-15 (ANSI palette indices
    // mapped back; a bold 0-7 foreground counts as bright). The terminal's
    // default colours count as light grey on black; -1 for a colour given
    // as RGB.
    int foreground(int column, int row) const;
    int background(int column, int row) const;
    int cursorColumn() const;
    int cursorRow() const;
    int bells() const { return bells_; }

    // Waits for the program to end: its exit status, 128 + the signal's
    // number when a signal ended it, nothing when it did not end in time.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = kDefaultWait);

    // Everything the program wrote, as written.
    const std::string& output() const { return output_; }
    size_t outputSize() const { return output_.size(); }
    // A DEC private mode (CSI ? n h / l) as the program last set it; off
    // when it never did, except the cursor (25), which starts shown.
    bool privateMode(int mode) const;
    // The modes a full-screen program must give back: normal screen (47,
    // 1047, 1049 off), no mouse reporting (1000, 1002, 1003, 1006 off), the
    // cursor shown (25 on). Empty when all are as they should be, else the
    // ones that are not, for the failure message.
    std::string modesNotRestored() const;
    // The pseudo-terminal's line discipline is cooked again: canonical
    // input, echo, and signals from Ctrl-C and friends.
    bool lineModesRestored() const;

private:
    void openTerminal();
    void startChild(const std::function<void()>& inChild);
    bool readOutput(int timeout_ms);
    void scanModes();
    bool reap(bool block);

    int master_ = -1;
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    std::string output_;
    size_t scanned_ = 0;  // how far the mode scan has read output_
    std::map<int, bool> modes_;
    int bells_ = 0;
};

}  // namespace qlb::e2e
