// The archive files a real collection holds, on the real programs: members
// that differ only in case, long names seen through aliases, archives and
// menu files that are symbolic links, read-only archives, and the packer
// killed in the middle of a write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/launch_steps.h"
#include "e2e/pty_terminal.h"
#include "platform/archiver_test_support.h"
#include "platform/archivers/archivers.h"
#include "platform/dos/dos_names.h"
#include "support/test_support.h"

namespace qlb::e2e {
namespace {

using test::TempDir;

// A host program that adds an "x" to SAVE.DAT each time it runs.
const char kSavingProgram[] = "#!/bin/sh\necho \"$(cat SAVE.DAT 2>/dev/null)x\" > SAVE.DAT\n";

struct Build {
    const char* program;
    const char* extension;  // as DOS shows it
    const char* menuFile;
    bool lha;

    int add(const std::string& archive, const std::string& dir, const std::vector<std::string>& files) const {
        auto quiet = [](std::string_view) {};
        return lha ? lhaAdd(archive, dir, files, quiet) : zipAdd(archive, dir, files, quiet);
    }
    // SAVE.DAT as the archive holds it, or "(missing)".
    std::string savedIn(const std::string& archive) const {
        TempDir out;
        auto quiet = [](std::string_view) {};
        int rc = lha ? lhaExtract(archive, out.path(), quiet) : zipExtract(archive, out.path(), quiet);
        EXPECT_EQ(rc, 0) << archive;
        return out.exists("SAVE.DAT") ? out.read("SAVE.DAT") : "(missing)";
    }
    std::vector<std::string> otherToolCheck(const std::string& archive) const {
        if (lha) return {"lhasa", "t", archive};
        return {"unzip", "-tqq", archive};
    }
};

void PrintTo(const Build& b, std::ostream* os) { *os << b.program; }

class ArchiveFilesE2E : public ::testing::TestWithParam<Build> {
protected:
    std::string archiveName(const std::string& stem) const { return stem + "." + GetParam().extension; }
    // GAME.EXE (the saving program) packed into `path` by our own archiver.
    void makeGame(const std::string& path) const {
        TempDir source;
        source.write("GAME.EXE", kSavingProgram);
        ASSERT_EQ(GetParam().add(path, source.path(), {"GAME.EXE"}), 0);
    }
    void writeMenu(const TempDir& dir, const std::string& archiveStem) const {
        dir.write(GetParam().menuFile, "1\r\nx\r\n" + archiveStem + "\r\ngame.exe\r\n");
    }
    static PtyProgram launcher(const TempDir& dir) {
        return PtyProgram{{programPath(GetParam().program), "s", "r"}, dir.path(), {"QLB_DOSBOX=none"}};
    }
    static void quit(PtyTerminal& t) {
        ASSERT_TRUE(t.waitForText("Please Enter Your Selection:")) << t.screenText();
        t.send("q");
        EXPECT_EQ(t.waitForExit(), 1);
    }
};

// An archive made elsewhere holds "A.TXT" and "a.txt"; a launch with Rezip
// on that changes nothing must leave both members as they were.
TEST_P(ArchiveFilesE2E, TwinMembersSurviveALaunchWithRezip) {
    const Build& b = GetParam();
    TempDir dir;
    TempDir made;
    made.write("GAME.EXE", "#!/bin/sh\ntrue\n");
    made.write("A.TXT", "upper");
    made.write("a.txt", "lower");
    const std::string archive = dir.file(archiveName("TWINS"));
    std::vector<std::string> pack = b.lha ? std::vector<std::string>{"jlha", "a", archive}
                                          : std::vector<std::string>{"zip", "-qX", archive};
    pack.insert(pack.end(), {"GAME.EXE", "A.TXT", "a.txt"});
    ASSERT_EQ(test::runProgram(pack, made.path()), 0);
    writeMenu(dir, "TWINS");
    const std::string before = test::fileBytes(archive);
    {
        PtyTerminal t(launcher(dir));
        launchFirstEntry(t, dir);
        quit(t);
    }
    EXPECT_EQ(test::fileBytes(archive), before);
    TempDir out;
    ASSERT_EQ(test::runProgram({"7z", "x", "-y", "-o" + out.path(), archive}, dir.path()), 0);
    EXPECT_EQ(out.read("A.TXT"), "upper");
    EXPECT_EQ(out.read("a.txt"), "lower");
}

// The entry names its archive by its alias; a second long-named archive that
// sorts before it must not take the entry over.
TEST_P(ArchiveFilesE2E, AnEntryKeepsItsLongNamedArchiveWhenAnotherArrives) {
    const Build& b = GetParam();
    TempDir dir;
    const std::string mine = archiveName("Host Hello Long Name");
    const std::string other = archiveName("Host Hello Another Name");
    makeGame(dir.file(mine));
    const std::string alias = aliasCandidate(mine, 0);
    writeMenu(dir, alias.substr(0, alias.find('.')));
    {
        PtyTerminal t(launcher(dir));
        launchFirstEntry(t, dir);
        quit(t);
    }
    ASSERT_EQ(b.savedIn(dir.file(mine)), "x\n");

    makeGame(dir.file(other));
    const std::string untouched = test::fileBytes(dir.file(other));
    {
        PtyTerminal t(launcher(dir));
        launchFirstEntry(t, dir);
        quit(t);
    }
    EXPECT_EQ(b.savedIn(dir.file(mine)), "xx\n");
    EXPECT_EQ(test::fileBytes(dir.file(other)), untouched);
}

// The archive and the menu file live in a store and are linked into the
// folder the launcher starts in: the saves and the menu reach the store.
TEST_P(ArchiveFilesE2E, LinkedArchiveAndMenuFileStayLinks) {
    const Build& b = GetParam();
    TempDir dir;
    std::filesystem::create_directories(dir.file("store"));
    const std::string game = archiveName("GAME");
    makeGame(dir.file("store/" + game));
    TempDir source;
    source.write("OTHER.EXE", "MZ not really a program");
    ASSERT_EQ(b.add(dir.file(archiveName("OTHER")), source.path(), {"OTHER.EXE"}), 0);
    dir.write(std::string("store/") + b.menuFile, "1\r\nx\r\nGAME\r\ngame.exe\r\n");
    std::filesystem::create_symlink("store/" + game, dir.file(game));
    std::filesystem::create_symlink(std::string("store/") + b.menuFile, dir.file(b.menuFile));
    {
        PtyTerminal t(launcher(dir));
        launchFirstEntry(t, dir);
        // Revise: add OTHER through AUTOFIND, which saves the menu file.
        t.send("R");
        ASSERT_TRUE(t.waitForText("[A]dd")) << t.screenText();
        t.send("A");
        ASSERT_NO_FATAL_FAILURE(addThroughAutofind(t, "OTHER.EXE"));
        ASSERT_TRUE(t.waitUntil([&] { return t.screenText().find("B  OTHER") != std::string::npos; }))
            << t.screenText();
        t.send("\x1b");
        quit(t);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file(game)));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file(b.menuFile)));
    EXPECT_EQ(b.savedIn(dir.file("store/" + game)), "x\n");
    EXPECT_EQ(test::runProgram(b.otherToolCheck(dir.file("store/" + game)), dir.path()), 0);
    EXPECT_EQ(dir.read(std::string("store/") + b.menuFile),
              "2\r\nx\r\nGAME\r\ngame.exe\r\nOTHER\r\nother.exe\r\n");
    // The archive as it was is kept beside the file the link leads to.
    EXPECT_EQ(dir.list("store/.qlb-previous"), std::vector<std::string>{game});
    EXPECT_EQ(b.savedIn(dir.file("store/.qlb-previous/" + game)), "(missing)");
    for (const char* sub : {"", "store"}) {
        for (const std::string& name : dir.list(sub)) {
            if (name == ".qlb-previous" && std::string(sub) == "store") continue;
            EXPECT_NE(name.front(), '.') << sub << "/" << name;
        }
    }
}

