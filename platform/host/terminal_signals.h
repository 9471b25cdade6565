// The signals of a terminal session. A signal that ends the program must
// not leave the terminal in raw mode, on the alternate screen and
// reporting the mouse: the handler writes the saved reset sequence,
// restores the saved terminal modes and then passes the signal on to
// whatever handled it before. A resize (SIGWINCH) becomes a byte on a
// self-pipe that the session's event loop polls. A stop (SIGTSTP) gives the
// terminal back while stopped and takes it again on continuing; the session
// then redraws, as after a resize. Handling the stop here also keeps curses
// from installing its own handler, which it would take down and put back
// around every screen update.
#pragma once

#include <termios.h>

#include <string_view>

namespace qlb {

class TerminalSignals {
public:
    // Installs the handlers (one session at a time). `ttyFd` is written to
    // and its modes restored to `savedModes` when a fatal signal arrives.
    TerminalSignals(int ttyFd, const termios& savedModes);
    // Puts the previous handlers back and closes the self-pipe.
    ~TerminalSignals();
    TerminalSignals(const TerminalSignals&) = delete;
    TerminalSignals& operator=(const TerminalSignals&) = delete;

    // False when the self-pipe or a handler could not be set up.
    bool ok() const { return ok_; }
    // What a fatal signal writes to the terminal; longer sequences are cut
    // (the buffer is fixed, as a signal handler cannot allocate).
    void setResetSequence(std::string_view bytes);
    // What taking the terminal back after a stop writes to it, and the
    // modes it sets; cut as the reset sequence is.
    void setResumeSequence(std::string_view bytes, const termios& ownModes);
    // While disarmed (the terminal belongs to a child program, or is not
    // taken over yet) a fatal signal leaves the terminal alone.
    void setArmed(bool armed);
    // The self-pipe's read end: readable after a resize or a continue.
    int resizeFd() const;
    // Empties the self-pipe; true when a resize or continue had been signalled.
    bool takeResize();

private:
    bool owns_ = false;  // this instance set the handlers up
    bool ok_ = false;
};

}  // namespace qlb
