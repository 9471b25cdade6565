/*
 * Plays the same speaker sweep through three outputs and checks what each does and when: the
 * console speaker through a logged tone switch, the terminal bell through a recording display, and
 * the WAV recorder through the file it writes. Time comes from a fake timer that notes the
 * deadlines it is asked to wait for, so timing is compared exactly and without real delays. The
 * sweep has 150 steps of one millisecond, and each output is expected to take those 150 ms.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/doubles/test_devices.h"
#include "platform/host/speaker_bell.h"
#include "platform/host/speaker_console.h"
#include "platform/host/speaker_wav.h"
#include "platform/host/sweep_pcm.h"
#include "platform/pc/speaker_sweep.h"
#include "speaker_test_support.h"
#include "support/test_support.h"

namespace qlb {
namespace {

// One second rather than zero, so a deadline computed without the start time would show up as
// wrong.
constexpr int64_t kStart_ns = 1'000'000'000;

// The division drops the remainder: 1193181 / 20 is 59659.05 and gives 59659. At 18 Hz the
// quotient of 66287 no longer fits in 16 bits, and at 1193182 Hz it is 0, so both mean no tone.
TEST(PcSpeakerDivisor, IsThe1193181HzClockDividedByTheFrequency) {
    struct Case {
        int frequency_hz;
        int divisor;
    };
    const Case cases[] = {
        {20, 59659}, {60, 19886}, {5960, 200}, {1000, 1193},
        {19, 62799},                 // the lowest tone the 16-bit counter holds
        {18, 0},      {0, 0},   {-40, 0},  // no tone: the speaker stays off
        {1193181, 1}, {1193182, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(pcSpeakerDivisor(c.frequency_hz), c.divisor) << c.frequency_hz << " Hz";
}

// One logged call: the divisor that was set, 0 for silence, and the fake time at which it was set.
struct ToneSwitchCall {
    int divisor;
    int64_t at_ns;
};

// The console's speaker with the ioctl replaced by a log of what it was told.
struct ConsoleRig {
    // late_ns is how far past its deadline the fake timer wakes from a wait.
    explicit ConsoleRig(int64_t late_ns = 0) : timer(kStart_ns, late_ns) {}
    // The callback captures this rig, so the rig must outlive the speaker and stay where it is.
    // The 42 is a mere marker that must arrive unchanged; the callback makes no system call with
    // it.
    ConsoleSpeaker speaker() {
        return ConsoleSpeaker(42, timer, [this](int fd, int divisor) {
            EXPECT_EQ(fd, 42);
            calls.push_back({divisor, timer.nowNs()});
            return 0;
        });
    }
    test::FakeSpeakerTimer timer;
    std::vector<ToneSwitchCall> calls;
};

TEST(ConsoleSpeaker, StartsEachToneAndStopsItAfterItsMillisecond) {
    ConsoleRig rig;
    {
        ConsoleSpeaker speaker = rig.speaker();
        speaker.playSweep(speakerSweep());
        // 150 steps with one call to start the tone and one to stop it, counted before the speaker
        // is closed.
        ASSERT_EQ(rig.calls.size(), 300u);
        for (size_t k = 0; k < 150; ++k) {
            const ToneSwitchCall& on = rig.calls[2 * k];
            const ToneSwitchCall& off = rig.calls[2 * k + 1];
            // Step k sounds at 20 + 40k Hz: step 0 at 20 Hz, step 1 at 60 Hz with divisor 19886,
            // step 149 at 5980 Hz.
            EXPECT_EQ(on.divisor, 1193181 / (20 + 40 * static_cast<int>(k))) << "step " << k;
            EXPECT_EQ(on.at_ns, kStart_ns + static_cast<int64_t>(k) * kNsPerMs) << "step " << k;
            EXPECT_EQ(off.divisor, 0) << "step " << k;
            EXPECT_EQ(off.at_ns, on.at_ns + kNsPerMs) << "step " << k;
        }
    }
    EXPECT_EQ(rig.calls.back().divisor, 0);  // and silenced once more when closed
}

// Waking up late from each 1 ms wait must not add up over 150 steps: the
// deadlines are counted from the start of the sweep.
TEST(ConsoleSpeaker, LateWakeUpsDoNotStretchTheSweep) {
    ConsoleRig rig(/*late_ns=*/300'000);
    ConsoleSpeaker speaker = rig.speaker();
    speaker.playSweep(speakerSweep());
    ASSERT_EQ(rig.timer.deadlines_ns.size(), 150u);
    for (size_t k = 0; k < 150; ++k) {
        EXPECT_EQ(rig.timer.deadlines_ns[k], kStart_ns + static_cast<int64_t>(k + 1) * kNsPerMs) << k;
    }
    // Only the last delay remains, 150.3 ms in total. Waits counted from each late wake-up would
    // have added up to 195 ms.
    EXPECT_EQ(rig.timer.now_ns - kStart_ns, 150 * kNsPerMs + 300'000);
}