// A read-only archive is not replaced by the Rezip, and keeps its mode.
TEST_P(ArchiveFilesE2E, AReadOnlyArchiveIsLeftAsItWas) {
    TempDir dir;
    const std::string game = archiveName("GAME");
    makeGame(dir.file(game));
    ASSERT_EQ(chmod(dir.file(game).c_str(), 0444), 0);
    writeMenu(dir, "GAME");
    const std::string before = test::fileBytes(dir.file(game));
    {
        PtyTerminal t(launcher(dir));
        ASSERT_TRUE(t.waitForText("Please Enter Your Selection:")) << t.screenText();
        t.send("a");
        ASSERT_TRUE(t.waitUntil([&] { return t.output().find("is read-only and was not changed") != std::string::npos; }))
            << t.screenText();
        // However the launcher goes on from the failed Rezip, it can be left.
        for (int i = 0; i < 3 && !t.waitForExit(std::chrono::milliseconds(500)).has_value(); ++i) t.send("\x1b");
        EXPECT_TRUE(t.waitForExit().has_value());
    }
    EXPECT_EQ(test::fileBytes(dir.file(game)), before);
    EXPECT_EQ(test::statOf(dir.file(game)).st_mode & 07777, 0444u);
}

// What a run of the real program without a terminal printed, and its exit
// status.
struct Printed {
    int status = -1;
    std::string text;  // standard output and error together
};
Printed runPrinting(const std::vector<std::string>& argv, const std::string& dir,
                    const std::vector<std::string>& env = {}) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    Printed printed;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) printed.text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    printed.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return printed;
}

