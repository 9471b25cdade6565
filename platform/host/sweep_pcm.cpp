#include "platform/host/sweep_pcm.h"

#include "platform/host/speaker_timer.h"

namespace qlb {

std::vector<int16_t> renderSweepPcm(std::span<const ToneStep> steps, int sample_rate_hz) {
    std::vector<int16_t> samples;
    if (sample_rate_hz <= 0) return samples;
    const int64_t rate = sample_rate_hz;
    samples.reserve(static_cast<size_t>(sweepDurationMs(steps) * rate / 1000));

    // The phase in cycles is phase / rate, kept as an integer so that it
    // cannot drift; the wave is high in the first half of each cycle.
    int64_t phase = 0;
    int64_t elapsed_ms = 0;
    for (const ToneStep& step : steps) {
        if (step.duration_ms <= 0) continue;
        elapsed_ms += step.duration_ms;
        const int64_t end = elapsed_ms * rate / 1000;
        const int64_t frequency_hz = step.frequency_hz > 0 ? step.frequency_hz : 0;
        while (static_cast<int64_t>(samples.size()) < end) {
            if (frequency_hz == 0) {
                samples.push_back(0);
                continue;
            }
            samples.push_back(2 * phase < rate ? kSweepAmplitude : static_cast<int16_t>(-kSweepAmplitude));
            phase = (phase + frequency_hz) % rate;
        }
    }
    return samples;
}

}  // namespace qlb
