// Speakers that play nothing: one that writes down every tone (its
// frequency, when it was started and when it was stopped, on a virtual clock
// that each tone advances by its duration), and one that only counts the
// sweeps.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pc/devices.h"
#include "platform/doubles/virtual_clock.h"

namespace qlb {

class RecordingSpeaker : public Speaker {
public:
    struct Tone {
        int frequency_hz;
        int64_t start_ms;
        int64_t stop_ms;
    };

    // Borrows the clock.
    explicit RecordingSpeaker(VirtualClock& clock) : clock_(clock) {}

    void playSweep(std::span<const ToneStep> steps) override;

    std::vector<Tone> tones;
    std::vector<int64_t> sweepEnds_ms;  // when each sweep returned
    int sweeps() const { return static_cast<int>(sweepEnds_ms.size()); }

private:
    VirtualClock& clock_;
};

// Counts the sweeps and remembers the tones of the last; no clock.
class CountingSpeaker : public Speaker {
public:
    void playSweep(std::span<const ToneStep> steps) override {
        ++sweeps;
        lastSweep.assign(steps.begin(), steps.end());
    }
    int sweeps = 0;
    std::vector<ToneStep> lastSweep;
};

}  // namespace qlb
