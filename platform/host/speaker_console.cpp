#include "platform/host/speaker_console.h"

#include <linux/kd.h>
#include <sys/ioctl.h>

namespace qlb {

int pcSpeakerDivisor(int frequency_hz) {
    if (frequency_hz <= 0) return 0;
    const int divisor = kPitClockHz / frequency_hz;
    return divisor <= 0xFFFF ? divisor : 0;
}

bool isVirtualConsole(int fd) {
    if (fd < 0) return false;
    int mode = 0;
    return ioctl(fd, KDGETMODE, &mode) == 0;
}

int ConsoleSpeaker::kioctlSound(int fd, int divisor) {
    return ioctl(fd, KIOCSOUND, static_cast<unsigned long>(divisor));
}

std::unique_ptr<ConsoleSpeaker> ConsoleSpeaker::open(int fd, SpeakerTimer& timer, ToneSwitch toneSwitch) {
    if (!isVirtualConsole(fd)) return nullptr;
    // Stopping a tone that does not sound asks the kernel for permission
    // without making a sound.
    if (toneSwitch(fd, 0) != 0) return nullptr;
    return std::make_unique<ConsoleSpeaker>(fd, timer, std::move(toneSwitch));
}

ConsoleSpeaker::ConsoleSpeaker(int fd, SpeakerTimer& timer, ToneSwitch toneSwitch)
    : fd_(fd), timer_(timer), toneSwitch_(std::move(toneSwitch)) {}

ConsoleSpeaker::~ConsoleSpeaker() { toneSwitch_(fd_, 0); }

void ConsoleSpeaker::playSweep(std::span<const ToneStep> steps) {
    int64_t deadline_ns = timer_.nowNs();
    for (const ToneStep& step : steps) {
        if (step.duration_ms <= 0) continue;
        const int divisor = pcSpeakerDivisor(step.frequency_hz);
        if (divisor > 0) toneSwitch_(fd_, divisor);
        // Deadlines count from the start of the sweep, so a late wake-up
        // shortens the next tone instead of lengthening the sweep.
        deadline_ns += step.duration_ms * kNsPerMs;
        timer_.sleepUntilNs(deadline_ns);
        toneSwitch_(fd_, 0);
    }
}

}  // namespace qlb
