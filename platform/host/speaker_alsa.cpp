#include "platform/host/speaker_alsa.h"

#if QLB_HAVE_ALSA

#include <alsa/asoundlib.h>

#include <cerrno>
#include <vector>

#include "platform/host/sweep_pcm.h"

namespace qlb {

namespace {

// The device's buffer: short, so that the last sample leaves the buffer
// soon after the sweep's 150 ms (drain waits for that).
constexpr unsigned kLatency_us = 50'000;

void discardAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void silenceAlsaErrors() { snd_lib_error_set_handler(discardAlsaError); }

std::unique_ptr<AlsaSpeaker> AlsaSpeaker::open(const std::string& device, SpeakerTimer& timer) {
    silenceAlsaErrors();
    snd_pcm_t* pcm = nullptr;
    // Without NONBLOCK, opening a hardware device that another program holds
    // would wait for it: the launcher would hang at start-up.
    if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
    if (snd_pcm_nonblock(pcm, 0) < 0 ||
        snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kSweepSampleRateHz,
                           1, kLatency_us) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<AlsaSpeaker>(pcm, timer);
}

AlsaSpeaker::~AlsaSpeaker() { snd_pcm_close(pcm_); }

void AlsaSpeaker::playSweep(std::span<const ToneStep> steps) {
    const int64_t duration_ms = sweepDurationMs(steps);
    if (duration_ms == 0) return;
    const int64_t start_ns = timer_.nowNs();
    const std::vector<int16_t> samples = renderSweepPcm(steps);

    // The stream is idle between sweeps (drained); prepare it for the next.
    snd_pcm_prepare(pcm_);
    size_t written = 0;
    while (written < samples.size()) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples.data() + written, samples.size() - written);
        if (n == -EAGAIN) continue;
        if (n < 0) n = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
        if (n < 0) break;  // the device is gone: the time still passes below
        written += static_cast<size_t>(n);
    }
    snd_pcm_drain(pcm_);
    // A device that takes samples faster than it could play them (the null
    // device, a failing card) must not shorten the beep.
    timer_.sleepUntilNs(start_ns + duration_ms * kNsPerMs);
}

}  // namespace qlb

#else  // built without ALSA: there is no sound card to try

namespace qlb {

void silenceAlsaErrors() {}

std::unique_ptr<AlsaSpeaker> AlsaSpeaker::open(const std::string&, SpeakerTimer&) { return nullptr; }

AlsaSpeaker::~AlsaSpeaker() = default;

// Never called: open() gives no speaker.
void AlsaSpeaker::playSweep(std::span<const ToneStep>) { (void)pcm_, (void)timer_; }

}  // namespace qlb

#endif
