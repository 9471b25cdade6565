// The last resort: the terminal bell, once per sweep. The sweep's time still
// passes, so that the program keeps the rhythm it has with a speaker.
#pragma once

#include "platform/host/host_speaker.h"

namespace qlb {

class BellSpeaker : public HostSpeaker {
public:
    // Borrows the display, which rings the bell, and the timer.
    BellSpeaker(Display& display, SpeakerTimer& timer) : display_(display), timer_(timer) {}

    void playSweep(std::span<const ToneStep> steps) override;
    const char* name() const override { return "bell"; }

private:
    Display& display_;
    SpeakerTimer& timer_;
};

}  // namespace qlb
