#include "platform/pc/speaker_sweep.h"

#include <gtest/gtest.h>

#include "platform/doubles/recording_speaker.h"

namespace qlb {
namespace {

TEST(SpeakerSweep, RisesFrom20HzIn40HzStepsOf1msBelow6000Hz) {
    const std::vector<ToneStep> sweep = speakerSweep();
    ASSERT_EQ(sweep.size(), 150u);
    for (size_t k = 0; k < sweep.size(); ++k) {
        EXPECT_EQ(sweep[k].frequency_hz, 20 + 40 * static_cast<int>(k)) << "step " << k;
        EXPECT_EQ(sweep[k].duration_ms, 1) << "step " << k;
    }
    EXPECT_EQ(sweep.back().frequency_hz, 5980);  // the last below 6000
}

TEST(SpeakerSweep, PlaysAsATrainOfStoppedTonesOn150msOfClock) {
    VirtualClock clock;
    clock.now_ms = 1000;
    RecordingSpeaker speaker(clock);
    speaker.playSweep(speakerSweep());

    ASSERT_EQ(speaker.tones.size(), 150u);
    for (size_t k = 0; k < speaker.tones.size(); ++k) {
        const RecordingSpeaker::Tone& tone = speaker.tones[k];
        EXPECT_EQ(tone.frequency_hz, 20 + 40 * static_cast<int>(k));
        EXPECT_EQ(tone.start_ms, 1000 + static_cast<int64_t>(k)) << "tone " << k;
        EXPECT_EQ(tone.stop_ms, tone.start_ms + 1) << "tone " << k;
        // Each tone is stopped before the next one starts.
        if (k + 1 < speaker.tones.size()) {
            EXPECT_LE(tone.stop_ms, speaker.tones[k + 1].start_ms);
        }
    }
    EXPECT_EQ(clock.now_ms, 1150);
    EXPECT_EQ(speaker.sweepEnds_ms, std::vector<int64_t>{1150});
}

TEST(SpeakerSweep, EverySweepTakesItsOwn150ms) {
    VirtualClock clock;
    RecordingSpeaker speaker(clock);
    const std::vector<ToneStep> sweep = speakerSweep();
    speaker.playSweep(sweep);
    speaker.playSweep(sweep);
    EXPECT_EQ(speaker.sweeps(), 2);
    EXPECT_EQ(speaker.sweepEnds_ms, (std::vector<int64_t>{150, 300}));
    EXPECT_EQ(speaker.tones[150].frequency_hz, 20);  // the second starts low again
    EXPECT_EQ(speaker.tones[150].start_ms, 150);
}

}  // namespace
}  // namespace qlb
