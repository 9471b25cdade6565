// QLB_SPEAKER_WAV=FILE: every sweep's samples are appended to FILE, a WAV
// file (16-bit mono PCM) whose header is brought up to date after each
// sweep, so that the file can be read at any moment. The sweep's time still
// passes: the recorder stands in for the speaker, and the program must keep
// the timing it has with one (keys typed during a beep, for instance).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/descriptors.h"
#include "platform/host/host_speaker.h"

namespace qlb {

inline constexpr int kWavHeaderBytes = 44;

class WavSpeaker : public HostSpeaker {
public:
    // Creates (or empties) the file and writes a header for no samples.
    // Null when the file cannot be created.
    static std::unique_ptr<WavSpeaker> create(const std::string& path, SpeakerTimer& timer);

    void playSweep(std::span<const ToneStep> steps) override;
    const char* name() const override { return "wav"; }

    WavSpeaker(UniqueFd fd, SpeakerTimer& timer) : fd_(std::move(fd)), timer_(timer) {}

private:
    bool writeHeader();
    bool appendSamples(const std::vector<int16_t>& samples);

    UniqueFd fd_;
    SpeakerTimer& timer_;
    uint32_t dataBytes_ = 0;
};

}  // namespace qlb
