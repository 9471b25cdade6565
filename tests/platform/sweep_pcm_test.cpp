// The sweep's samples, measured the way one would measure a recording: from
// the WAV file the recorder writes, by the wave's zero crossings.
#include "platform/host/sweep_pcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/host/speaker_wav.h"
#include "platform/pc/speaker_sweep.h"
#include "speaker_test_support.h"
#include "support/test_support.h"

namespace qlb {
namespace {

constexpr int kSamplesPerMs = kSweepSampleRateHz / 1000;

// Indices n at which the wave changes sign from sample n-1 to sample n.
std::vector<size_t> zeroCrossings(const std::vector<int16_t>& samples) {
    std::vector<size_t> crossings;
    for (size_t n = 1; n < samples.size(); ++n) {
        if ((samples[n - 1] < 0) != (samples[n] < 0)) crossings.push_back(n);
    }
    return crossings;
}

class RecordedSweep : public ::testing::Test {
protected:
    void SetUp() override {
        test::FakeSpeakerTimer timer;
        auto recorder = WavSpeaker::create(dir.file("beep.wav"), timer);
        ASSERT_NE(recorder, nullptr);
        recorder->playSweep(speakerSweep());
        recorder.reset();
        wav = test::readWav(dir.file("beep.wav"));
        crossings = zeroCrossings(wav.samples);
    }

    test::TempDir dir;
    test::WavContents wav;
    std::vector<size_t> crossings;
};

TEST_F(RecordedSweep, IsA150msSquareWaveOf16BitMonoAt48kHz) {
    EXPECT_EQ(wav.format, 1);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sampleRate_hz, 48000u);
    EXPECT_EQ(wav.bitsPerSample, 16);
    EXPECT_NEAR(static_cast<double>(wav.samples.size()), 150.0 * kSamplesPerMs, 3.0);
    for (size_t n = 0; n < wav.samples.size(); ++n) {
        ASSERT_EQ(std::abs(wav.samples[n]), kSweepAmplitude) << "sample " << n << " is not on the square";
    }
}

// A linear rise from 20 Hz by 40 Hz per ms has run through 0.02 t^2 cycles
// after t ms, so its j-th half cycle ends at t = 5 sqrt(j) ms. Where a tone
// is too low to cross zero within its millisecond, this still measures it:
// the first crossing comes only after 5 ms, because the first tone is 20 Hz
// and the phase runs on from step to step. A wave that restarted its phase
// at each step, or started elsewhere, would miss these instants.
TEST_F(RecordedSweep, CrossesZeroWhereARisingToneFrom20HzMust) {
    ASSERT_GT(crossings.size(), 800u);
    EXPECT_NEAR(static_cast<double>(crossings.size()), 2 * 0.02 * 150 * 150, 1.5);
    for (size_t j = 0; j < crossings.size(); ++j) {
        const double expected = 5.0 * std::sqrt(static_cast<double>(j + 1)) * kSamplesPerMs;
        ASSERT_NEAR(static_cast<double>(crossings[j]), expected, 2.0) << "crossing " << j + 1;
    }
    for (int n = 0; n < kSamplesPerMs; ++n) EXPECT_GT(wav.samples[n], 0) << "the first ms of 20 Hz";
}

// Each millisecond's frequency from the half periods that lie inside it,
// wherever a millisecond holds enough of them: the bounds allow for the
// span between the first and last crossing being off by one sample.
TEST_F(RecordedSweep, EachMillisecondSoundsAtItsStepsFrequency) {
    int measured = 0;
    double lastMeasured_hz = 0;
    for (int ms = 0; ms < 150; ++ms) {
        const size_t begin = static_cast<size_t>(ms) * kSamplesPerMs;
        const size_t end = begin + kSamplesPerMs;
        std::vector<size_t> inside;
        for (size_t c : crossings) {
            if (c > begin && c < end) inside.push_back(c);
        }
        if (inside.size() < 3) continue;
        const double halfPeriods = static_cast<double>(inside.size() - 1);
        const double span = static_cast<double>(inside.back() - inside.front());
        const double nominal_hz = 20.0 + 40.0 * ms;
        const double low_hz = halfPeriods * kSweepSampleRateHz / (2 * (span + 1));
        const double high_hz = halfPeriods * kSweepSampleRateHz / (2 * (span - 1));
        EXPECT_GE(nominal_hz, low_hz) << "ms " << ms;
        EXPECT_LE(nominal_hz, high_hz) << "ms " << ms;
        ++measured;
        if (ms == 149) lastMeasured_hz = halfPeriods * kSweepSampleRateHz / (2 * span);
    }
    EXPECT_GE(measured, 100);  // every ms from about 1500 Hz up
    EXPECT_NEAR(lastMeasured_hz, 5980.0, 5980.0 * 0.03);
}

TEST(SweepPcm, LastsTheSumOfItsStepsAtAnySampleRate) {
    struct Case {
        int rate_hz;
        size_t samples;
    };
    // 44.1 samples per ms: the steps end at the nearest sample of their end,
    // so 150 ms are 6615 samples, not 150 times 44.
    const Case cases[] = {{48000, 7200}, {44100, 6615}, {8000, 1200}, {11025, 1653}};
    for (const Case& c : cases) {
        EXPECT_EQ(renderSweepPcm(speakerSweep(), c.rate_hz).size(), c.samples) << c.rate_hz << " Hz";
    }
}

TEST(SweepPcm, SilentStepsAreSilenceAndKeepTheirTime) {
    const ToneStep steps[] = {{1000, 2}, {0, 1}, {-5, 1}, {1000, -3}, {1000, 1}};
    const std::vector<int16_t> pcm = renderSweepPcm(steps);
    ASSERT_EQ(pcm.size(), 5u * kSamplesPerMs);
    for (int n = 2 * kSamplesPerMs; n < 4 * kSamplesPerMs; ++n) ASSERT_EQ(pcm[n], 0) << n;
    // 1000 Hz at 48 kHz: 24 samples high, 24 low; the tone goes on where it
    // left off after the silence (it had run 96 samples: high again).
    EXPECT_EQ(pcm[0], kSweepAmplitude);
    EXPECT_EQ(pcm[24], -kSweepAmplitude);
    EXPECT_EQ(pcm[4 * kSamplesPerMs], kSweepAmplitude);
    EXPECT_EQ(pcm[4 * kSamplesPerMs + 24], -kSweepAmplitude);
    EXPECT_TRUE(renderSweepPcm({}).empty());
}

}  // namespace
}  // namespace qlb