// --restore swaps the archive with the version the last Rezip kept, says
// both dates, and a second --restore swaps them back; --restore alone
// lists it.
TEST_P(ArchiveFilesE2E, RestoreSwapsTheArchiveWithItsPreviousVersionAndBack) {
    const Build& b = GetParam();
    TempDir dir;
    TempDir source;
    const std::string game = archiveName("GAME");
    source.write("SAVE.DAT", "the good save");
    ASSERT_EQ(b.add(dir.file(game), source.path(), {"SAVE.DAT"}), 0);
    source.write("SAVE.DAT", "a damaged save");
    ASSERT_EQ(b.add(dir.file(game), source.path(), {"SAVE.DAT"}), 0);
    const std::string program = programPath(b.program);

    Printed listed = runPrinting({program, "--restore"}, dir.path());
    EXPECT_EQ(listed.status, 0) << listed.text;
    EXPECT_NE(listed.text.find(game + "  previous: "), std::string::npos) << listed.text;
    EXPECT_NE(listed.text.find("current: "), std::string::npos) << listed.text;

    Printed restored = runPrinting({program, "--restore", "game"}, dir.path());
    EXPECT_EQ(restored.status, 0) << restored.text;
    EXPECT_EQ(b.savedIn(dir.file(game)), "the good save");
    EXPECT_EQ(b.savedIn(dir.file(".qlb-previous/" + game)), "a damaged save");
    EXPECT_NE(restored.text.find(game + ": the previous version ("), std::string::npos) << restored.text;
    EXPECT_NE(restored.text.find(game + ": the version it replaced ("), std::string::npos) << restored.text;
    EXPECT_EQ(test::runProgram(b.otherToolCheck(dir.file(game)), dir.path()), 0);

    Printed again = runPrinting({program, "--restore", game}, dir.path());
    EXPECT_EQ(again.status, 0) << again.text;
    EXPECT_EQ(b.savedIn(dir.file(game)), "a damaged save");
    EXPECT_EQ(b.savedIn(dir.file(".qlb-previous/" + game)), "the good save");
}

struct RestoreRefusal {
    const char* name;
    const char* archive;                     // the name given to --restore
    const char* scratchDrive;                // nullptr: the scratch directory in the start directory
    const char* markedFor;                   // the archive its mark names; nullptr: no scratch directory
    const char* says;
};

