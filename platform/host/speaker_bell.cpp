#include "platform/host/speaker_bell.h"

namespace qlb {

void BellSpeaker::playSweep(std::span<const ToneStep> steps) {
    const int64_t duration_ms = sweepDurationMs(steps);
    if (duration_ms == 0) return;
    const int64_t start_ns = timer_.nowNs();
    display_.ringBell();
    timer_.sleepUntilNs(start_ns + duration_ms * kNsPerMs);
}

}  // namespace qlb
