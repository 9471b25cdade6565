// Terminal bytes to BIOS key words and mouse reports. The decoder must not
// depend on how the bytes were split into reads: fed piece by piece, as the
// terminal session feeds it, it gives the events it gives for the whole.
// What it leaves unconsumed is never more than one sequence, a flush takes
// everything, and every mouse report keeps the driver inside its limits.
//
// Input: the bytes, then four bytes from the end that choose the pieces.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "platform/host/key_decoder.h"
#include "platform/pc/mouse_driver.h"

namespace {

using qlb::DecodedInput;
using qlb::InputEvent;

std::vector<InputEvent> decodeInPieces(const std::string& bytes, uint32_t seed) {
    std::vector<InputEvent> events;
    std::string pending;
    size_t at = 0;
    while (at < bytes.size()) {
        seed = seed * 1664525u + 1013904223u;
        const size_t piece = std::min<size_t>(1 + (seed >> 28), bytes.size() - at);
        pending.append(bytes, at, piece);
        at += piece;
        const DecodedInput decoded = qlb::decodeTerminalInput(pending, false);
        events.insert(events.end(), decoded.events.begin(), decoded.events.end());
        pending.erase(0, decoded.consumed_bytes);
        QLB_FUZZ_REQUIRE(pending.size() <= qlb::kMaxSequence_bytes, "the pending bytes stay bounded");
    }
    const DecodedInput last = qlb::decodeTerminalInput(pending, true);
    QLB_FUZZ_REQUIRE(last.consumed_bytes == pending.size(), "a flush takes every byte");
    events.insert(events.end(), last.events.begin(), last.events.end());
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const uint32_t seed = provider.ConsumeIntegral<uint32_t>();
    const std::string bytes = provider.ConsumeRemainingBytesAsString();

    const DecodedInput whole = qlb::decodeTerminalInput(bytes, false);
    QLB_FUZZ_REQUIRE(whole.consumed_bytes <= bytes.size(), "no more consumed than given");
    QLB_FUZZ_REQUIRE(bytes.size() - whole.consumed_bytes <= qlb::kMaxSequence_bytes,
                     "at most one unfinished sequence is left");
    const DecodedInput rest = qlb::decodeTerminalInput(std::string_view(bytes).substr(whole.consumed_bytes), true);
    std::vector<InputEvent> expected = whole.events;
    expected.insert(expected.end(), rest.events.begin(), rest.events.end());
    QLB_FUZZ_REQUIRE(decodeInPieces(bytes, seed) == expected, "the same events however the reads split the bytes");
    QLB_FUZZ_REQUIRE(qlb::decodeTerminalInput(bytes, true).consumed_bytes == bytes.size(),
                     "a flush takes every byte");

    qlb::MouseDriver mouse;
    mouse.installed = true;
    qlb::mouseDriverReset(mouse);
    for (const InputEvent& event : expected) {
        if (event.kind != InputEvent::Kind::kMouse) continue;
        const qlb::MouseEvent& m = event.mouse;
        QLB_FUZZ_REQUIRE(m.column >= 1 && m.row >= 1, "reports name cells from 1 on");
        QLB_FUZZ_REQUIRE(m.button >= -1 && m.button <= 2, "buttons are left, right, middle or none");
        if (m.action == qlb::MouseAction::kPress) {
            qlb::mouseDriverPressAtCell(mouse, m.button, m.column, m.row);
        } else {
            qlb::mouseDriverMoveToCell(mouse, m.column, m.row);
        }
        QLB_FUZZ_REQUIRE(mouse.x >= mouse.minX && mouse.x <= mouse.maxX && mouse.y >= mouse.minY &&
                             mouse.y <= mouse.maxY,
                         "the pointer stays inside the driver's limits");
    }
    return 0;
}