TEST_P(ArchiveFilesE2E, RestoreIsRefusedWhereItWouldLoseOrPackOverASave) {
    const Build& b = GetParam();
    const RestoreRefusal cases[] = {
        {"scratch directory of the archive", "GAME", nullptr, "GAME", "still in the scratch directory C:\\__kq__"},
        {"scratch directory on the work drive", "game", "d", "GAME", "still in the scratch directory D:\\__kq__"},
        {"no previous version", "OTHER", nullptr, nullptr, "has no previous version to restore"},
        {"no such archive", "NONE", nullptr, nullptr, "there is no archive NONE"},
        {"a path", "../GAME", nullptr, nullptr, "is not the name of an archive in this directory"},
    };
    for (const RestoreRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir driveD;
        TempDir source;
        source.write("SAVE.DAT", "older");
        ASSERT_EQ(b.add(dir.file(archiveName("GAME")), source.path(), {"SAVE.DAT"}), 0);
        ASSERT_EQ(b.add(dir.file(archiveName("OTHER")), source.path(), {"SAVE.DAT"}), 0);
        source.write("SAVE.DAT", "newer");
        ASSERT_EQ(b.add(dir.file(archiveName("GAME")), source.path(), {"SAVE.DAT"}), 0);
        const char drive = c.scratchDrive ? c.scratchDrive[0] : 'x';
        dir.write(b.menuFile, std::string("1\r\n") + drive + "\r\nGAME\r\ngame.exe\r\n");
        if (c.markedFor) {
            const TempDir& home = c.scratchDrive ? driveD : dir;
            std::filesystem::create_directory(home.file("__kq__"));
            home.write("__kq__/SAVE.DAT", "a save not packed back yet");
            home.write("__kq__/.qlb-scratch", std::string("scratch directory of\n") + b.program + "\nC:\\\n" +
                                                   dir.path() + "\n" + c.markedFor + "\n");
        }
        const std::string before = test::fileBytes(dir.file(archiveName("GAME")));
        Printed refused = runPrinting({programPath(b.program), "--restore", c.archive}, dir.path(),
                                      {"QLB_DRIVE_D=" + driveD.path()});
        EXPECT_NE(refused.status, 0) << refused.text;
        EXPECT_NE(refused.text.find(c.says), std::string::npos) << refused.text;
        EXPECT_TRUE(test::fileBytes(dir.file(archiveName("GAME"))) == before) << "the archive changed";
        EXPECT_EQ(b.savedIn(dir.file(".qlb-previous/" + archiveName("GAME"))), "older");

        // The same scratch directory marked for another archive is no hindrance.
        if (c.markedFor) {
            const TempDir& home = c.scratchDrive ? driveD : dir;
            home.write("__kq__/.qlb-scratch", std::string("scratch directory of\n") + b.program + "\nC:\\\n" +
                                                   dir.path() + "\nOTHER\n");
            Printed done = runPrinting({programPath(b.program), "--restore", c.archive}, dir.path(),
                                       {"QLB_DRIVE_D=" + driveD.path()});
            EXPECT_EQ(done.status, 0) << done.text;
            EXPECT_EQ(b.savedIn(dir.file(archiveName("GAME"))), "older");
        }
    }
}

