#include "platform/doubles/recording_speaker.h"

namespace qlb {

void RecordingSpeaker::playSweep(std::span<const ToneStep> steps) {
    for (const ToneStep& step : steps) {
        const int64_t start_ms = clock_.now_ms;
        if (step.duration_ms > 0) clock_.advance(step.duration_ms);
        tones.push_back({step.frequency_hz, start_ms, clock_.now_ms});
    }
    sweepEnds_ms.push_back(clock_.now_ms);
}

}  // namespace qlb
