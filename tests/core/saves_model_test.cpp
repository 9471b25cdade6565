// Random whole games against the saves rule: a seeded game (an archive, what
// its program does in the scratch directory, Rezip on or off, a fault) is
// launched in a child process over the real DOS layer and the real
// archivers, the launcher maybe failing or killed on the way; then a next
// start in this process keeps the leftover, and packs it or throws it away.
// After each step every byte the program left must be in the archive, still
// in the scratch directory, or thrown away by the user.
//
//   QLB_MODEL_SEED=N     plays game N alone, prints its script and what the
//                        home directory holds after each step, and copies
//                        it to $TMPDIR/qlb-model-N-STEP
//   QLB_MODEL_GAMES=N    games 1..N (QLB_MODEL_FIRST_SEED moves the start)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/launch_sequence.h"
#include "core/leftover_scratch.h"
#include "core/menu_file.h"
#include "platform/archivers/archivers.h"
#include "support/fault_injection.h"
#include "support/saves_game.h"
#include "support/saves_rule.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::FileMap;
using test::GameFault;
using test::SavesGame;
using test::TempDir;
namespace faults = test::faults;
namespace fs = std::filesystem;

// Fewer games under AddressSanitizer, which g++ tells by a macro and clang
// by a feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QLB_MODEL_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QLB_MODEL_UNDER_ASAN)
constexpr int kDefaultGames = 60;
#else
constexpr int kDefaultGames = 300;
#endif

// A launcher of test doubles over an existing home directory, its menu
// loaded as at a start.
struct GameMachine : test::TestMachine {
    GameMachine(const ArchiverProfile& profile, const std::string& homePath) : TestMachine(profile) {
        pc = std::make_unique<Platform>(display, input, speaker, DosLayer(homePath));
        pc->dosbox = "none";
        state->pc = pc.get();
        loadMenu(s());
    }
};

// What a breach is about, from the path of a file that was lost.
std::string lostKind(const std::string& path, const SavesGame& game, const FileMap& left) {
    std::vector<std::string> parts;
    std::stringstream split(path);
    for (std::string part; std::getline(split, part, '/');) parts.push_back(part);
    for (const std::string& part : parts) {
        if (part[0] == '.') return "a name beginning with '.'";
    }
    if (parts.size() > 8 || path.size() > 63) return "a path deeper than DOS reaches";
    bool inOldFolder = false;
    for (const test::GameMember& m : game.members) {
        inOldFolder |= test::dosKey(m.path).rfind(test::dosKey(path.substr(0, path.rfind('/')) + "/"), 0) == 0;
    }
    const bool flat = std::none_of(game.members.begin(), game.members.end(),
                                   [](const test::GameMember& m) { return m.path.find('/') != std::string::npos; });
    // Twins first: they stay wherever they are, in a new folder too.
    int twins = 0;
    for (const auto& [other, bytes] : left) twins += test::dosKey(other) == test::dosKey(path);
    if (twins > 1) return "names differing only in case";
    if (parts.size() > 1 && !inOldFolder && flat) return "a file in a folder made in a flat run";
    if (parts.size() == 1) return "a file at the top";
    auto dosValid = [](const std::string& part) {
        const size_t dot = part.find('.');
        const std::string base = part.substr(0, dot);
        const std::string ext = dot == std::string::npos ? "" : part.substr(dot + 1);
        if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
        for (char c : part) {
            if (c != '.' && !std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)))
                return false;
        }
        return true;
    };
    for (const std::string& part : parts) {
        if (!dosValid(part)) return "a host name in a folder";
    }
    return !inOldFolder ? "a file in a folder made in a run with folders" : "a file in a folder of the archive";
}

// True when every file the program left can go into a DOS archive under
// its own name, so that a run without faults must leave nothing behind.
bool allPackable(const SavesGame& game, const FileMap& left) {
    for (const std::string& op : game.operations) {
        if (op.rfind("rmtree", 0) == 0) return false;  // a file where a folder of the archive was
        // A folder past DOS's reach, even an empty one, may have to stay.
        const std::string path = op.substr(op.find('\t') + 1, op.find('\t', op.find('\t') + 1) - op.find('\t') - 1);
        if (path.size() > 63 || std::count(path.begin(), path.end(), '/') >= 8) return false;
    }
    std::set<std::string> keys;
    std::map<std::string, int> spellings;
    for (const auto& [path, bytes] : left) {
        if (path.rfind(".qlb-", 0) == 0) continue;
        const std::string kind = lostKind(path, game, left);
        if (kind == "a name beginning with '.'" || kind == "a path deeper than DOS reaches") return false;
        if (++spellings[test::dosKey(path)] > 1) return false;  // case twins
        keys.insert(test::dosKey(path));
    }
    for (const test::GameMember& m : game.members) {
        // A new file named as an old member's folder cannot sit beside it.
        for (size_t slash = m.path.find('/'); slash != std::string::npos; slash = m.path.find('/', slash + 1)) {
            if (keys.count(test::dosKey(m.path.substr(0, slash)))) return false;
        }
    }
    return true;
}

