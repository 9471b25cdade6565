#include "platform/host/host_speaker.h"

#include <cstdlib>

#include "platform/host/speaker_alsa.h"
#include "platform/host/speaker_bell.h"
#include "platform/host/speaker_console.h"
#include "platform/host/speaker_wav.h"

namespace qlb {

std::unique_ptr<HostSpeaker> openHostSpeaker(Display& display, int ttyFd, const HostSpeakerOptions& options) {
    SpeakerTimer& timer = options.timer ? *options.timer : monotonicTimer();
    if (!options.wavPath.empty()) {
        if (auto wav = WavSpeaker::create(options.wavPath, timer)) return wav;
    }
    if (auto console = ConsoleSpeaker::open(ttyFd, timer)) return console;
    if (auto alsa = AlsaSpeaker::open(options.alsaDevice, timer)) return alsa;
    return std::make_unique<BellSpeaker>(display, timer);
}

std::unique_ptr<HostSpeaker> openHostSpeaker(Display& display, int ttyFd) {
    HostSpeakerOptions options;
    if (const char* wav = std::getenv("QLB_SPEAKER_WAV")) options.wavPath = wav;
    return openHostSpeaker(display, ttyFd, options);
}

}  // namespace qlb
