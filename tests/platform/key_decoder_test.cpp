/*
 * Feeds terminal bytes to decodeTerminalInput and compares the events and the number of consumed
 * bytes with tables. Without flush, an unfinished sequence at the end stays unconsumed for the
 * next read; with flush the wait is over and the bytes are decoded as they stand. One table holds
 * input that is finished either way, the other input whose tail depends on flush. Further tests
 * split a stream at each position, feed sequences that do not end and try two-byte inputs.
 */
#include "platform/host/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/pc/key_codes.h"
#include "support/test_support.h"

namespace qlb {
namespace {

// Keys such as the arrows have character 0, and characters that arrive as UTF-8 have scan code 0,
// so a comparison needs both halves.
InputEvent k(int scan, int character) { return InputEvent::keyEvent(keyWord(scan, character)); }
// The tables number the buttons 0 left, 1 right and 2 middle, whereas SGR reports send 1 for
// middle and 2 for right. Button -1 means that none is named. Columns and rows count from 1.
InputEvent m(MouseAction action, int button, int column, int row) {
    return InputEvent::mouseEvent({action, button, column, row});
}
constexpr auto kMove = MouseAction::kMove;
constexpr auto kPress = MouseAction::kPress;
constexpr auto kRelease = MouseAction::kRelease;
constexpr auto kWheel = MouseAction::kWheel;

// Turning events into text lets one string comparison cover their number, order and content, and a
// failure prints both lists in readable form.
std::string describe(const std::vector<InputEvent>& events) {
    std::string text;
    for (const InputEvent& e : events) {
        // The longest mouse text fits: four 32-bit numbers of up to 11 characters, 13 characters
        // around them and the terminator make 58.
        char buffer[64];
        if (e.kind == InputEvent::Kind::kKey) {
            snprintf(buffer, sizeof buffer, "key %04X ", e.key);
        } else {
            snprintf(buffer, sizeof buffer, "mouse %d b%d (%d,%d) ", static_cast<int>(e.mouse.action),
                     e.mouse.button, e.mouse.column, e.mouse.row);
        }
        text += buffer;
    }
    return text;
}

struct Case {
    const char* what;
    // Literals are split, as in "\x1b" "A", where the next character is a hex digit that the
    // escape would swallow. A zero byte needs std::string(1, '\0'), since conversion from a plain
    // literal stops at it.
    std::string bytes;
    std::vector<InputEvent> expected;
};

// Complete input: every byte is used up, with or without the flush.
const Case kCompleteCases[] = {
    {"Enter", "\r", {k(28, 13)}},
    {"Alt with a letter, as terminals send it", "\x1bq\x1b" "A", {k(16, 0), k(30, 0)}},
    {"Alt with a digit has the PC's own scan codes", "\x1b" "1\x1b" "9\x1b" "0", {k(120, 0), k(128, 0), k(129, 0)}},
    {"Esc followed by punctuation is Esc, then the key", "\x1b;", {k(1, 27), k(39, ';')}},
    {"Esc Esc is two Esc keys", std::string("\x1b\x1b[A"), {k(1, 27), k(72, 0)}},
    {"Backspace as ^H", "\x08", {k(14, 8)}},
    {"Backspace as DEL", "\x7f", {k(14, 8)}},
    {"Tab", "\t", {k(15, 9)}},
    {"Space", " ", {k(57, 32)}},
    {"Ctrl-A and Ctrl-Z", "\x01\x1a", {k(30, 1), k(44, 26)}},
    {"Ctrl-C is a key, not a signal", "\x03", {k(46, 3)}},
    {"Ctrl-backslash", "\x1c", {k(43, 28)}},
    {"Ctrl-@ has no character", std::string(1, '\0'), {k(3, 0)}},
    {"letters keep their PC scan codes", "qpazlmQ", {k(16, 'q'), k(25, 'p'), k(30, 'a'), k(44, 'z'),
                                                      k(38, 'l'), k(50, 'm'), k(16, 'Q')}},
    {"digits", "190", {k(2, '1'), k(10, '9'), k(11, '0')}},
    {"punctuation on the US keyboard", "-=[];'`\\,./", {k(12, '-'), k(13, '='), k(26, '['),
                                                        k(27, ']'), k(39, ';'), k(40, '\''),
                                                        k(41, '`'), k(43, '\\'), k(51, ','),
                                                        k(52, '.'), k(53, '/')}},
    {"shifted punctuation", "!@~?", {k(2, '!'), k(3, '@'), k(41, '~'), k(53, '?')}},
    {"CSI arrows", "\x1b[A\x1b[B\x1b[D\x1b[C", {k(72, 0), k(80, 0), k(75, 0), k(77, 0)}},
    {"SS3 arrows", "\x1bOA\x1bOB\x1bOD\x1bOC", {k(72, 0), k(80, 0), k(75, 0), k(77, 0)}},
    {"arrows with modifiers", "\x1b[1;5A\x1b[1;2D", {k(72, 0), k(75, 0)}},
    {"PgUp PgDn", "\x1b[5~\x1b[6~", {k(73, 0), k(81, 0)}},
    {"PgUp with Ctrl", "\x1b[5;5~", {k(73, 0)}},
    {"Insert Delete", "\x1b[2~\x1b[3~", {k(82, 0), k(83, 0)}},
    {"Home End, VT220", "\x1b[1~\x1b[4~", {k(71, 0), k(79, 0)}},
    {"Home End, rxvt", "\x1b[7~\x1b[8~", {k(71, 0), k(79, 0)}},
    {"Home End, xterm", "\x1b[H\x1b[F", {k(71, 0), k(79, 0)}},
    {"Home End, application mode", "\x1bOH\x1bOF", {k(71, 0), k(79, 0)}},
    {"F1-F4 as SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {k(59, 0), k(60, 0), k(61, 0), k(62, 0)}},
    {"F1 with Shift, CSI form", "\x1b[1;2P", {k(59, 0)}},
    {"F1 with a modifier digit, old xterm", "\x1bO2P", {k(59, 0)}},
    {"F1-F5 as CSI n~", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
     {k(59, 0), k(60, 0), k(61, 0), k(62, 0), k(63, 0)}},
    {"F6-F10 skip 16", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
     {k(64, 0), k(65, 0), k(66, 0), k(67, 0), k(68, 0)}},
    {"F1-F5 on the Linux console", "\x1b[[A\x1b[[E", {k(59, 0), k(63, 0)}},
    {"keypad Enter", "\x1bOM", {k(28, 13)}},
    {"Shift-Tab", "\x1b[Z", {k(15, 0)}},
    {"F11 and F12 are not BIOS function 0 keys", "\x1b[23~\x1b[24~x", {k(45, 'x')}},
    {"unknown CSI sequences produce nothing", "\x1b[200~\x1b[I\x1b[?1;2cA", {k(30, 'A')}},
    {"an interrupted CSI is dropped, the stray byte kept", "\x1b[1\x01", {k(30, 1)}},
    {"keys run together with text", "a\x1b[Ab", {k(30, 'a'), k(72, 0), k(48, 'b')}},
    // Mouse, SGR (1006).
    {"SGR left press and release", "\x1b[<0;26;9M\x1b[<0;26;9m",
     {m(kPress, 0, 26, 9), m(kRelease, 0, 26, 9)}},
    {"SGR right press", "\x1b[<2;1;1M", {m(kPress, 1, 1, 1)}},
    {"SGR middle press", "\x1b[<1;5;6M", {m(kPress, 2, 5, 6)}},
    {"SGR motion without button", "\x1b[<35;80;25M", {m(kMove, -1, 80, 25)}},
    {"SGR drag with left held", "\x1b[<32;10;3M", {m(kMove, 0, 10, 3)}},
    {"SGR press with Ctrl held", "\x1b[<16;4;4M", {m(kPress, 0, 4, 4)}},
    {"SGR wheel", "\x1b[<64;7;8M\x1b[<65;7;8M", {m(kWheel, -1, 7, 8), m(kWheel, -1, 7, 8)}},
    {"SGR beyond column 223", "\x1b[<0;300;40M", {m(kPress, 0, 300, 40)}},
    {"SGR with a zero position is ignored", "\x1b[<0;0;5Mz", {k(44, 'z')}},
    {"SGR with too many fields is dropped", "\x1b[<0;1;2;3Mz", {k(44, 'z')}},
    // Mouse, X10 / xterm normal mode: each byte is 32 above its value.
    {"X10 left press and release", "\x1b[M\x20\x3a\x29\x1b[M\x23\x3a\x29",
     {m(kPress, 0, 26, 9), m(kRelease, -1, 26, 9)}},
    {"X10 right press", "\x1b[M\x22\x21\x21", {m(kPress, 1, 1, 1)}},
    {"X10 motion", "\x1b[M\x43\x30\x22", {m(kMove, -1, 16, 2)}},
    // UTF-8: characters code page 437 has are typed with no scan code.
    {"UTF-8 e acute", "\xc3\xa9", {k(0, 0x82)}},
    {"UTF-8 box drawing", "\xe2\x95\x94", {k(0, 0xC9)}},
    {"UTF-8 no-break space", "\xc2\xa0", {k(0, 0xFF)}},
    {"UTF-8 without a CP437 glyph is dropped", "\xe2\x82\xac!", {k(2, '!')}},
    {"UTF-8 emoji is dropped", "\xf0\x9f\x98\x80x", {k(45, 'x')}},
    {"control-range glyphs do not become control keys", "\xe2\x86\x90", {}},
    {"overlong UTF-8 is dropped", "\xc0\x80\xe0\x80\xafq", {k(16, 'q')}},
    {"stray continuation bytes are dropped", "\x80\xbfq", {k(16, 'q')}},
};

class CompleteInput : public ::testing::TestWithParam<Case> {};

TEST_P(CompleteInput, DecodesEveryByte) {
    const Case& c = GetParam();
    // Finished input must give the same events with and without flush. Bytes that yield no event,
    // such as an unknown CSI sequence, still have to count as consumed, or they would come back
    // with the next read.
    for (bool flush : {false, true}) {
        const DecodedInput out = decodeTerminalInput(c.bytes, flush);
        EXPECT_EQ(describe(out.events), describe(c.expected)) << c.what << " flush=" << flush;
        EXPECT_EQ(out.consumed_bytes, c.bytes.size()) << c.what << " flush=" << flush;
    }
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Case. Without it, parameters are printed as a dump of their bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

// GoogleTest wants unique test names without spaces or punctuation, so two descriptions must not
// end up as the same name.
INSTANTIATE_TEST_SUITE_P(KeyDecoder, CompleteInput, ::testing::ValuesIn(kCompleteCases),
                         [](const auto& info) { return test::testName(info.param.what); });

// The flushed list starts at the first byte and so repeats beforeTail. For "x\x1b" the call
// without flush gives x and consumes 2 - 1 = 1 byte; the call with flush gives x and Esc and
// consumes both.
struct PartialCase {
    const char* what;
    std::string bytes;
    std::vector<InputEvent> beforeTail;  // decoded without the flush
    size_t tail_bytes;                   // left over for more bytes or the timeout
    std::vector<InputEvent> flushed;     // everything once the wait ran out
};

const PartialCase kPartialCases[] = {
    {"lone Esc waits, then is Esc", "\x1b", {}, 1, {k(1, 27)}},
    {"Esc after a key", "x\x1b", {k(45, 'x')}, 1, {k(45, 'x'), k(1, 27)}},
    {"ESC [ waits, then is Esc and [", "\x1b[", {}, 2, {k(1, 27), k(26, '[')}},
    {"ESC O waits, then is Esc and O", "\x1bO", {}, 2, {k(1, 27), k(24, 'O')}},
    {"half a PgUp", "\x1b[5", {}, 3, {k(1, 27), k(26, '['), k(6, '5')}},
    {"half an SGR report", "\x1b[<0;26", {}, 7,
     {k(1, 27), k(26, '['), k(51, '<'), k(11, '0'), k(39, ';'), k(3, '2'), k(7, '6')}},
    {"half an X10 report", "\x1b[M\x20", {}, 4, {k(1, 27), k(26, '['), k(50, 'M'), k(57, ' ')}},
    {"half a Linux console key", "\x1b[[", {}, 3, {k(1, 27), k(26, '['), k(26, '[')}},
    {"half a UTF-8 character is dropped", "a\xe2\x95", {k(30, 'a')}, 2, {k(30, 'a')}},
};

class PartialInput : public ::testing::TestWithParam<PartialCase> {};

TEST_P(PartialInput, WaitsForTheRestThenFlushes) {
    const PartialCase& c = GetParam();
    const DecodedInput waiting = decodeTerminalInput(c.bytes, false);
    EXPECT_EQ(describe(waiting.events), describe(c.beforeTail)) << c.what;
    EXPECT_EQ(waiting.consumed_bytes, c.bytes.size() - c.tail_bytes) << c.what;

    // This call gets all the bytes again, not just the tail. An unfinished escape sequence now
    // falls apart into plain keys, so half a PgUp gives Esc, [ and 5, while half a UTF-8 character
    // is consumed without an event.
    const DecodedInput flushed = decodeTerminalInput(c.bytes, true);
    EXPECT_EQ(describe(flushed.events), describe(c.flushed)) << c.what;
    EXPECT_EQ(flushed.consumed_bytes, c.bytes.size()) << c.what;
}

void PrintTo(const PartialCase& c, std::ostream* out) { *out << c.what; }

INSTANTIATE_TEST_SUITE_P(KeyDecoder, PartialInput, ::testing::ValuesIn(kPartialCases),
                         [](const auto& info) { return test::testName(info.param.what); });

// A sequence that arrives in pieces decodes as if it had come at once,
// whatever the split: the session keeps the tail and appends the next read.
TEST(KeyDecoder, SequenceSplitAtEveryByteDecodesTheSame) {
    // These 26 bytes mix SGR and X10 mouse reports, CSI, SS3 and UTF-8. The closing q is a
    // finished key, so nothing has to wait at the end even without flush.
    const std::string stream = "\x1b[<0;26;9M\x1b[5~\xc3\xa9\x1bOP\x1b[M\x22\x21\x21q";
    const std::string whole = describe(decodeTerminalInput(stream, false).events);
    for (size_t split = 1; split < stream.size(); ++split) {
        std::string pending = stream.substr(0, split);
        // The flush has to stay off: at split 1 the piece is a lone ESC, which a flush would turn
        // into an Esc key instead of keeping it for the rest of the mouse report.
        DecodedInput first = decodeTerminalInput(pending, false);
        // Consumed bytes must go before the rest is added, or their events would appear twice.
        // Split 11 leaves one ESC, which the rest completes to ESC [ 5 ~.
        pending.erase(0, first.consumed_bytes);
        pending += stream.substr(split);
        DecodedInput second = decodeTerminalInput(pending, false);
        std::vector<InputEvent> all = first.events;
        all.insert(all.end(), second.events.begin(), second.events.end());
        EXPECT_EQ(describe(all), whole) << "split at " << split;
        EXPECT_EQ(second.consumed_bytes, pending.size()) << "split at " << split;
    }
}

// Garbage without an end is not kept for ever: the unfinished tail never
// exceeds the longest sequence taken in.
TEST(KeyDecoder, EndlessSequenceIsBounded) {
    for (const char* start : {"\x1b[", "\x1b[<", "\x1bO"}) {
        std::string bytes = start;
        // Digits do not end any of these sequences, so the input is 102 or 103 bytes long without
        // a final byte.
        bytes += std::string(100, '1');
        const DecodedInput out = decodeTerminalInput(bytes, false);
        // The sizes are unsigned, so a consumed count beyond the input would wrap to a huge number
        // and fail here too.
        EXPECT_LE(bytes.size() - out.consumed_bytes, kMaxSequence_bytes) << start;
        EXPECT_GT(out.consumed_bytes, 0u) << start;
    }
}

// Every single byte and every pair of bytes decodes without reading past
// the end and, flushed, leaves nothing behind.
TEST(KeyDecoder, AnyShortInputIsConsumedWhenFlushed) {
    for (int a = 0; a < 256; ++a) {
        // After ESC the second byte decides the kind of sequence, so all 256 values are tried.
        // After other bytes, steps of 17 give 16 values from 0 to 255, which keeps the run at 4336
        // inputs.
        for (int b = 0; b < 256; b += (a == 0x1B ? 1 : 17)) {
            const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
            EXPECT_EQ(decodeTerminalInput(bytes, true).consumed_bytes, 2u) << a << " " << b;
        }
    }
}

}  // namespace
}  // namespace qlb
