// Which speaker the launcher gets, and that finding out never writes on the
// terminal: stderr is the screen the launcher draws on.
#include "platform/host/host_speaker.h"

#if QLB_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/doubles/test_devices.h"
#include "platform/pc/speaker_sweep.h"
#include "speaker_test_support.h"
#include "support/test_support.h"

namespace qlb {
namespace {

constexpr const char* kNoSuchDevice = "qlb_no_such_pcm";

// Puts back ALSA's own error handler, which prints on stderr.
void restoreAlsaErrors() {
#if QLB_HAVE_ALSA
    snd_lib_error_set_handler(nullptr);
#endif
}

class SpeakerChoice : public ::testing::Test {
protected:
    void SetUp() override {
        // ALSA's own handler, which prints on stderr: the choice has to
        // silence it itself, whatever earlier tests did.
        restoreAlsaErrors();
        pty = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(pty, 0);
        ASSERT_EQ(grantpt(pty), 0);
        ASSERT_EQ(unlockpt(pty), 0);
        terminal = open(ptsname(pty), O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
    }
    void TearDown() override {
        if (terminal >= 0) close(terminal);
        if (pty >= 0) close(pty);
    }

    // Opens a speaker with stderr caught; returns its name.
    std::string choose(int ttyFd, HostSpeakerOptions options) {
        options.timer = &timer;
        test::CapturedStderr captured(dir.file("stderr.txt"));
        speaker = openHostSpeaker(display, ttyFd, options);
        errorText = captured.text();
        return speaker ? speaker->name() : "(none)";
    }

    test::TempDir dir;
    RecordingDisplay display;
    test::FakeSpeakerTimer timer;
    std::unique_ptr<HostSpeaker> speaker;
    std::string errorText;
    int pty = -1;
    int terminal = -1;
};

TEST_F(SpeakerChoice, NoConsoleAndNoSoundDeviceGiveTheBellQuietly) {
    for (int ttyFd : {-1, terminal}) {
        HostSpeakerOptions options;
        options.alsaDevice = kNoSuchDevice;
        EXPECT_EQ(choose(ttyFd, options), "bell") << "tty fd " << ttyFd;
        EXPECT_EQ(errorText, "") << "tty fd " << ttyFd;
        restoreAlsaErrors();
    }
    speaker->playSweep(speakerSweep());
    EXPECT_EQ(display.bells, 1);
    // Nothing reached the terminal either: the bell is the display's.
    char byte;
    EXPECT_EQ(fcntl(pty, F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(read(pty, &byte, 1), -1);
}

// On this machine "default" may or may not reach a sound card; either way
// the attempt is silent.
TEST_F(SpeakerChoice, TheDefaultDeviceIsTriedWithoutAWord) {
    const std::string name = choose(terminal, {});
    EXPECT_TRUE(name == "alsa" || name == "bell") << name;
    EXPECT_EQ(errorText, "");
}

// ALSA's null device always opens: it stands for a working sound card.
TEST_F(SpeakerChoice, AWorkingSoundDeviceComesBeforeTheBell) {
    if (!QLB_HAVE_ALSA) GTEST_SKIP() << "built without ALSA";
    HostSpeakerOptions options;
    options.alsaDevice = "null";
    ASSERT_EQ(choose(terminal, options), "alsa");
    EXPECT_EQ(errorText, "");
    speaker->playSweep(speakerSweep());
    EXPECT_EQ(display.bells, 0);
    // The null device swallows the samples at once; the beep still lasts.
    ASSERT_FALSE(timer.deadlines_ns.empty());
    EXPECT_EQ(timer.deadlines_ns.back(), 1'000'000'000 + 150 * kNsPerMs);
}

TEST_F(SpeakerChoice, TheRecorderTakesThePlaceOfEverySpeaker) {
    HostSpeakerOptions options;
    options.alsaDevice = "null";
    options.wavPath = dir.file("beeps.wav");
    EXPECT_EQ(choose(terminal, options), "wav");
    EXPECT_TRUE(dir.exists("beeps.wav"));
}

TEST_F(SpeakerChoice, ARecordingThatCannotBeMadeFallsBackQuietly) {
    HostSpeakerOptions options;
    options.alsaDevice = kNoSuchDevice;
    options.wavPath = dir.file("missing/beeps.wav");
    EXPECT_EQ(choose(terminal, options), "bell");
    EXPECT_EQ(errorText, "");
}

TEST_F(SpeakerChoice, TheRecordingIsAskedForInTheEnvironment) {
    const std::string path = dir.file("env.wav");
    ASSERT_EQ(setenv("QLB_SPEAKER_WAV", path.c_str(), 1), 0);
    speaker = openHostSpeaker(display, terminal);
    unsetenv("QLB_SPEAKER_WAV");
    ASSERT_NE(speaker, nullptr);
    EXPECT_STREQ(speaker->name(), "wav");
    EXPECT_EQ(test::readWav(path).riff, "RIFF");
}

}  // namespace
}  // namespace qlb
