// The saves model test's games through the real programs in a
// pseudo-terminal: faults come from the preloaded fault injection, signals
// from the terminal; the rule is checked after the launch and after the
// next start's answers. And two launchers on one home directory.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/launch_steps.h"
#include "e2e/pty_terminal.h"
#include "platform/archivers/archivers.h"
#include "support/saves_game.h"
#include "support/saves_rule.h"
#include "support/test_support.h"

namespace qlb::e2e {
namespace {

using test::FileMap;
using test::GameFault;
using test::SavesGame;
using test::TempDir;

// The harness's environment for a launcher: DOSBox off, qlbplay on PATH.
std::vector<std::string> launcherEnvironment() {
    const char* path = std::getenv("PATH");
    return {"QLB_DOSBOX=none", "PATH=" + std::string(QLB_BINARY_DIR) + ":" + (path != nullptr ? path : "")};
}

// The preloaded fault injection, armed with `faults` (QLB_FAULTS's form),
// each firing logged to `log`.
void addFaults(std::vector<std::string>& env, const std::string& faults, const std::string& log) {
    env.push_back("LD_PRELOAD=" + programPath("libqlb_faults.so"));
    env.push_back("QLB_FAULTS=" + faults);
    env.push_back("QLB_FAULTS_LOG=" + log);
    // A launcher built with the sanitizers would refuse a library that is
    // loaded before their runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
}

// Paths and sizes, for a failure message.
std::string describe(const FileMap& files) {
    std::string text;
    for (const auto& [path, bytes] : files) text += "  " + path + " (" + std::to_string(bytes.size()) + " bytes)\n";
    return text.empty() ? "  nothing\n" : text;
}

// Waits until the main screen is back after what was sent at `sent`,
// answering Y to every question and pressing a key at every wait meanwhile.
bool waitForMainScreen(PtyTerminal& t, size_t sent) {
    for (int tries = 0; tries < 20; ++tries) {
        if (t.waitUntil(
                [&] {
                    return t.outputSize() > sent + 1500 &&
                           t.screenText().find("Please Enter Your Selection:") != std::string::npos;
                },
                std::chrono::milliseconds(1500))) {
            return true;
        }
        if (t.waitForExit(std::chrono::milliseconds(0))) return false;
        t.send("y");
    }
    return false;
}

struct E2EGame {
    uint64_t seed;
    bool lha;
    bool rezipOn;
    GameFault fault;
    int skip;

    void describe(std::ostream* out) const {
        *out << "seed " << seed << (lha ? " LZH" : " ZIP") << (rezipOn ? "" : " Rezip off") << " "
             << test::faultName(fault);
    }
};

void PrintTo(const E2EGame& g, std::ostream* out) { g.describe(out); }

class SavesGameE2E : public ::testing::TestWithParam<E2EGame> {
protected:
    void SetUp() override {
        const E2EGame& e = GetParam();
        game = test::makeSavesGame(e.seed);
        game.lha = e.lha;
        game.rezipOn = e.rezipOn;
        game.fault = e.fault;
        game.faultSkip = e.skip;
        game.archiveMissing = false;
        if (game.members.empty()) game.members.push_back({"GAME.DAT", test::gameBytes(100, 2), false});
        // Every game saves something at the top, so that the add has work.
        game.operations.push_back("write\tSAVE.DAT\t300\t" + std::to_string(e.seed));
        // A program that plays for a while, so that a signal finds it running.
        if (game.fault == GameFault::killAtTime || game.fault == GameFault::hangUpAtTime ||
            game.fault == GameFault::termAtTime) {
            game.operations.insert(game.operations.begin(), "sleep\t700");
        }
        program = game.lha ? "lhaqlb" : "zipqlb";
        home.write(game.lha ? "LHAQLB.LUP" : "ZIPQLB.LUP", "1\r\nx\r\nGAME\r\nqlbplay\r\n");
        ASSERT_EQ(test::makeGameArchive(game, home.path()), "");
        oldArchive = home.read(game.archiveName());
        oldMembers = test::readArchive(home.file(game.archiveName()), game.lha).members;
        outside = test::readOutside(home.path(), game.archiveName());
        std::ofstream ops(work.file("ops"));
        for (const std::string& op : game.operations) ops << op << "\n";
    }

