// What the speaker tests share: a timer that only pretends to sleep, the
// WAV file read back, and stderr caught in a file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host/speaker_timer.h"

namespace qlb::test {

// Each sleep jumps to its deadline, plus late_ns, the way a real wake-up is
// late; the deadlines asked for are kept.
class FakeSpeakerTimer : public SpeakerTimer {
public:
    explicit FakeSpeakerTimer(int64_t start_ns = 1'000'000'000, int64_t late_ns = 0)
        : now_ns(start_ns), late_ns_(late_ns) {}
    int64_t nowNs() override { return now_ns; }
    void sleepUntilNs(int64_t deadline_ns) override {
        deadlines_ns.push_back(deadline_ns);
        if (deadline_ns > now_ns) now_ns = deadline_ns + late_ns_;
    }
    int64_t now_ns;
    std::vector<int64_t> deadlines_ns;

private:
    int64_t late_ns_;
};

struct WavContents {
    std::string riff, wave, fmt, data;  // the four tags
    uint32_t riffBytes = 0, fmtBytes = 0, dataBytes = 0;
    uint16_t format = 0, channels = 0, bytesPerFrame = 0, bitsPerSample = 0;
    uint32_t sampleRate_hz = 0, bytesPerSecond = 0;
    size_t fileBytes = 0;
    std::vector<int16_t> samples;  // everything after the header
};

inline WavContents readWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WavContents w;
    w.fileBytes = bytes.size();
    if (bytes.size() < 44) return w;
    auto u8 = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])); };
    auto le16 = [&](size_t at) { return static_cast<uint16_t>(u8(at) | u8(at + 1) << 8); };
    auto le32 = [&](size_t at) { return le16(at) | static_cast<uint32_t>(le16(at + 2)) << 16; };
    w.riff = bytes.substr(0, 4);
    w.riffBytes = le32(4);
    w.wave = bytes.substr(8, 4);
    w.fmt = bytes.substr(12, 4);
    w.fmtBytes = le32(16);
    w.format = le16(20);
    w.channels = le16(22);
    w.sampleRate_hz = le32(24);
    w.bytesPerSecond = le32(28);
    w.bytesPerFrame = le16(32);
    w.bitsPerSample = le16(34);
    w.data = bytes.substr(36, 4);
    w.dataBytes = le32(40);
    for (size_t at = 44; at + 1 < bytes.size(); at += 2) w.samples.push_back(static_cast<int16_t>(le16(at)));
    return w;
}

// While alive, whatever is written on fd 2 goes to a file instead.
class CapturedStderr {
public:
    explicit CapturedStderr(const std::string& path) : path_(path) {
        std::fflush(stderr);
        saved_ = dup(2);
        FILE* f = std::fopen(path.c_str(), "w");
        dup2(fileno(f), 2);
        std::fclose(f);
    }
    ~CapturedStderr() { restore(); }
    // Ends the capture and returns what was written.
    std::string text() {
        restore();
        std::ifstream in(path_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

}  // namespace qlb::test
