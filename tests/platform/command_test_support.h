// Command lines run through the interpreter on test doubles, drive C: in a
// temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <string_view>

#include "platform/doubles/test_devices.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace qlb::test {

class CommandFixture : public ::testing::Test {
protected:
    // runCommand moves the test's own working directory along with DOS's;
    // it is put back after each test.
    void SetUp() override {
        char buffer[PATH_MAX];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        startDirectory_ = buffer;
    }
    void TearDown() override { ASSERT_EQ(chdir(startDirectory_.c_str()), 0); }

    int run(std::string_view line) { return runCommand(pc, line); }

    TempDir home;
    RecordingDisplay display;
    ScriptedInput input;
    CountingSpeaker speaker;
    Platform pc{display, input, speaker, DosLayer(home.path())};

private:
    std::string startDirectory_;
};

}  // namespace qlb::test
