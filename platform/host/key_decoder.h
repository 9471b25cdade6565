// Terminal input decoding: the bytes a terminal sends for keys and mouse
// reports, turned into BIOS key words and mouse events. A pure function
// driven by tables; the terminal session feeds it what it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/pc/devices.h"

namespace qlb {

enum class MouseAction : uint8_t { kMove, kPress, kRelease, kWheel };

// One mouse report in character cells (column and row 1-based, as the
// terminal counts them). Buttons are numbered as the INT 33h driver does:
// 0 left, 1 right, 2 middle; -1 when the report names none.
struct MouseEvent {
    MouseAction action = MouseAction::kMove;
    int button = -1;
    int column = 1;
    int row = 1;
    bool operator==(const MouseEvent&) const = default;
};

struct InputEvent {
    enum class Kind : uint8_t { kKey, kMouse };
    Kind kind = Kind::kKey;
    KeyWord key = 0;
    MouseEvent mouse{};
    bool operator==(const InputEvent&) const = default;

    static InputEvent keyEvent(KeyWord key) { return {Kind::kKey, key, {}}; }
    static InputEvent mouseEvent(MouseEvent mouse) { return {Kind::kMouse, 0, mouse}; }
};

struct DecodedInput {
    std::vector<InputEvent> events;
    // Bytes used up. Anything after them is the beginning of an escape
    // sequence or UTF-8 character that has not fully arrived yet.
    size_t consumed_bytes = 0;
};

// The longest escape sequence taken in; a longer one is thrown away whole,
// so a stream of garbage cannot make the caller's buffer grow.
constexpr size_t kMaxSequence_bytes = 32;

// Decodes the whole keys and mouse reports at the front of `bytes`. Without
// `flush`, an unfinished sequence at the end is left unconsumed (a lone Esc
// might be the start of one). With `flush` (the caller's short wait for the
// rest ran out), a lone Esc is the Esc key, the bytes after it are keys of
// their own, and a broken UTF-8 character is dropped. Unknown sequences and
// characters code page 437 cannot show produce nothing.
DecodedInput decodeTerminalInput(std::span<const uint8_t> bytes, bool flush);
DecodedInput decodeTerminalInput(std::string_view bytes, bool flush);

}  // namespace qlb
