// The sweep as the sound card plays it: the PC speaker's square wave,
// sampled. The timer chip's output is a square wave whatever the divisor, so
// each step is a square wave at its frequency for its duration.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/pc/devices.h"

namespace qlb {

inline constexpr int kSweepSampleRateHz = 48000;
// A quarter of full scale: a full-scale square wave is painfully loud.
inline constexpr int16_t kSweepAmplitude = 8192;

// 16-bit mono samples of the steps played one after another. The phase runs
// on across the steps, so that 150 tones of 1 ms sound like one rising tone
// and not like 150 clicks. A step of 0 Hz or less is silence; a step of
// negative duration has no samples. Each step ends at the sample nearest to
// its end in milliseconds, so the whole lasts exactly the sum of the steps.
std::vector<int16_t> renderSweepPcm(std::span<const ToneStep> steps,
                                    int sample_rate_hz = kSweepSampleRateHz);

}  // namespace qlb
