#include "platform/doubles/test_devices.h"

#include "platform/pc/key_codes.h"

namespace qlb {

void RecordingDisplay::refresh(const ScreenBuffer& screen, const MouseDriver& mouse) {
    ++refreshes;
    lastShown = screen;
    mouseCursorShown = mouse.cursorVisible();
}

ScriptedInput& ScriptedInput::type(std::string_view text) {
    for (char ch : text) key(keyWordForCharacter(static_cast<uint8_t>(ch)));
    return *this;
}

ScriptedInput& ScriptedInput::key(uint16_t keyWord) {
    steps_.push_back({keyEvent(keyWord)});
    return *this;
}

ScriptedInput& ScriptedInput::leftClick(int column, int row) {
    steps_.push_back({pressEvent(0, column, row)});
    return *this;
}

ScriptedInput& ScriptedInput::rightClick(int column, int row) {
    steps_.push_back({pressEvent(1, column, row)});
    return *this;
}

ScriptedInput& ScriptedInput::together(std::initializer_list<Event> events) {
    steps_.emplace_back(events);
    return *this;
}

bool ScriptedInput::pump(KeyQueue& keys, MouseDriver& mouse, int timeout_ms) {
    if (steps_.empty()) {
        if (timeout_ms < 0) throw ScriptExhausted();
        if (++idlePolls > kBusyWaitLimit) throw BusyWaiting();
        return false;
    }
    idlePolls = 0;
    if (timeout_ms < 0) ++blockingWaits;
    for (const Event& e : steps_.front()) {
        switch (e.kind) {
        case Event::key:
            keys.push_back(e.keyWord);
            break;
        case Event::press:
            if (mouse.installed) mouseDriverPressAtCell(mouse, e.button, e.column, e.row);
            break;
        case Event::move:
            if (mouse.installed) mouseDriverMoveToCell(mouse, e.column, e.row);
            break;
        }
    }
    steps_.pop_front();
    return true;
}

}  // namespace qlb
