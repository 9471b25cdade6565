// The sound card through ALSA (PipeWire and PulseAudio serve ALSA's
// "default" device as well): the sweep rendered as the speaker's square
// wave and played as one buffer.
#pragma once

#include <memory>
#include <string>

#include "platform/host/host_speaker.h"

typedef struct _snd_pcm snd_pcm_t;

namespace qlb {

// ALSA reports its failures on stderr, which is the terminal the launcher
// draws on. Sends them nowhere instead, for the whole process: the launcher
// uses ALSA only to try for a speaker.
void silenceAlsaErrors();

class AlsaSpeaker : public HostSpeaker {
public:
    // Opens the device once, for the whole run, so that no beep pays for
    // opening it (with a sound server, a connection). Null, quietly, when the
    // device does not exist, is busy or refuses 16-bit mono at 48 kHz.
    static std::unique_ptr<AlsaSpeaker> open(const std::string& device, SpeakerTimer& timer);

    void playSweep(std::span<const ToneStep> steps) override;
    const char* name() const override { return "alsa"; }

    AlsaSpeaker(snd_pcm_t* pcm, SpeakerTimer& timer) : pcm_(pcm), timer_(timer) {}  // takes pcm
    ~AlsaSpeaker() override;
    AlsaSpeaker(const AlsaSpeaker&) = delete;
    AlsaSpeaker& operator=(const AlsaSpeaker&) = delete;

private:
    snd_pcm_t* pcm_;
    SpeakerTimer& timer_;
};

}  // namespace qlb
