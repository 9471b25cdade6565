// A game's disc and floppy images kept in its archive, mounted for its DOS
// program by both builds: the real DOSBox (headless) reads the disc in D:
// or the floppy in A:, what the program writes is packed back, and each
// image stays in the archive as it was stored. A DOSBox stand-in shows the
// IMGMOUNT lines a folder archive's images give.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/launch_steps.h"
#include "e2e/pty_terminal.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/lzh/lzh_headers.h"
#include "platform/zip_test_archives.h"
#include "support/test_support.h"

extern char** environ;

namespace qlb::e2e {
namespace {

using test::TempDir;

bool onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string candidate = std::string(rest.substr(0, colon)) + "/" + tool;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// Runs a tool from PATH with its output thrown away; its exit status, or -1.
int runTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A 1.44 MB floppy as FORMAT and COPY leave it: FAT12, one file of at most
// one cluster in its root directory. `name83` is the directory entry's
// name, padded: "DATA    TXT".
std::string floppyWith(const std::string& name83, const std::string& data) {
    constexpr size_t kSector = 512;
    constexpr size_t kSectors = 2880;
    constexpr size_t kFatSectors = 9;
    constexpr size_t kRootEntries = 224;
    constexpr size_t kRootStart = 1 + 2 * kFatSectors;
    constexpr size_t kDataStart = kRootStart + kRootEntries * 32 / kSector;
    std::string image(kSector * kSectors, '\0');
    const auto put16 = [&](size_t at, unsigned value) {
        image[at] = static_cast<char>(value & 0xFF);
        image[at + 1] = static_cast<char>(value >> 8);
    };
    const auto put32 = [&](size_t at, uint32_t value) {
        put16(at, value & 0xFFFF);
        put16(at + 2, value >> 16);
    };
    image.replace(0, 11, "\xEB\x3C\x90MSDOS5.0");
    put16(11, kSector);                                 // bytes per sector
    image[13] = 1;                                      // sectors per cluster
    put16(14, 1);                                       // reserved sectors
    image[16] = 2;                                      // FATs
    put16(17, kRootEntries);
    put16(19, kSectors);
    image[21] = static_cast<char>(0xF0);                // media: 3.5" high density
    put16(22, kFatSectors);
    put16(24, 18);                                      // sectors per track
    put16(26, 2);                                       // heads
    image[510] = 0x55;
    image[511] = static_cast<char>(0xAA);
    for (size_t fat = 0; fat < 2; ++fat) {
        // Entries 0 and 1 hold the media byte; entry 2, the file's one
        // cluster, ends its chain (0xFFF).
        image.replace(kSector * (1 + fat * kFatSectors), 5, "\xF0\xFF\xFF\xFF\x0F");
    }
    const size_t entry = kSector * kRootStart;
    image.replace(entry, 11, name83);
    image[entry + 11] = 0x20;                           // archive bit
    put16(entry + 26, 2);                               // first cluster
    put32(entry + 28, static_cast<uint32_t>(data.size()));
    image.replace(kSector * kDataStart, data.size(), data);
    return image;
}

// The stored (compressed) bytes of the member `name`, as they sit in the
// archive; empty when there is no such member.
std::string storedBytes(const std::string& archive, bool lha, const std::string& name) {
    if (!lha) {
        for (const test::ZipEntry& entry : test::zipEntries(archive)) {
            if (entry.name == name) return entry.raw;
        }
        return {};
    }
    const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return {};
    std::string bytes;
    for (const LzhMember& member : listLzhMembers(fd, static_cast<uint64_t>(st.st_size)).members) {
        if (member.storedPath() != name) continue;
        bytes.resize(member.compressedSize);
        if (pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(member.offset + member.headerSize)) !=
            static_cast<ssize_t>(bytes.size())) {
            bytes.clear();
        }
    }
    close(fd);
    return bytes;
}

std::string realPathOf(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

struct ImageCase {
    const char* name;
    const char* program;
    const char* archive;
    const char* menuFile;
    bool lha;
    bool floppy;  // a floppy in A:, else a disc in D:
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

class RealDosboxImages : public ::testing::TestWithParam<ImageCase> {};

// GAME holding `members` (host name, data), and a menu running `program`.
void packGame(const ImageCase& c, const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& members,
              const std::string& program) {
    packEntryArchive(c.lha, dir, c.archive, c.menuFile, members, program);
}

// The program copies the image's DATA.TXT to C:\SAVE.TXT; the Rezip packs
// the copy, and the image (which DOSBox opened, a floppy even for writing)
// keeps the stored bytes it had.
TEST_P(RealDosboxImages, TheProgramReadsTheImageAndItsCopyIsPacked) {
    const ImageCase& c = GetParam();
    if (access("/usr/bin/dosbox", X_OK) != 0) GTEST_SKIP() << "DOSBox is not installed";
    if (!onPath("nasm")) GTEST_SKIP() << "nasm is not installed";
    if (!c.floppy && !onPath("xorriso")) GTEST_SKIP() << "xorriso is not installed (tools/install-deps.sh)";
    TempDir work;
    const std::string data = c.floppy ? "Read from the floppy in A:\r\n" : "Read from the disc in D:\r\n";
    const std::string imageName = c.floppy ? "DISK1.IMG" : "GAME.ISO";
    ASSERT_EQ(runTool({"nasm", "-f", "bin", c.floppy ? "-DSOURCE='A:\\DATA.TXT'" : "-DSOURCE='D:\\DATA.TXT'",
                       "-DTARGET='C:\\SAVE.TXT'", "-o", work.file("FETCH.COM"),
                       std::string(QLB_FIXTURES_DIR) + "/dos/copy_file.asm"}),
              0);
    std::string image;
    if (c.floppy) {
        image = floppyWith("DATA    TXT", data);
    } else {
        work.write("disc/DATA.TXT", data);
        ASSERT_EQ(runTool({"xorriso", "-as", "mkisofs", "-quiet", "-V", "GAMEDISC", "-o", work.file("GAME.ISO"),
                           work.file("disc")}),
                  0);
        image = work.read("GAME.ISO");
    }
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(packGame(c, dir, {{"FETCH.COM", work.read("FETCH.COM")}, {imageName, image}}, "fetch.com"));
    const std::string storedBefore = storedBytes(dir.file(c.archive), c.lha, imageName);
    ASSERT_FALSE(storedBefore.empty());

    TempDir dosboxHome;
    {
        PtyTerminal t(PtyProgram{{programPath(c.program), "s", "r"}, dir.path(),
                                 {"QLB_DOSBOX=/usr/bin/dosbox", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                  "HOME=" + dosboxHome.path(), "XDG_STATE_HOME"}});
        ASSERT_TRUE(t.waitForText("Please Enter Your Selection:"));
        const size_t sent = t.outputSize();
        t.send("a");
        ASSERT_TRUE(t.waitUntil(
            [&] {
                return t.outputSize() > sent + 2000 && !dir.exists("__kq__") &&
                       t.screenText().find("Page 1") != std::string::npos;
            },
            std::chrono::seconds(60)))
            << t.screenText();
        EXPECT_NE(t.output().find(std::string("Mounted in DOSBox: ") + (c.floppy ? "A: " : "D: ") + imageName),
                  std::string::npos);
        t.send("q");
        EXPECT_EQ(t.waitForExit(), 1);
    }
    TempDir out;
    auto quiet = [](std::string_view) {};
    ASSERT_EQ(c.lha ? lhaExtract(dir.file(c.archive), out.path(), quiet) : zipExtract(dir.file(c.archive), out.path(), quiet),
              0);
    ASSERT_TRUE(out.exists("SAVE.TXT")) << "the program's copy was not packed; DOSBox's log:\n"
                                        << dosboxHome.read(std::string(".local/state/") + c.program + "/dosbox.log");
    EXPECT_EQ(out.read("SAVE.TXT"), data);
    EXPECT_TRUE(out.read(imageName) == image) << imageName << " changed";
    EXPECT_TRUE(storedBytes(dir.file(c.archive), c.lha, imageName) == storedBefore) << imageName << " was stored anew";
}

INSTANTIATE_TEST_SUITE_P(Builds, RealDosboxImages,
                         ::testing::Values(ImageCase{"ZipDisc", "zipqlb", "GAME.ZIP", "ZIPQLB.LUP", false, false},
                                           ImageCase{"LhaDisc", "lhaqlb", "GAME.LZH", "LHAQLB.LUP", true, false},
                                           ImageCase{"ZipFloppy", "zipqlb", "GAME.ZIP", "ZIPQLB.LUP", false, true},
                                           ImageCase{"LhaFloppy", "lhaqlb", "GAME.LZH", "LHAQLB.LUP", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class StandInImages : public ::testing::TestWithParam<ImageCase> {};

std::vector<std::string> linesIn(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// A folder archive's cue sheet with its BIN, a second disc and a floppy:
// the discs on D: in name order, the BIN not on its own, the floppy on A:,
// all from the scratch directory. Nothing changed, so the Rezip leaves the
// archive as it was, byte for byte.
TEST_P(StandInImages, AFolderArchivesImagesAreMountedFromTheScratchDirectory) {
    const ImageCase& c = GetParam();
    TempDir dir;
    TempDir tools;
    ASSERT_NO_FATAL_FAILURE(packGame(c, dir,
                                     {{"GAME.EXE", std::string("MZ\x90\x00 a DOS program", 18)},
                                      {"CD/GAME.CUE", "FILE \"GAME.BIN\" BINARY\r\n  TRACK 01 MODE1/2048\r\n"},
                                      {"CD/GAME.BIN", "the first disc"},
                                      {"DISC2.ISO", "the second disc"},
                                      {"DISK1.IMG", floppyWith("DATA    TXT", "on the floppy")}},
                                     "game.exe"));
    const std::string archiveBefore = dir.read(c.archive);
    tools.write("dosbox", "#!/bin/sh\n"
                          "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + tools.file("args.txt") + "\n"
                          "exit 0\n");
    ASSERT_EQ(chmod(tools.file("dosbox").c_str(), 0755), 0);
    TempDir state;
    {
        PtyTerminal t(PtyProgram{{programPath(c.program), "s", "r"}, dir.path(),
                                 {"QLB_DOSBOX=" + tools.file("dosbox"), "SDL_VIDEODRIVER=dummy",
                                  "XDG_STATE_HOME=" + state.path()}});
        ASSERT_NO_FATAL_FAILURE(launchFirstEntry(t, dir));
        EXPECT_NE(t.output().find("Mounted in DOSBox: D: CD\\GAME.CUE, DISC2.ISO (Ctrl-F4 swaps); A: DISK1.IMG"),
                  std::string::npos)
            << t.output();
        t.send("q");
        EXPECT_EQ(t.waitForExit(), 1);
    }
    ASSERT_TRUE(tools.exists("args.txt")) << "DOSBox was not started";
    std::vector<std::string> mounts;
    for (const std::string& arg : linesIn(tools.read("args.txt"))) {
        if (arg.starts_with("imgmount")) mounts.push_back(arg);
    }
    const std::string scratch = realPathOf(dir.path()) + "/__kq__";
    EXPECT_EQ(mounts, (std::vector<std::string>{
                          "imgmount d \"" + scratch + "/CD/GAME.CUE\" \"" + scratch + "/DISC2.ISO\" -t iso",
                          "imgmount a \"" + scratch + "/DISK1.IMG\" -t floppy"}));
    EXPECT_TRUE(dir.read(c.archive) == archiveBefore) << "the archive was rewritten";
}

INSTANTIATE_TEST_SUITE_P(Builds, StandInImages,
                         ::testing::Values(ImageCase{"Zip", "zipqlb", "GAME.ZIP", "ZIPQLB.LUP", false, false},
                                           ImageCase{"Lha", "lhaqlb", "GAME.LZH", "LHAQLB.LUP", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qlb::e2e
