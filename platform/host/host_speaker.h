// The speaker on this host, chosen once at start-up: the Linux console's PC
// speaker when the terminal is a virtual console, else the sound card
// through ALSA, else the terminal bell. QLB_SPEAKER_WAV=FILE records every
// sweep into FILE instead. A backend that is not available is passed over
// without a word: nothing is written on the terminal.
#pragma once

#include <memory>
#include <string>

#include "platform/pc/devices.h"
#include "platform/host/speaker_timer.h"

namespace qlb {

class HostSpeaker : public Speaker {
public:
    // "pc-speaker", "alsa", "bell" or "wav".
    virtual const char* name() const = 0;
};

struct HostSpeakerOptions {
    std::string wavPath;               // empty: play, do not record
    std::string alsaDevice = "default";
    SpeakerTimer* timer = nullptr;     // null: the monotonic clock
};

// Borrows `display` (for the bell) and `ttyFd` (the terminal, for the PC
// speaker; -1 when there is none); both must outlive the speaker. Never
// fails: the bell is always there.
std::unique_ptr<HostSpeaker> openHostSpeaker(Display& display, int ttyFd,
                                             const HostSpeakerOptions& options);
// The same with QLB_SPEAKER_WAV from the environment.
std::unique_ptr<HostSpeaker> openHostSpeaker(Display& display, int ttyFd);

}  // namespace qlb