bool isTimedSignal(GameFault fault) {
    return fault == GameFault::killAtTime || fault == GameFault::termAtTime || fault == GameFault::hangUpAtTime;
}

void armFault(const SavesGame& game, const std::string& home) {
    switch (game.fault) {
        case GameFault::addWriteFails:
            // The temporary archive is a hidden file beside the archive.
            faults::arm({faults::anyWrite, home + "/.GAME", faults::Effect::fail, EIO, game.faultSkip % 3, 1});
            break;
        case GameFault::diskFull:
            faults::arm({faults::anyWrite, home, faults::Effect::fail, ENOSPC, game.faultSkip, -1});
            break;
        case GameFault::folderSyncFails:
            // The sync of the archive's folder itself, not of the files in it.
            faults::arm({faults::anySync, home, faults::Effect::fail, EIO, game.faultSkip % 2, 1, true});
            break;
        case GameFault::killAtCall:
            faults::arm({faults::anyWrite | faults::anySync, home, faults::Effect::kill, 0, game.faultSkip, 1});
            break;
        default: break;
    }
}

// Waits for the launch's child and for anything it started that outlived it
// (a program whose launcher was killed), which this process adopts.
int reapEverything(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    int other = 0;
    while (waitpid(-1, &other, 0) > 0) {
    }
    return status;
}

// How the launch's child ended, when that is not how the game's fault ends
// it: a crash, a sanitizer's report, a hang stopped by the alarm.
std::optional<std::string> unexpectedEnd(int status, GameFault fault) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGKILL && (fault == GameFault::killAtCall || fault == GameFault::killAtTime)) return std::nullopt;
        if (signal == SIGTERM && fault == GameFault::termAtTime) return std::nullopt;
        if (signal == SIGHUP && fault == GameFault::hangUpAtTime) return std::nullopt;
        return "crash: the launcher ended with signal " + std::to_string(signal) +
               (signal == SIGALRM ? " (it hung)" : "");
    }
    return "crash: the launcher ended with status " + std::to_string(WEXITSTATUS(status));
}

struct GameResult {
    std::vector<std::string> breaches;  // "after STEP: KIND: what"
    int faultsFired = 0;                 // -1: the launcher did not live to say
};

class Game {
public:
    Game(const SavesGame& game, bool verbose)
        : game_(game), profile_(game.lha ? kLhaProfile : kZipProfile), verbose_(verbose) {}

    GameResult play() {
        setUp();
        if (::testing::Test::HasFatalFailure()) return result_;
        launch();
        std::optional<FileMap> report = test::readLeftReport(work_.file("left"));
        if (report) left_ = *report;
        const bool ran = report.has_value();
        const bool clean = game_.fault == GameFault::none && !game_.archiveMissing;
        check("the launch", ran, !game_.rezipOn, !game_.rezipOn);
        if (clean && scratchStays()) {
            if (!game_.rezipOn) {
                note("the launch", "stays: the scratch directory stays after a run with Rezip off");
            } else if (ran && allPackable(game_, left_)) {
                note("the launch", "stays: the scratch directory stays after a run that left only packable files");
            }
        }
        if (clean && game_.rezipOn && ran) checkPacked();
        if (!scratchStays()) return result_;

        // The next start keeps the leftover, then packs it or throws it away.
        const bool discardedBefore = !game_.rezipOn;
        const bool offered = nextStart("ny");
        if (!offered && scratchHoldsFiles()) note("the next start", "offer: the leftover is not offered back");
        check("keeping the leftover", ran, discardedBefore, discardedBefore);
        const bool discard = game_.answer == test::LeftoverAnswer::discard;
        // Packing keeps what the archive cannot take ("Delete them?" N);
        // any later key waits get the same key.
        nextStart(discard ? "nnnnn" : "ynnnn");
        const std::string step = discard ? "throwing the leftover away" : "packing the leftover";
        check(step, ran, discardedBefore || discard, discardedBefore && discard);
        if (scratchStays() && offered) {
            if (discard) {
                note(step, "stays: a leftover thrown away stays");
            } else if (ran && allPackable(game_, left_)) {
                note(step, "stays: a leftover of packable files stays after it was packed");
            }
        }
        return result_;
    }

private:
    void setUp() {
        home_.write(profile_.menuFileName, "1\r\nx\r\nGAME\r\nqlbplay\r\n");
        if (!game_.archiveMissing) {
            const std::string problem = test::makeGameArchive(game_, home_.path());
            ASSERT_EQ(problem, "");
            oldArchive_ = home_.read(game_.archiveName());
            test::ArchiveReading old = test::readArchive(home_.file(game_.archiveName()), game_.lha);
            ASSERT_TRUE(old.whole) << old.problem;
            oldMembers_ = old.members;
        }
        outsideBefore_ = test::readOutside(home_.path(), game_.archiveName());
        std::ofstream ops(work_.file("ops"));
        for (const std::string& op : game_.operations) ops << op << "\n";
    }

