// The measured time behind every speaker: the sweep's milliseconds are waited
// for on the monotonic clock, against absolute deadlines, so that 150 waits
// of 1 ms add up to 150 ms and not to 150 times a late wake-up.
#pragma once

#include <cstdint>
#include <span>

#include "platform/pc/devices.h"

namespace qlb {

class SpeakerTimer {
public:
    virtual ~SpeakerTimer() = default;
    virtual int64_t nowNs() = 0;
    // Returns once the clock has reached deadline_ns (at once if it has).
    virtual void sleepUntilNs(int64_t deadline_ns) = 0;
};

// CLOCK_MONOTONIC, slept on with clock_nanosleep(TIMER_ABSTIME).
SpeakerTimer& monotonicTimer();

inline constexpr int64_t kNsPerMs = 1'000'000;

// How long the steps last together; a negative duration counts as none.
int64_t sweepDurationMs(std::span<const ToneStep> steps);

}  // namespace qlb
