// What the launcher's tests share: a temporary directory per test and a
// machine of test doubles around the real DOS layer.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_state.h"
#include "platform/doubles/command_recorder.h"
#include "platform/doubles/recording_speaker.h"
#include "platform/doubles/test_devices.h"

namespace qlb {

// A build's profile in a failure message: its program's name.
inline void PrintTo(const ArchiverProfile* profile, std::ostream* out) { *out << profile->programName; }

}  // namespace qlb

namespace qlb::test {

// A fresh host directory, removed with everything in it afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Host names in the directory, sorted.
    std::vector<std::string> list(const std::string& subdir = "") const;

private:
    std::string path_;
};

// A launcher on test doubles, with drive C: in a temporary directory.
struct TestMachine {
    explicit TestMachine(const ArchiverProfile& profile = kZipProfile, bool mouse = false);

    TempDir home;
    RecordingDisplay display;
    ScriptedInput input;
    CountingSpeaker speaker;
    CommandRecorder commandLog;  // every command line the platform was given
    std::unique_ptr<Platform> pc;
    std::unique_ptr<LauncherState> state;

    LauncherState& s() { return *state; }
    Console& console() { return pc->console; }
    const ScreenBuffer& screen() const { return pc->console.screen; }
    std::string row(int row, int column = 1, int length = kScreenColumns) const {
        return screen().rowText(row, column, length);
    }
    // The whole screen as 25 lines, for failure messages.
    std::string screenText() const {
        std::string text;
        for (int r = 1; r <= kScreenRows; ++r) text += row(r) + "\n";
        return text;
    }
    int foreground(int column, int row) const { return screen().at(column, row).attribute & 0x0F; }
    uint8_t attribute(int column, int row) const { return screen().at(column, row).attribute; }

    // Runs `action` until it returns or the input script runs out; returns the
    // exit status if the program ended, -1 otherwise.
    int runUntilIdle(const std::function<void()>& action);
    // Adds entries NAME0.. (archive NAMEi, program namei.exe) straight into the state.
    void addEntries(int count);
};

// A parameterised case's name for the test's own name, from the words of a
// description: "lone Esc waits" gives LoneEscWaits, "-3" Negative3, "+4"
// Plus4, "  3" Blanks3, "" Empty. Characters that are no letter or digit
// only separate words.
std::string testName(std::string_view description);

// Runs `body` with the real DOSBox made headless (SDL's dummy drivers), its
// own complaints (no sound or MIDI device here) kept out of the test's
// output, and an alarm that ends a DOSBox that stays open instead of hanging
// the suite.
void withHeadlessDosbox(const std::function<void()>& body);

}  // namespace qlb::test
