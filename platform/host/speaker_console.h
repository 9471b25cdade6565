// The PC speaker of the Linux console. The kernel programs channel 2 of the
// timer and the gate of port 61h for us: KIOCSOUND with a divisor of the
// 1193181 Hz timer clock starts a tone, KIOCSOUND 0 stops it.
#pragma once

#include <functional>
#include <memory>

#include "platform/host/host_speaker.h"

namespace qlb {

inline constexpr int kPitClockHz = 1193181;

// The timer divisor for a tone of frequency_hz, as the BIOS-era programs
// computed it (integer division); 0, meaning silence, for a frequency that
// the 16-bit counter cannot hold (below 19 Hz, at most 0 Hz, above the clock).
int pcSpeakerDivisor(int frequency_hz);

// True when fd is a Linux virtual console (KDGETMODE answers only there).
bool isVirtualConsole(int fd);

class ConsoleSpeaker : public HostSpeaker {
public:
    // Sets the tone: divisor > 0 sounds, 0 stops. Returns 0 or -1 like ioctl.
    using ToneSwitch = std::function<int(int fd, int divisor)>;
    static int kioctlSound(int fd, int divisor);

    // Borrows fd. Null when fd is no virtual console or the kernel refuses
    // us its speaker (KIOCSOUND needs the console to be our controlling
    // terminal, or CAP_SYS_TTY_CONFIG).
    static std::unique_ptr<ConsoleSpeaker> open(int fd, SpeakerTimer& timer,
                                                ToneSwitch toneSwitch = kioctlSound);

    void playSweep(std::span<const ToneStep> steps) override;
    const char* name() const override { return "pc-speaker"; }

    ConsoleSpeaker(int fd, SpeakerTimer& timer, ToneSwitch toneSwitch);
    ~ConsoleSpeaker() override;
    ConsoleSpeaker(const ConsoleSpeaker&) = delete;
    ConsoleSpeaker& operator=(const ConsoleSpeaker&) = delete;

private:
    int fd_;
    SpeakerTimer& timer_;
    ToneSwitch toneSwitch_;
};

}  // namespace qlb
