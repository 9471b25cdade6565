// Test doubles for the display and the input: a display that records what
// it was asked to do, and an input source that plays a script of keys and
// mouse actions, one step per wait.
#pragma once

#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/pc/devices.h"

namespace qlb {

class RecordingDisplay : public Display {
public:
    void refresh(const ScreenBuffer& screen, const MouseDriver& mouse) override;
    void ringBell() override { ++bells; }
    void suspend() override { ++suspends; }
    void resume() override { ++resumes; }

    int refreshes = 0;
    int bells = 0;
    int suspends = 0;
    int resumes = 0;
    ScreenBuffer lastShown;
    bool mouseCursorShown = false;
};

// Thrown when the program waits for input and the script has nothing left:
// the test's scenario is over.
struct BusyWaiting : std::logic_error {
    BusyWaiting() : std::logic_error("the program polls for input in a circle") {}
};

struct ScriptExhausted : std::runtime_error {
    ScriptExhausted() : std::runtime_error("input script exhausted") {}
};

class ScriptedInput : public InputSource {
public:
    struct Event {
        enum Kind { key, press, move } kind;
        uint16_t keyWord = 0;
        int button = 0;  // 0 left, 1 right
        int column = 0;
        int row = 0;
    };

    // Each character becomes one key, delivered at its own wait.
    ScriptedInput& type(std::string_view text);
    ScriptedInput& key(uint16_t keyWord);
    ScriptedInput& leftClick(int column, int row);
    ScriptedInput& rightClick(int column, int row);
    // Several events that arrive at the same wait.
    ScriptedInput& together(std::initializer_list<Event> events);

    bool pump(KeyQueue& keys, MouseDriver& mouse, int timeout_ms) override;

    bool finished() const { return steps_.empty(); }
    int blockingWaits = 0;  // waits without a time limit that found input
    // Polls without a time limit that found nothing since the last delivery;
    // a program that keeps polling is busy-waiting, which the double refuses.
    int idlePolls = 0;
    static constexpr int kBusyWaitLimit = 10000;

    static Event keyEvent(uint16_t keyWord) { return {Event::key, keyWord}; }
    static Event pressEvent(int button, int column, int row) {
        return {Event::press, 0, button, column, row};
    }

private:
    std::deque<std::vector<Event>> steps_;
};

}  // namespace qlb
