// The real terminal as the launcher's display and keyboard. The session
// owns the terminal while it lives: raw mode (Ctrl-C, Ctrl-Z and Ctrl-\ are
// keys, not signals), no echo, the alternate screen and mouse reporting are
// set up by opening it and undone, in reverse, by destroying it. Terminal
// bytes are read from standard input and decoded here, not by curses.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pc/devices.h"
#include "platform/host/terminal_display.h"
#include "platform/host/terminal_signals.h"

typedef struct screen SCREEN;

namespace qlb {

// How long a lone Esc waits for the rest of an escape sequence.
constexpr int kLoneEscWait_ms = 25;
// While work writes line after line, the terminal is updated at most this
// often (about 60 frames a second); a frame left out meanwhile is shown by
// the next update or when the work ends.
constexpr std::chrono::milliseconds kWorkFrameInterval{16};

class TerminalSession : public Display, public InputSource {
public:
    ~TerminalSession() override;
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    void refresh(const ScreenBuffer& screen, const MouseDriver& mouse) override;
    void refreshDuringWork(const ScreenBuffer& screen, const MouseDriver& mouse) override;
    void finishWork() override;
    void ringBell() override;
    void suspend() override;
    void resume() override;
    void showWhileSuspended(std::string_view text) override;
    bool pump(KeyQueue& keys, MouseDriver& mouse, int timeout_ms) override;

    // The terminal reports the mouse the xterm way: the launcher's mouse
    // driver is installed (and reporting was turned on).
    bool offersMouse() const { return offersMouse_; }

private:
    friend std::unique_ptr<TerminalSession> openTerminalSession(std::string_view programName);
    TerminalSession(const termios& savedModes);
    // Takes the terminal over; on failure says why in `error`.
    bool start(std::string& error);

    void readTerminal();
    bool deliver(KeyQueue& keys, MouseDriver& mouse);
    void followResize();
    void setMouseReporting(bool on);
    void render(const ScreenBuffer& frame);

    TerminalSignals signals_;  // holds the modes as found: restored by curses and by fatal signals
    SCREEN* screen_ = nullptr;
    std::optional<TerminalDisplay> display_;
    bool offersMouse_ = false;
    bool suspended_ = false;
    bool inputClosed_ = false;
    std::string pending_;  // bytes of an unfinished escape sequence
    std::chrono::steady_clock::time_point pendingSince_{};
    std::chrono::steady_clock::time_point lastFrame_{};
    std::optional<ScreenBuffer> heldFrame_;  // a frame of work not shown yet
};

// Takes over the terminal on standard input and output. Returns null, after
// a message on stderr naming `programName`, when they are not a terminal or
// curses cannot drive it, or when a session is already open.
std::unique_ptr<TerminalSession> openTerminalSession(std::string_view programName);

}  // namespace qlb