    // The launch in a child process, with the game's fault.
    void launch() {
        setenv("QLB_MODEL_SCRIPT", work_.file("ops").c_str(), 1);
        setenv("QLB_MODEL_LEFT", work_.file("left").c_str(), 1);
        pid_t child = fork();
        if (child == 0) {
            alarm(60);
            try {
                GameMachine m(profile_, home_.path());
                m.s().rezipOn = game_.rezipOn;
                // Run it anyway (no archive, or a failed extraction); any key
                // for the messages that wait.
                m.input.type("yyyyyyyy");
                armFault(game_, home_.path());
                m.runUntilIdle([&] { launchEntry(m.s(), 0); });
            } catch (...) {
            }
            std::ofstream(work_.file("fired")) << faults::fired();
            _exit(0);
        }
        if (child > 0 && isTimedSignal(game_.fault)) {
            usleep(static_cast<useconds_t>(game_.faultDelay_us));
            kill(child, game_.fault == GameFault::killAtTime  ? SIGKILL
                        : game_.fault == GameFault::termAtTime ? SIGTERM
                                                               : SIGHUP);
        }
        if (child > 0) {
            if (auto end = unexpectedEnd(reapEverything(child), game_.fault)) note("the launch", *end);
        }
        std::ifstream firedFile(work_.file("fired"));
        if (!(firedFile >> result_.faultsFired)) result_.faultsFired = -1;
        unsetenv("QLB_MODEL_SCRIPT");
        unsetenv("QLB_MODEL_LEFT");
    }

    // A start with the leftover there, answering `keys`; true when the
    // answer was asked for.
    bool nextStart(const std::string& keys) {
        GameMachine m(profile_, home_.path());
        m.input.type(keys);
        m.runUntilIdle([&] { settleLeftoverScratch(m.s(), false); });
        return m.input.finished();
    }

    // After a run without faults every file that a DOS archive can take under
    // its name is in the archive, whatever else stayed.
    void checkPacked() {
        for (const std::string& op : game_.operations) {
            if (op.rfind("rmtree", 0) == 0) return;  // a file where a folder of the archive was
        }
        const test::ArchiveReading now =
            test::readArchive(test::archiveIn(home_.path(), game_.archiveName()), game_.lha);
        std::map<std::string, const std::string*> archived;
        for (const auto& [stored, bytes] : now.members) archived[test::dosKey(stored)] = &bytes;
        for (const auto& [path, bytes] : left_) {
            if (path.rfind(".qlb-", 0) == 0) continue;
            const std::string kind = lostKind(path, game_, left_);
            if (kind == "a name beginning with '.'" || kind == "a path deeper than DOS reaches" ||
                kind == "names differing only in case") {
                continue;
            }
            auto in = archived.find(test::dosKey(path));
            if (in == archived.end() || *in->second != bytes) {
                note("the launch", "unpacked: " + path + " is not in the archive after a run without faults [" + kind + "]");
            }
        }
    }

    bool scratchHoldsFiles() const { return !test::readTree(home_.file("__kq__")).empty(); }

    bool scratchStays() const { return fs::exists(fs::symlink_status(home_.file("__kq__"))); }

    void check(const std::string& step, bool ran, bool discarded, bool archiveUntouched) {
        if (verbose_) {
            // A copy to look into with other tools.
            const std::string copy = fs::temp_directory_path().string() + "/qlb-model-" +
                                     std::to_string(game_.seed) + "-" + std::to_string(++steps_);
            std::error_code ignored;
            fs::remove_all(copy, ignored);
            fs::copy(home_.path(), copy, fs::copy_options::recursive, ignored);
            std::cout << "after " << step << " (a copy in " << copy << "), the home directory holds:\n";
            for (const auto& [path, bytes] : test::readTree(home_.path())) {
                std::cout << "  " << path << " (" << bytes.size() << " bytes)\n";
            }
            const test::ArchiveReading now =
                test::readArchive(test::archiveIn(home_.path(), game_.archiveName()), game_.lha);
            for (const auto& [stored, bytes] : now.members) {
                std::cout << "  member " << stored << " (" << bytes.size() << " bytes)\n";
            }
        }
        test::RuleCheck rule;
        rule.home = home_.path();
        rule.archiveName = game_.archiveName();
        rule.lha = game_.lha;
        rule.left = ran ? &left_ : nullptr;
        rule.oldArchiveBytes = oldArchive_;
        rule.oldMembers = oldMembers_;
        rule.outsideBefore = outsideBefore_;
        rule.userDiscarded = discarded;
        rule.archiveUntouched = archiveUntouched;
        for (std::string breach : test::ruleBreaches(rule)) {
            if (breach.rfind("lost: ", 0) == 0) {
                const std::string path = breach.substr(6, breach.rfind(" (") - 6);
                breach += " [" + lostKind(path, game_, left_) + "]";
            }
            note(step, breach);
        }
    }