// A member's time is local time in the archive. Packed in one zone and
// extracted by the launcher in the same one, it comes back as it went in:
// without TZ (the system's zone) and with a TZ the user set, which the
// launcher keeps. The packers are other processes in that zone: zip without
// its extra time fields, and the build's own packer for LZH.
TEST_P(ArchiveFilesE2E, MemberTimesComeBackInTheZoneTheyWerePackedIn) {
    const Build& b = GetParam();
    // 2001-06-15 12:34:56 UTC: summer time where there is any, even seconds.
    constexpr time_t kPacked = 992608496;
    const struct {
        const char* setting;  // for PtyProgram and env; "TZ" alone: unset
        const char* envArgument;
    } zones[] = {
        {"TZ", "-uTZ"},
        {"TZ=UTC0", "TZ=UTC0"},
        {"TZ=EST5EDT,M3.2.0,M11.1.0", "TZ=EST5EDT,M3.2.0,M11.1.0"},
        {"TZ=IST-5:30", "TZ=IST-5:30"},
    };
    for (const auto& zone : zones) {
        SCOPED_TRACE(zone.setting);
        TempDir dir;
        TempDir source;
        source.write("DATA.TXT", "data\n");
        source.write("RUN.EXE", "#!/bin/sh\nstat -c %Y DATA.TXT > ../TIMES\n");
        ASSERT_EQ(chmod(source.file("RUN.EXE").c_str(), 0755), 0);
        const struct timespec times[2] = {{kPacked, 0}, {kPacked, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, source.file("DATA.TXT").c_str(), times, 0), 0);
        const std::string archive = dir.file(archiveName("GAME"));
        std::vector<std::string> pack = {"env", zone.envArgument};
        if (b.lha) {
            pack.insert(pack.end(), {programPath("qlb-archive"), "lha", archive});
        } else {
            pack.insert(pack.end(), {"zip", "-qX", archive});
        }
        pack.insert(pack.end(), {"DATA.TXT", "RUN.EXE"});
        ASSERT_EQ(test::runProgram(pack, source.path()), 0);
        dir.write(b.menuFile, "1\r\nx\r\nGAME\r\nrun.exe\r\n");
        {
            PtyTerminal t(PtyProgram{{programPath(b.program), "s"}, dir.path(), {"QLB_DOSBOX=none", zone.setting}});
            launchFirstEntry(t, dir);
            quit(t);
        }
        ASSERT_TRUE(dir.exists("TIMES")) << "the program did not run";
        EXPECT_EQ(dir.read("TIMES"), std::to_string(kPacked) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ArchiveFilesE2E,
                         ::testing::Values(Build{"zipqlb", "ZIP", "ZIPQLB.LUP", false},
                                           Build{"lhaqlb", "LZH", "LHAQLB.LUP", true}),
                         [](const auto& info) { return std::string(info.param.program); });

// qlb-archive killed at random moments of a write: after each kill the
// archive is the old one or the new one, whole, and no temporary file of a
// signal the packer could see is left. SIGKILL cannot be seen; the next
// write clears what it left. The previous generation is never newer than
// the archive: it changes only with the archive, to the version the archive
// held (or, killed outright between the two renames, stays as it was).
TEST_P(ArchiveFilesE2E, KillingThePackerLeavesTheArchiveWholeAndNoTemporaryFile) {
    const Build& b = GetParam();
    TempDir dir;
    const std::string archive = dir.file(archiveName("GAME"));
    auto pack = [&](int seed) {
        dir.write("BIG.DAT", test::noiseBytes(3 << 20, static_cast<uint32_t>(seed)));
        dir.write("SMALL.TXT", "version " + std::to_string(seed));
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            execl(programPath("qlb-archive").c_str(), "qlb-archive", b.lha ? "lha" : "zip", archive.c_str(),
                  "BIG.DAT", "SMALL.TXT", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    };
    const std::string previous = dir.file(".qlb-previous/" + archiveName("GAME"));
    auto versionIn = [&](const std::string& path) -> std::string {
        if (!std::filesystem::exists(path)) return "(none)";
        TempDir out;
        auto quiet = [](std::string_view) {};
        int rc = b.lha ? lhaExtract(path, out.path(), quiet) : zipExtract(path, out.path(), quiet);
        EXPECT_EQ(rc, 0) << path;
        return out.exists("SMALL.TXT") ? out.read("SMALL.TXT") : "(missing)";
    };
    // Temporary files, but for those of runs killed outright.
    std::vector<pid_t> killedOutright;
    auto temporaries = [&]() {
        std::vector<std::string> found;
        // Hidden names beside the archive, and anything in .qlb-previous/ but
        // the previous generation itself.
        std::vector<std::string> names;
        for (const std::string& name : dir.list()) {
            if (name.front() == '.' && name != ".qlb-previous") names.push_back(name);
        }
        for (const std::string& name : dir.list(".qlb-previous")) {
            if (name != archiveName("GAME")) names.push_back(".qlb-previous/" + name);
        }
        for (const std::string& name : names) {
            bool excused = false;
            for (pid_t pid : killedOutright) {
                excused = excused || name.find(".qlb-" + std::to_string(pid) + "-") != std::string::npos;
            }
            if (!excused) found.push_back(name);
        }
        return found;
    };

    // A whole run, timed, gives the range the kills fall in.
    auto started = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(pack(0), &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    std::string current = "version 0";
    std::string kept = "(none)";  // a new archive has no previous generation
    ASSERT_EQ(versionIn(archive), current);
    ASSERT_EQ(versionIn(previous), kept);

    std::mt19937 random(12345);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGTERM, SIGKILL};
    int endedBySignal = 0;
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int signal = signals[round % 5];
        pid_t pid = pack(round);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (whole.count() + 1)));
        kill(pid, signal);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status)) ++endedBySignal;
        if (signal == SIGKILL) killedOutright.push_back(pid);
        const std::string now = versionIn(archive);
        EXPECT_TRUE(now == current || now == "version " + std::to_string(round)) << now;
        const std::string nowKept = versionIn(previous);
        if (now == current) {
            EXPECT_EQ(nowKept, kept) << "the previous generation changed, the archive did not";
        } else if (signal == SIGKILL) {
            EXPECT_TRUE(nowKept == current || nowKept == kept) << nowKept;
            EXPECT_NE(nowKept, "(none)") << "the old archive is gone";
        } else {
            EXPECT_EQ(nowKept, current);
        }
        current = now;
        kept = nowKept;
        EXPECT_EQ(test::runProgram(b.otherToolCheck(archive), dir.path()), 0);
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }
    EXPECT_GT(endedBySignal, 0) << "no signal landed while the packer ran";
    waitpid(pack(99), &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(versionIn(archive), "version 99");
    EXPECT_EQ(versionIn(previous), current);
    killedOutright.clear();
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qlb::e2e
