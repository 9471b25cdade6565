/*
 * Checks how the launcher reads its arguments, starts up and quits, all against a simulated
 * machine instead of a real terminal. Each test builds its own TestMachine, passes its state m.s()
 * to the function under test, then reads back that state or the simulated screen. The option cases
 * run from one table, which also supplies their test names.
 */
#include "core/launcher.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qlb {
namespace {

using test::TestMachine;

// One row of the table: the arguments without a program name, and the flag values expected after
// reading them.
struct OptionCase {
    std::vector<const char*> args;
    int soundOff;
    int rezipOn;
};

// "Args_r_s" for the arguments r and s, "NoArgs" for none.
std::string optionsName(const OptionCase& c) {
    if (c.args.empty()) return "NoArgs";
    std::string name = "Args";
    for (const char* arg : c.args) {
        name += "_";
        // An empty argument adds no characters of its own, so {"", "s"} becomes "Args_Empty_s"
        // rather than "Args__s".
        if (*arg == '\0') name += "Empty";
        for (const char* p = arg; *p != '\0'; ++p) {
            // The cast matters because isalnum is undefined for negative char values.
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
            else if (*p == '/') name += "Slash";
        }
    }
    return name;
}

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in failure
// messages.
void PrintTo(const OptionCase& c, std::ostream* out) {
    *out << "{";
    for (size_t i = 0; i < c.args.size(); ++i) *out << (i ? " " : "") << '"' << c.args[i] << '"';
    *out << "}";
}

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, OnlyTheFirstCharacterOfTheFirstTwoArgumentsCounts) {
    TestMachine m;
    const OptionCase& c = GetParam();
    readOptions(m.s(), static_cast<int>(c.args.size()), c.args.data());
    EXPECT_EQ(m.s().soundOff, c.soundOff);
    EXPECT_EQ(m.s().rezipOn, c.rezipOn);
}

// "SR" sets only soundOff, since its second letter is ignored; in "a b r" the r comes third and
// sets nothing.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Options,
    ::testing::Values(OptionCase{{}, 0, 0}, OptionCase{{"r", "s"}, 1, 1},
                      OptionCase{{"S", "R"}, 1, 1}, OptionCase{{"SR"}, 1, 0},
                      OptionCase{{"Silent", "Rezip"}, 1, 1}, OptionCase{{"/S"}, 0, 0},
                      OptionCase{{"x", "r"}, 0, 1}, OptionCase{{"a", "b", "r"}, 0, 0},
                      OptionCase{{"", "s"}, 1, 0}),
    [](const auto& info) { return optionsName(info.param); });

TEST(StartUp, WithoutMenuFileTheMenuIsEmptyOnTheCurrentDrive) {
    TestMachine m;
    startUp(m.s(), 0, nullptr);
    EXPECT_TRUE(m.s().menuEmpty);
    EXPECT_EQ(m.s().workDrive, 'x');
    EXPECT_EQ(m.s().entryCount, 0);
    EXPECT_TRUE(m.s().homeDir.empty());
    EXPECT_EQ(m.console().attribute, 0x0E);  // yellow on black, whatever was there
    EXPECT_EQ(m.attribute(40, 12), 0x0E);
    EXPECT_EQ(m.row(12), std::string(80, ' '));
}

TEST(StartUp, MenuFileIsLoadedAndHotZonesAreFilled) {
    TestMachine m;
    // The lines are the entry count, the work drive, then an archive name and its program for each
    // entry.
    m.home.write("ZIPQLB.LUP", "1\r\nx\r\nGAME\r\ngame.exe\r\n");
    startUp(m.s(), 0, nullptr);
    EXPECT_FALSE(m.s().menuEmpty);
    EXPECT_EQ(m.s().entryCount, 1);
    EXPECT_EQ(m.s().hotZones[0].x1, 192);
    EXPECT_EQ(m.s().hotZones[8].y2, 63 + 64);
    EXPECT_EQ(m.s().hotZones[17].x2, 408);
}

TEST(StartUp, MousePresenceFollowsTheDriver) {
    for (bool installed : {false, true}) {
        // A fresh machine per pass keeps the first result from leaking into the second.
        TestMachine m(kZipProfile, installed);
        startUp(m.s(), 0, nullptr);
        EXPECT_EQ(m.s().mousePresent, installed);
    }
}

TEST(Quit, ClearsInWhiteAndEndsWithStatusOne) {
    TestMachine m;
    startUp(m.s(), 0, nullptr);
    EXPECT_EQ(m.runUntilIdle([&] { quitProgram(m.s()); }), 1);
    EXPECT_EQ(m.attribute(1, 1), 0x0F);
}

}  // namespace
}  // namespace qlb