    void note(const std::string& step, const std::string& breach) {
        result_.breaches.push_back("after " + step + ": " + breach);
    }

    SavesGame game_;
    const ArchiverProfile& profile_;
    bool verbose_;
    int steps_ = 0;
    TempDir home_;
    TempDir work_;
    std::optional<std::string> oldArchive_;
    FileMap oldMembers_;
    FileMap outsideBefore_;
    FileMap left_;
    GameResult result_;
};

long environmentNumber(const char* name, long otherwise) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : otherwise;
}

// The kind of a breach without the file it names: "lost [a name beginning
// with '.']", "stays: ...", "archive: ...".
std::string breachKind(const std::string& breach) {
    const size_t colon = breach.find(": ");
    std::string rest = breach.substr(colon + 2);
    const size_t bracket = rest.find(" [");
    if ((rest.rfind("lost: ", 0) == 0 || rest.rfind("unpacked: ", 0) == 0) && bracket != std::string::npos) {
        return rest.substr(0, rest.find(':')) + " " + rest.substr(bracket + 1);
    }
    if (rest.rfind("archive: the new one lacks", 0) == 0) return "archive: the new one lacks an old member";
    if (rest.rfind("outside: ", 0) == 0) return "outside: " + rest.substr(rest.rfind(' ') + 1);
    return rest;
}

class SavesModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // qlbplay, the games' program, is found on PATH as a menu entry's
        // program is.
        const std::string path = std::string(QLB_BINARY_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
        setenv("PATH", path.c_str(), 1);
        // A program whose launcher was killed is adopted here and waited for.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
};

TEST_F(SavesModel, EveryByteAProgramLeftIsKeptInEveryGame) {
    ASSERT_EQ(access((std::string(QLB_BINARY_DIR) + "/qlbplay").c_str(), X_OK), 0) << "qlbplay is not built";
    const long one = environmentNumber("QLB_MODEL_SEED", 0);
    const long first = one > 0 ? one : environmentNumber("QLB_MODEL_FIRST_SEED", 1);
    const long count = one > 0 ? 1 : environmentNumber("QLB_MODEL_GAMES", kDefaultGames);

    std::map<std::string, std::vector<long>> seedsByKind;
    int failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long seed = first; seed < first + count; ++seed) {
        const SavesGame game = test::makeSavesGame(static_cast<uint64_t>(seed));
        if (one > 0) std::cout << game.script();
        GameResult result = Game(game, one > 0).play();
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "game " << seed << " could not be set up:\n" << game.script();
            return;
        }
        if (result.breaches.empty()) continue;
        ++failed;
        std::set<std::string> kinds;
        for (const std::string& breach : result.breaches) kinds.insert(breachKind(breach));
        for (const std::string& kind : kinds) seedsByKind[kind].push_back(seed);
        std::ostringstream message;
        message << "Game " << seed << " breaks the rule (replay: QLB_MODEL_SEED=" << seed << "; faults fired: "
                << (result.faultsFired < 0 ? std::string("launcher killed") : std::to_string(result.faultsFired))
                << "):\n";
        for (size_t i = 0; i < result.breaches.size() && i < 8; ++i) message << "  " << result.breaches[i] << "\n";
        if (result.breaches.size() > 8) message << "  ... and " << result.breaches.size() - 8 << " more\n";
        if (failed <= 5 || one > 0) message << game.script();
        ADD_FAILURE() << message.str();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << count - failed << " of " << count << " games hold the rule (seeds " << first << "-"
              << first + count - 1 << ", " << seconds << " s)\n";
    for (const auto& [kind, seeds] : seedsByKind) {
        std::cout << "  " << seeds.size() << " games: " << kind << "; seeds";
        for (size_t i = 0; i < seeds.size() && i < 12; ++i) std::cout << " " << seeds[i];
        std::cout << (seeds.size() > 12 ? " ...\n" : "\n");
    }
    EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace qlb
