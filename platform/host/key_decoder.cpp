#include "platform/host/key_decoder.h"

#include <optional>

#include "platform/host/cp437.h"
#include "platform/pc/key_codes.h"

namespace qlb {

namespace {

// BIOS Shift-Tab: the Tab key's scan code without a character.
constexpr KeyWord kKeyShiftTab = keyWord(kScanTab, 0);

// F1 to F10.
constexpr KeyWord functionKey(int n) { return keyWord(kScanF1 + n - 1, 0); }

struct NumberedKey {
    int number;
    KeyWord key;
};

// CSI n ~ : the editing keypad and the function keys as xterm, VT220 and
// rxvt number them (rxvt's Home and End are 7 and 8). F11 and F12 are left
// out: the BIOS keyboard function the launcher reads never delivers them.
constexpr NumberedKey kTildeKeys[] = {
    {1, kKeyHome},        {2, kKeyInsert},      {3, kKeyDelete},      {4, kKeyEnd},
    {5, kKeyPgUp},        {6, kKeyPgDn},        {7, kKeyHome},        {8, kKeyEnd},
    {11, functionKey(1)}, {12, functionKey(2)}, {13, functionKey(3)}, {14, functionKey(4)},
    {15, functionKey(5)}, {17, functionKey(6)}, {18, functionKey(7)}, {19, functionKey(8)},
    {20, functionKey(9)}, {21, functionKey(10)},
};

struct FinalKey {
    uint8_t final;
    KeyWord key;
};

// CSI [params] final: cursor keys, Home/End and F1-F4 (xterm sends the
// modified forms, such as CSI 1;5A for Ctrl-Up, with parameters).
constexpr FinalKey kCsiFinalKeys[] = {
    {'A', kKeyUp},          {'B', kKeyDown},        {'C', kKeyRight},       {'D', kKeyLeft},
    {'H', kKeyHome},        {'F', kKeyEnd},         {'P', functionKey(1)},  {'Q', functionKey(2)},
    {'R', functionKey(3)},  {'S', functionKey(4)},  {'Z', kKeyShiftTab},
};

// SS3 final: the same keys in the terminal's application cursor mode, and
// the keypad's Enter.
constexpr FinalKey kSs3Keys[] = {
    {'A', kKeyUp},         {'B', kKeyDown},       {'C', kKeyRight},      {'D', kKeyLeft},
    {'H', kKeyHome},       {'F', kKeyEnd},        {'P', functionKey(1)}, {'Q', functionKey(2)},
    {'R', functionKey(3)}, {'S', functionKey(4)}, {'M', kKeyEnter},
};

// CSI [ letter: the Linux console's F1-F5.
constexpr FinalKey kLinuxConsoleKeys[] = {
    {'A', functionKey(1)}, {'B', functionKey(2)}, {'C', functionKey(3)},
    {'D', functionKey(4)}, {'E', functionKey(5)},
};

// Control characters whose PC key the shared character table does not
// know: Ctrl-@ (Ctrl-2) has no character, Ctrl-\ ] ^ _ sit on those keys.
constexpr NumberedKey kControlKeys[] = {
    {0, keyWord(3, 0)},    {28, keyWord(43, 28)}, {29, keyWord(27, 29)},
    {30, keyWord(7, 30)},  {31, keyWord(12, 31)},
};

template <typename Table>
std::optional<KeyWord> lookUp(const Table& table, int what) {
    for (const auto& entry : table) {
        if (static_cast<int>(entry.number) == what) return entry.key;
    }
    return std::nullopt;
}

template <typename Table>
std::optional<KeyWord> lookUpFinal(const Table& table, uint8_t final) {
    for (const auto& entry : table) {
        if (entry.final == final) return entry.key;
    }
    return std::nullopt;
}

// One decoding step: `length` bytes taken (0 means the bytes so far are an
// unfinished sequence), perhaps producing an event.
struct Step {
    size_t length = 0;
    std::optional<InputEvent> event;
};

constexpr Step incomplete() { return {}; }
Step dropped(size_t length) { return {length, std::nullopt}; }
Step key(size_t length, KeyWord word) { return {length, InputEvent::keyEvent(word)}; }
Step keyIfKnown(size_t length, std::optional<KeyWord> word) {
    return word ? key(length, *word) : dropped(length);
}

bool isParameterByte(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool isIntermediateByte(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool isFinalByte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// The xterm button code (SGR or X10) as a driver event. Bit 64 is the
// wheel, bit 32 motion, the low two bits the button (3: released, X10).
std::optional<InputEvent> mouseFromButtonCode(int code, int column, int row, bool released) {
    if (column < 1 || row < 1) return std::nullopt;
    MouseEvent event;
    event.column = column;
    event.row = row;
    constexpr int kDriverButton[] = {0, 2, 1};  // xterm: left, middle, right
    const int low = code & 3;
    if (code & 64) {
        event.action = MouseAction::kWheel;
    } else if (code & 128) {
        event.action = MouseAction::kMove;  // buttons 8-11: only the position is of use
    } else if (code & 32) {
        event.action = MouseAction::kMove;
        if (low != 3) event.button = kDriverButton[low];
    } else if (low == 3) {
        event.action = MouseAction::kRelease;
    } else {
        event.action = released ? MouseAction::kRelease : MouseAction::kPress;
        event.button = kDriverButton[low];
    }
    return InputEvent::mouseEvent(event);
}

// The fields of an SGR mouse report, "b;x;y" (after the '<'); false when
// the parameters are not three plain numbers.
bool parseSgrFields(std::span<const uint8_t> parameters, int (&values)[3]) {
    int count = 0;
    bool haveDigit = false;
    values[0] = values[1] = values[2] = 0;
    for (const uint8_t b : parameters) {
        if (b >= '0' && b <= '9') {
            if (values[count] < 100000) values[count] = values[count] * 10 + (b - '0');
            haveDigit = true;
        } else if (b == ';' && haveDigit && count < 2) {
            ++count;
            haveDigit = false;
        } else {
            return false;
        }
    }
    return count == 2 && haveDigit;
}

// CSI M b x y, each byte 32 above its value (X10 and xterm's normal mode).
Step decodeX10Mouse(std::span<const uint8_t> bytes) {
    if (bytes.size() < 6) return incomplete();
    Step step = dropped(6);
    step.event = mouseFromButtonCode(bytes[3] - 32, bytes[4] - 32, bytes[5] - 32, false);
    return step;
}

// ESC [ ..., from byte 2 on.
Step decodeCsi(std::span<const uint8_t> bytes) {
    if (bytes.size() < 3) return incomplete();
    if (bytes[2] == 'M') return decodeX10Mouse(bytes);
    if (bytes[2] == '[') {
        if (bytes.size() < 4) return incomplete();
        return keyIfKnown(4, lookUpFinal(kLinuxConsoleKeys, bytes[3]));
    }
    size_t end = 2;  // the final byte
    for (;; ++end) {
        if (end >= bytes.size()) return incomplete();
        if (end >= kMaxSequence_bytes) return dropped(end);
        const uint8_t b = bytes[end];
        if (isFinalByte(b)) break;
        // A byte that cannot be inside a sequence breaks it off; it is
        // decoded on its own.
        if (!isParameterByte(b) && !isIntermediateByte(b)) return dropped(end);
    }
    const size_t length = end + 1;
    const uint8_t final = bytes[end];
    const std::span<const uint8_t> parameters = bytes.subspan(2, end - 2);

    const uint8_t marker = parameters.empty() ? 0 : parameters[0];
    if (marker == '<') {
        int fields[3];
        if ((final != 'M' && final != 'm') || !parseSgrFields(parameters.subspan(1), fields)) {
            return dropped(length);
        }
        Step step = dropped(length);
        step.event = mouseFromButtonCode(fields[0], fields[1], fields[2], final == 'm');
        return step;
    }
    // Other private markers (= > ?) begin replies and reports, never keys.
    if (marker >= 0x3D && marker <= 0x3F) return dropped(length);
    if (final == '~') {
        // Only the first number names the key; a modifier after ';' does
        // not change what the launcher sees.
        int number = 0;
        for (const uint8_t b : parameters) {
            if (b < '0' || b > '9') break;
            if (number < 10000) number = number * 10 + (b - '0');
        }
        return keyIfKnown(length, lookUp(kTildeKeys, number));
    }
    return keyIfKnown(length, lookUpFinal(kCsiFinalKeys, final));
}

// ESC O [digits] final, from byte 2 on (old xterms put a modifier digit
// before the final).
Step decodeSs3(std::span<const uint8_t> bytes) {
    for (size_t i = 2; i < bytes.size(); ++i) {
        if (i >= 4) return dropped(i);
        const uint8_t b = bytes[i];
        if (b >= '0' && b <= '9') continue;
        if (isFinalByte(b)) return keyIfKnown(i + 1, lookUpFinal(kSs3Keys, b));
        return dropped(i);
    }
    return incomplete();
}

Step decodeEscape(std::span<const uint8_t> bytes) {
    if (bytes.size() < 2) return incomplete();
    if (bytes[1] == '[') return decodeCsi(bytes);
    if (bytes[1] == 'O') return decodeSs3(bytes);
    // Terminals send Alt with a letter or digit as Esc and that character in
    // one go; the PC gives such a key no character, only its scan code (Alt-1
    // to Alt-0 have 120 to 129 of their own). Taking it as Esc would end the
    // menu at a slip of the Alt key.
    const uint8_t next = bytes[1];
    if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')) {
        return key(2, keyWord(pcScanCode(next), 0));
    }
    if (next >= '1' && next <= '9') return key(2, keyWord(120 + (next - '1'), 0));
    if (next == '0') return key(2, keyWord(129, 0));
    // Esc followed by anything else: the Esc key, and the next byte is a key
    // of its own (the Esc was typed just before it).
    return key(1, kKeyEsc);
}

// A UTF-8 character: its code page 437 byte with no scan code, as the PC
// delivers a character typed with Alt and the keypad.
Step decodeUtf8(std::span<const uint8_t> bytes) {
    const uint8_t lead = bytes[0];
    size_t length;
    char32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return dropped(1);
    }
    for (size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return incomplete();
        if ((bytes[i] & 0xC0) != 0x80) return dropped(1);
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF) return dropped(length);
    const int cp437 = unicodeToCp437(value);
    return cp437 < 0 ? dropped(length) : key(length, keyWord(0, cp437));
}

Step decodeOne(std::span<const uint8_t> bytes, bool flush) {
    const uint8_t b = bytes[0];
    Step step;
    if (b == kCharEsc) {
        step = decodeEscape(bytes);
        if (step.length == 0 && flush) step = key(1, kKeyEsc);
    } else if (b >= 0x80) {
        step = decodeUtf8(bytes);
        if (step.length == 0 && flush) step = dropped(1);
    } else if (auto control = lookUp(kControlKeys, b)) {
        step = key(1, *control);
    } else {
        // Printable ASCII, Enter (13), Tab (9), Backspace (8 or 127) and the
        // Ctrl letters, with the US PC keyboard's scan codes.
        step = key(1, keyWordForCharacter(b));
    }
    return step;
}

}  // namespace

DecodedInput decodeTerminalInput(std::span<const uint8_t> bytes, bool flush) {
    DecodedInput out;
    size_t position = 0;
    while (position < bytes.size()) {
        const Step step = decodeOne(bytes.subspan(position), flush);
        if (step.length == 0) break;
        if (step.event) out.events.push_back(*step.event);
        position += step.length;
    }
    out.consumed_bytes = position;
    return out;
}

DecodedInput decodeTerminalInput(std::string_view bytes, bool flush) {
    return decodeTerminalInput(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        flush);
}

}  // namespace qlb
