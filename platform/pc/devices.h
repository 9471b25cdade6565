// The seams between the launcher and the machine it runs on. The host
// implementation (platform/host) drives a terminal, the sound hardware and
// the clock; the test doubles (platform/doubles) script and record them.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string_view>

#include "platform/pc/mouse_driver.h"
#include "platform/pc/screen_buffer.h"

namespace qlb {

// BIOS key words: scan code in the high byte, character in the low byte.
using KeyWord = uint16_t;
using KeyQueue = std::deque<KeyWord>;

class Display {
public:
    virtual ~Display() = default;
    // Brings what the user sees up to date with the video memory. Called
    // whenever the program is about to wait; the mouse cursor (when the
    // driver shows it) is drawn on the display only, never in `screen`.
    virtual void refresh(const ScreenBuffer& screen, const MouseDriver& mouse) = 0;
    // The same while work goes on that writes line after line (an archiver,
    // the clean-up): a display may leave out frames that would follow one
    // another faster than anyone can read them, as long as the latest is
    // shown by the next refresh or finishWork.
    virtual void refreshDuringWork(const ScreenBuffer& screen, const MouseDriver& mouse) {
        refresh(screen, mouse);
    }
    // The work has ended: a frame left out is shown now.
    virtual void finishWork() {}
    // Byte 7 written to the console.
    virtual void ringBell() = 0;
    // Hands the real terminal to a child program (suspend) and takes it back
    // (resume). After resume the display no longer matches the video memory.
    virtual void suspend() = 0;
    virtual void resume() = 0;
    // While suspended for a child that draws elsewhere (DOSBox in its own
    // window): text for the terminal meanwhile, lines ending in CR LF.
    virtual void showWhileSuspended(std::string_view text) { (void)text; }
};

class InputSource {
public:
    virtual ~InputSource() = default;
    // Delivers what the user has done: keys into `keys`, mouse reports into
    // `mouse` (through the mouse_driver functions). Waits at most timeout_ms
    // for something to arrive (a negative timeout waits without limit, using
    // no processor time); a signal may end the wait early. Returns true when
    // anything was delivered.
    virtual bool pump(KeyQueue& keys, MouseDriver& mouse, int timeout_ms) = 0;
};

struct ToneStep {
    int frequency_hz;
    int duration_ms;  // the tone sounds this long and is then stopped
};

class Speaker {
public:
    virtual ~Speaker() = default;
    // Plays the steps one after another and returns when the last has ended
    // (measured time, not loop turns).
    virtual void playSweep(std::span<const ToneStep> steps) = 0;
};

}  // namespace qlb