// Tries an invalid descriptor, a pipe, a pseudo-terminal and a plain file. The pseudo-terminal
// matters most: it is a real terminal, so a check for just that would let it through.
TEST(ConsoleSpeaker, IsNotOpenedOnATerminalThatIsNoVirtualConsole) {
    test::TempDir dir;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int pty = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    const int file = open(dir.file("plain").c_str(), O_RDWR | O_CREAT, 0600);
    test::FakeSpeakerTimer timer;
    int switched = 0;
    auto toneSwitch = [&](int, int) { ++switched; return 0; };
    for (int fd : {-1, pipeFds[1], pty, file}) {
        EXPECT_EQ(ConsoleSpeaker::open(fd, timer, toneSwitch), nullptr) << "fd " << fd;
    }
    EXPECT_EQ(switched, 0);  // never even tried to sound
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(pty);
    close(file);
}

TEST(BellSpeaker, RingsOncePerSweepAndLetsTheSweepsTimePass) {
    RecordingDisplay display;
    test::FakeSpeakerTimer timer(kStart_ns);
    BellSpeaker bell(display, timer);
    bell.playSweep(speakerSweep());
    EXPECT_EQ(display.bells, 1);
    // One wait for the whole sweep, to an absolute deadline 150 ms after the start, instead of one
    // for each step.
    EXPECT_EQ(timer.deadlines_ns, std::vector<int64_t>{kStart_ns + 150 * kNsPerMs});
    bell.playSweep(speakerSweep());
    EXPECT_EQ(display.bells, 2);
    EXPECT_EQ(timer.now_ns, kStart_ns + 300 * kNsPerMs);
    bell.playSweep({});
    EXPECT_EQ(display.bells, 2);  // nothing to play: no bell, no wait
    EXPECT_EQ(timer.deadlines_ns.size(), 2u);
}

class WavRecorder : public ::testing::Test {
protected:
    std::string path() const { return dir.file("beeps.wav"); }
    test::TempDir dir;
    test::FakeSpeakerTimer timer{kStart_ns};
};

// Sizes must agree with each other and with the sample count. For 7200 samples of 2 bytes the file
// has 44 + 14400 = 14444 bytes, the data chunk 14400, and the RIFF size 14436, since it leaves out
// its own first 8 bytes.
void expectConsistentHeader(const test::WavContents& wav, size_t sampleCount) {
    EXPECT_EQ(wav.riff, "RIFF");
    EXPECT_EQ(wav.wave, "WAVE");
    EXPECT_EQ(wav.fmt, "fmt ");
    EXPECT_EQ(wav.data, "data");
    EXPECT_EQ(wav.fmtBytes, 16u);
    EXPECT_EQ(wav.bytesPerSecond, 96000u);
    EXPECT_EQ(wav.bytesPerFrame, 2);
    EXPECT_EQ(wav.fileBytes, 44 + 2 * sampleCount);
    EXPECT_EQ(wav.riffBytes, wav.fileBytes - 8);
    EXPECT_EQ(wav.dataBytes, wav.fileBytes - 44);
}

TEST_F(WavRecorder, StartsAsAValidEmptyRecording) {
    auto recorder = WavSpeaker::create(path(), timer);
    ASSERT_NE(recorder, nullptr);
    // Read while the recorder is still open, so create itself must have written the complete
    // 44-byte header.
    expectConsistentHeader(test::readWav(path()), 0);
}

// The header is right after every sweep, not only when the program ends:
// a launcher that is killed leaves a file that can be read.
TEST_F(WavRecorder, AppendsEverySweepAndKeepsTheHeaderRightAfterEach) {
    auto recorder = WavSpeaker::create(path(), timer);
    ASSERT_NE(recorder, nullptr);
    const std::vector<int16_t> one = renderSweepPcm(speakerSweep());
    recorder->playSweep(speakerSweep());
    test::WavContents wav = test::readWav(path());
    expectConsistentHeader(wav, one.size());
    EXPECT_EQ(wav.samples, one);

    recorder->playSweep(speakerSweep());
    wav = test::readWav(path());
    expectConsistentHeader(wav, 2 * one.size());
    // The second sweep starts right after the first and has the same samples, so nothing carries
    // over from one sweep to the next.
    EXPECT_EQ(std::vector<int16_t>(wav.samples.begin() + one.size(), wav.samples.end()), one);
}

TEST_F(WavRecorder, TakesTheSweepsTimeLikeTheSpeakerItStandsFor) {
    auto recorder = WavSpeaker::create(path(), timer);
    ASSERT_NE(recorder, nullptr);
    recorder->playSweep(speakerSweep());
    EXPECT_EQ(timer.deadlines_ns, std::vector<int64_t>{kStart_ns + 150 * kNsPerMs});
}

TEST_F(WavRecorder, ReplacesWhatTheFileHeldBefore) {
    // Longer than the 14444 bytes of one recorded sweep, so leftovers of the old content would
    // make the file size wrong.
    dir.write("beeps.wav", std::string(100000, 'x'));
    auto recorder = WavSpeaker::create(path(), timer);
    ASSERT_NE(recorder, nullptr);
    recorder->playSweep(speakerSweep());
    // 96000 bytes per second at 2 bytes a sample is 48000 samples per second, and 150 ms of that
    // is 7200.
    expectConsistentHeader(test::readWav(path()), 7200);
}

// Failure is reported as a null pointer, both for a missing parent directory and for a path that
// is itself a directory.
TEST_F(WavRecorder, IsNotCreatedWhereNoFileCanBe) {
    EXPECT_EQ(WavSpeaker::create(dir.file("no/such/dir/beeps.wav"), timer), nullptr);
    EXPECT_EQ(WavSpeaker::create(dir.path(), timer), nullptr);  // a directory
}

}  // namespace
}  // namespace qlb