    std::vector<std::string> gameEnvironment() const {
        std::vector<std::string> env = launcherEnvironment();
        env.push_back("QLB_MODEL_SCRIPT=" + work.file("ops"));
        env.push_back("QLB_MODEL_LEFT=" + work.file("left"));
        const std::string h = home.path();
        switch (game.fault) {
            case GameFault::addWriteFails: addFaults(env, "anyWrite," + h + "/.GAME,EIO,0,1", work.file("faults.log")); break;
            case GameFault::diskFull: addFaults(env, "anyWrite," + h + ",ENOSPC," + std::to_string(game.faultSkip) + ",-1", work.file("faults.log")); break;
            case GameFault::folderSyncFails: addFaults(env, "anySync," + h + ",EIO," + std::to_string(game.faultSkip) + ",1", work.file("faults.log")); break;
            case GameFault::killAtCall: addFaults(env, "anyWrite+anySync," + h + ",kill," + std::to_string(game.faultSkip) + ",1", work.file("faults.log")); break;
            default: break;
        }
        return env;
    }

    // The launch of entry A, with the game's fault, to the end of the launcher.
    void launch() {
        std::vector<std::string> args = {programPath(program), "s"};
        if (game.rezipOn) args.push_back("r");
        PtyTerminal t(PtyProgram{args, home.path(), gameEnvironment()});
        ASSERT_TRUE(t.waitForText("Please Enter Your Selection:")) << t.screenText();
        const size_t sent = t.outputSize();
        t.send("a");
        if (game.fault == GameFault::killAtTime || game.fault == GameFault::hangUpAtTime ||
            game.fault == GameFault::termAtTime) {
            ASSERT_TRUE(t.waitUntil([&] { return home.exists("__kq__"); })) << t.screenText();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (game.fault == GameFault::hangUpAtTime) {
                t.hangUp();
            } else {
                t.signal(game.fault == GameFault::killAtTime ? SIGKILL : SIGTERM);
            }
            ASSERT_TRUE(t.waitForExit().has_value());
        } else if (waitForMainScreen(t, sent)) {
            t.send("q");
            EXPECT_TRUE(t.waitForExit().has_value()) << t.screenText();
        } else if (!(game.fault == GameFault::killAtCall &&
                     // A killed launcher's terminal closes a moment before
                     // the launcher can be reaped: its end takes a wait.
                     t.waitForExit() == 128 + SIGKILL)) {
            ADD_FAILURE() << "the launch does not come back to the main screen:\n" << t.screenText();
        }
        // A program outlives a launcher that was killed: wait for its report.
        for (int i = 0; i < 100 && !work.exists("left"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // A next start with the leftover there: `keys` answer its offer.
    bool nextStart(const std::string& keys) {
        PtyTerminal t(PtyProgram{{programPath(program), "s"}, home.path(), launcherEnvironment()});
        const std::string offer = "Pack them into GAME now?";
        const bool offered = t.waitForText(offer, std::chrono::seconds(5));
        if (offered) {
            t.send(keys.substr(0, 1));
            if (keys.size() > 1) {
                EXPECT_TRUE(t.waitForText("Keep them for later?")) << t.screenText();
                t.send(keys.substr(1));
            }
            // The offer's rows give way to the main screen's prompt; a
            // message that waits gets a key, and what a pack could not take
            // is kept ("Delete them?" N).
            bool back = false;
            for (int tries = 0; tries < 10 && !back; ++tries) {
                back = t.waitUntil(
                    [&] {
                        const std::string screen = t.screenText();
                        return screen.find("Please Enter Your Selection:") != std::string::npos &&
                               screen.find("Pack them into") == std::string::npos &&
                               screen.find("Keep them for later?") == std::string::npos;
                    },
                    std::chrono::milliseconds(1500));
                if (!back) t.send("n");
            }
            EXPECT_TRUE(back) << t.screenText();
        }
        t.send("q");
        EXPECT_TRUE(t.waitForExit().has_value()) << t.screenText();
        return offered;
    }

    void expectTheRule(const std::string& step, bool discarded) {
        std::optional<FileMap> report = test::readLeftReport(work.file("left"));
        test::RuleCheck rule;
        rule.home = home.path();
        rule.archiveName = game.archiveName();
        rule.lha = game.lha;
        rule.left = report ? &*report : nullptr;
        rule.oldArchiveBytes = oldArchive;
        rule.oldMembers = oldMembers;
        rule.outsideBefore = outside;
        rule.userDiscarded = discarded;
        rule.archiveUntouched = !game.rezipOn && discarded;
        for (const std::string& breach : test::ruleBreaches(rule)) {
            ADD_FAILURE() << "after " << step << ": " << breach << "\n" << game.script();
        }
    }

    SavesGame game;
    std::string program;
    TempDir home;
    TempDir work;
    std::string oldArchive;
    FileMap oldMembers;
    FileMap outside;
};

TEST_P(SavesGameE2E, KeepsEveryByteTheProgramLeft) {
    ASSERT_NO_FATAL_FAILURE(launch());
    const bool preloaded = game.fault == GameFault::addWriteFails || game.fault == GameFault::diskFull ||
                           game.fault == GameFault::folderSyncFails || game.fault == GameFault::killAtCall;
    if (preloaded) {
        EXPECT_TRUE(work.exists("faults.log")) << "the fault never fired";
    }
    expectTheRule("the launch", !game.rezipOn);
    if (!home.exists("__kq__")) return;
    EXPECT_TRUE(nextStart("ny")) << "the leftover is not offered back";
    expectTheRule("keeping the leftover", !game.rezipOn);
    const bool discard = game.answer == test::LeftoverAnswer::discard;
    nextStart(discard ? "nn" : "y");
    expectTheRule(discard ? "throwing the leftover away" : "packing the leftover", !game.rezipOn || discard);
}

INSTANTIATE_TEST_SUITE_P(
    Games, SavesGameE2E,
    ::testing::Values(E2EGame{4, false, true, GameFault::none, 0}, E2EGame{30, true, true, GameFault::none, 0},
                      E2EGame{5, true, true, GameFault::addWriteFails, 0},
                      E2EGame{6, false, true, GameFault::folderSyncFails, 1},
                      E2EGame{7, false, true, GameFault::diskFull, 3},
                      E2EGame{8, true, true, GameFault::killAtCall, 5},
                      E2EGame{9, false, true, GameFault::killAtTime, 0},
                      E2EGame{10, true, true, GameFault::hangUpAtTime, 0},
                      E2EGame{11, false, true, GameFault::termAtTime, 0},
                      E2EGame{12, true, false, GameFault::none, 0}),
    [](const auto& info) {
        std::ostringstream name;
        info.param.describe(&name);
        return test::testName(name.str());
    });

// Terminal 1 runs SLOW, a game that plays for a while; terminal 2 starts on
// the same home directory meanwhile and asks for B. The second launcher
// finds the scratch directory in use: it offers nothing at its start, and
// refuses B with a message, touching nothing of the first one's run, which
// then packs its save as usual.
TEST(SavesE2E, TheSecondOfTwoLaunchersNeverTouchesTheFirstOnesRun) {
    TempDir home;
    TempDir work;
    auto quiet = [](std::string_view) {};
    TempDir source;
    source.write("SLOW.DAT", "level\n");
    source.write("B.DAT", "b\n");
    ASSERT_EQ(zipAdd(home.file("SLOW.ZIP"), source.path(), {"SLOW.DAT"}, quiet), 0);
    ASSERT_EQ(zipAdd(home.file("B.ZIP"), source.path(), {"B.DAT"}, quiet), 0);
    home.write("ZIPQLB.LUP", "2\r\nx\r\nSLOW\r\nqlbplay\r\nB\r\nqlbplay\r\n");
    {
        std::ofstream slow(work.file("slow"));
        slow << "write\tSLOT1.SAV\t2000\t7\nsleep\t4000\n";
        std::ofstream b(work.file("b"));
        b << "write\tB.SAV\t10\t8\n";
    }
    const std::string slowBefore = home.read("SLOW.ZIP");
    const std::string bBefore = home.read("B.ZIP");

    std::vector<std::string> env1 = launcherEnvironment();
    env1.push_back("QLB_MODEL_SCRIPT=" + work.file("slow"));
    env1.push_back("QLB_MODEL_LEFT=" + work.file("slow.left"));
    PtyTerminal first(PtyProgram{{programPath("zipqlb"), "s", "r"}, home.path(), env1});
    ASSERT_TRUE(first.waitForText("Please Enter Your Selection:")) << first.screenText();
    const size_t firstSent = first.outputSize();
    first.send("a");
    ASSERT_TRUE(first.waitUntil([&] { return home.exists("__kq__/SLOT1.SAV"); })) << first.screenText();
    const FileMap runBefore = test::readTree(home.file("__kq__"));

    {
        std::vector<std::string> env2 = launcherEnvironment();
        env2.push_back("QLB_MODEL_SCRIPT=" + work.file("b"));
        env2.push_back("QLB_MODEL_LEFT=" + work.file("b.left"));
        PtyTerminal second(PtyProgram{{programPath("zipqlb"), "s", "r"}, home.path(), env2});
        const std::string offer = "Pack them into";
        ASSERT_TRUE(second.waitUntil([&] {
            const std::string screen = second.screenText();
            return screen.find("Please Enter Your Selection:") != std::string::npos ||
                   screen.find(offer) != std::string::npos;
        })) << second.screenText();
        second.settle(std::chrono::milliseconds(300));
        if (second.screenText().find(offer) != std::string::npos) {
            ADD_FAILURE() << "the start-up offers the live run:\n" << second.screenText();
            second.send("ny");  // keep it, to see what the launch of B does
            EXPECT_TRUE(second.waitForText("Please Enter Your Selection:")) << second.screenText();
        }
        second.send("b");
        EXPECT_TRUE(second.waitForText("in use")) << second.screenText();
        const FileMap runNow = test::readTree(home.file("__kq__"));
        EXPECT_TRUE(runNow == runBefore) << "the second launcher changed the run; it held\n"
                                         << describe(runBefore) << "and holds\n" << describe(runNow);
        EXPECT_FALSE(work.exists("b.left")) << "B ran";
        EXPECT_TRUE(home.read("SLOW.ZIP") == slowBefore) << "SLOW.ZIP changed under the first launcher's run";
        EXPECT_TRUE(home.read("B.ZIP") == bBefore) << "B.ZIP changed";
        second.send(" ");
        second.send("q");
        EXPECT_TRUE(second.waitForExit().has_value()) << second.screenText();
    }
    const FileMap runAfter = test::readTree(home.file("__kq__"));
    EXPECT_TRUE(runAfter == runBefore) << "the second launcher changed the run; it held\n"
                                       << describe(runBefore) << "and holds\n" << describe(runAfter);

    ASSERT_TRUE(waitForMainScreen(first, firstSent)) << first.screenText();
    first.send("q");
    EXPECT_TRUE(first.waitForExit().has_value());
    const test::ArchiveReading slow = test::readArchive(home.file("SLOW.ZIP"), false);
    ASSERT_TRUE(slow.whole) << slow.problem;
    ASSERT_TRUE(slow.members.count("SLOT1.SAV"));
    EXPECT_TRUE(slow.members.at("SLOT1.SAV") == runBefore.at("SLOT1.SAV")) << "SLOW.ZIP holds another SLOT1.SAV";
    EXPECT_FALSE(home.exists("__kq__"));
    EXPECT_FALSE(work.exists("b.left"));
}

}  // namespace
}  // namespace qlb::e2e
