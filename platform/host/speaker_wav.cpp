#include "platform/host/speaker_wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/host/sweep_pcm.h"

namespace qlb {

namespace {

// The RIFF sizes are 32-bit: the data may grow to this before a sweep is
// no longer recorded.
constexpr uint64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - (kWavHeaderBytes - 8);

void putLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void putLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::unique_ptr<WavSpeaker> WavSpeaker::create(const std::string& path, SpeakerTimer& timer) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return nullptr;
    auto speaker = std::make_unique<WavSpeaker>(std::move(fd), timer);
    if (!speaker->writeHeader()) return nullptr;
    return speaker;
}

bool WavSpeaker::writeHeader() {
    uint8_t header[kWavHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    putLe32(header + 4, dataBytes_ + (kWavHeaderBytes - 8));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    putLe32(header + 16, 16);  // the size of a PCM format chunk
    putLe16(header + 20, 1);   // PCM
    putLe16(header + 22, 1);   // mono
    putLe32(header + 24, kSweepSampleRateHz);
    putLe32(header + 28, kSweepSampleRateHz * 2);  // bytes per second
    putLe16(header + 32, 2);                       // bytes per frame
    putLe16(header + 34, 16);                      // bits per sample
    std::memcpy(header + 36, "data", 4);
    putLe32(header + 40, dataBytes_);
    return writeAllAt(fd_.get(), 0, header) == DosError::none;
}

bool WavSpeaker::appendSamples(const std::vector<int16_t>& samples) {
    const uint64_t bytes = uint64_t{samples.size()} * 2;
    if (dataBytes_ + bytes > kMaxDataBytes) return false;
    std::vector<uint8_t> data(static_cast<size_t>(bytes));
    for (size_t i = 0; i < samples.size(); ++i) putLe16(&data[2 * i], static_cast<uint16_t>(samples[i]));
    const off_t end = kWavHeaderBytes + off_t{dataBytes_};
    if (writeAllAt(fd_.get(), static_cast<uint64_t>(end), data) != DosError::none) {
        // Half a sweep would leave bytes that the header does not count; if
        // even this fails, the header still describes the sweeps before.
        [[maybe_unused]] const int ignored = ftruncate(fd_.get(), end);
        return false;
    }
    dataBytes_ += static_cast<uint32_t>(bytes);
    return writeHeader();
}

void WavSpeaker::playSweep(std::span<const ToneStep> steps) {
    const int64_t duration_ms = sweepDurationMs(steps);
    if (duration_ms == 0) return;
    const int64_t start_ns = timer_.nowNs();
    // A full disk loses the recording, not the beep's time.
    appendSamples(renderSweepPcm(steps));
    timer_.sleepUntilNs(start_ns + duration_ms * kNsPerMs);
}

}  // namespace qlb
