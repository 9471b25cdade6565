// Disc and floppy images among a program's files: which DOSBox is given,
// which are refused and why, and the IMGMOUNT lines made of them.
#include "platform/interpreter/disc_images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ostream>

#include "platform/dos/host_directory.h"
#include "support/test_support.h"

namespace qlb {

void PrintTo(const ImageFile& f, std::ostream* out) { *out << f.name << " -> " << f.hostPath; }
void PrintTo(const RefusedImage& r, std::ostream* out) { *out << r.name << " (" << r.reason << ")"; }
bool operator==(const ImageFile& a, const ImageFile& b) { return a.name == b.name && a.hostPath == b.hostPath; }
bool operator==(const RefusedImage& a, const RefusedImage& b) { return a.name == b.name && a.reason == b.reason; }

namespace {

using test::TempDir;

constexpr uint64_t kFloppy_bytes = 1474560;

TEST(FloppyImageSizes, AreTheGeometriesDosboxKnows) {
    for (uint64_t kib : {160, 180, 200, 320, 360, 400, 720, 1200, 1440, 2880}) {
        EXPECT_TRUE(isFloppyImageSize(kib * 1024)) << kib << " KiB";
    }
    // One byte off, a DMF disk DOSBox 0.74 does not know, and hard disks.
    for (uint64_t bytes : {0ull, 1474559ull, 1474561ull, 1720320ull, 1475584ull, 10321920ull, 2949121ull}) {
        EXPECT_FALSE(isFloppyImageSize(bytes)) << bytes << " bytes";
    }
}

struct CueCase {
    const char* description;
    const char* sheet;
    std::vector<std::string> files;
};

void PrintTo(const CueCase& c, std::ostream* out) { *out << c.description; }

class CueSheetFiles : public ::testing::TestWithParam<CueCase> {};

TEST_P(CueSheetFiles, AreReadAsDosboxReadsThem) { EXPECT_EQ(cueSheetFiles(GetParam().sheet), GetParam().files); }

INSTANTIATE_TEST_SUITE_P(
    Sheets, CueSheetFiles,
    ::testing::Values(
        CueCase{"quoted", "FILE \"GAME.BIN\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n", {"GAME.BIN"}},
        CueCase{"one word", "FILE game.bin BINARY\n", {"game.bin"}},
        CueCase{"blanks in the name", "FILE \"My Game (Disc 1).bin\" BINARY\n", {"My Game (Disc 1).bin"}},
        CueCase{"keyword in any case, indented", "  file \"A.BIN\" BINARY\n\tFiLe B.WAV WAVE\n", {"A.BIN", "B.WAV"}},
        CueCase{"quote never closed", "FILE \"OPEN ENDED.BIN\n", {"OPEN ENDED.BIN"}},
        CueCase{"a lone quote", "FILE \" BINARY\n", {""}},
        CueCase{"no line end at the end", "TRACK 01 AUDIO\nFILE \"LAST.BIN\" BINARY", {"LAST.BIN"}},
        CueCase{"a path", "FILE \"../outside/GAME.BIN\" BINARY\n", {"../outside/GAME.BIN"}},
        CueCase{"other keywords", "REM FILE \"NOT.BIN\"\nTITLE FILE\nCATALOG 123\n", {}},
        CueCase{"empty", "", {}}),
    [](const auto& info) { return test::testName(info.param.description); });

std::string realPathOf(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

class DiscImageSearch : public ::testing::Test {
protected:
    ImageFile at(const std::string& name) const { return {name, realPathOf(dir.file(name))}; }
    void floppy(const std::string& name, uint64_t size_bytes = kFloppy_bytes) const {
        dir.write(name, std::string(size_bytes, '\0'));
    }
    void link(const std::string& target, const std::string& name) const {
        ASSERT_EQ(symlink(target.c_str(), dir.file(name).c_str()), 0) << name;
    }

    TempDir dir;
    TempDir elsewhere;
};

TEST_F(DiscImageSearch, FindsDiscsAndFloppiesAtTheTopAndInFoldersInNameOrder) {
    dir.write("GAME.EXE", "MZ");
    dir.write("cd2/disc.iso", "iso 2");
    dir.write("CD1/DISC.ISO", "iso 1");
    dir.write("Extra.Iso", "iso 3");
    floppy("DISKS/DISK2.IMA", 737280);
    floppy("DISKS/disk1.img");
    const DiscImages found = findDiscImages(dir.path());
    EXPECT_EQ(found.discs, (std::vector<ImageFile>{at("CD1/DISC.ISO"), at("cd2/disc.iso"), at("Extra.Iso")}));
    EXPECT_EQ(found.floppies, (std::vector<ImageFile>{at("DISKS/disk1.img"), at("DISKS/DISK2.IMA")}));
    EXPECT_TRUE(found.refused.empty());
}

// A cue sheet is the disc: its BIN is not mounted apart, nor an ISO or IMG
// it names as its track, nor an ISO of its name beside it (the same disc).
TEST_F(DiscImageSearch, ACueSheetStandsForTheFilesOfItsTracks) {
    dir.write("CD/GAME.CUE", "FILE \"GAME.BIN\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n");
    dir.write("CD/GAME.BIN", "data track");
    dir.write("CD/game.iso", "the same disc again");
    dir.write("MIXED.CUE", "FILE \"TRACK1.ISO\" BINARY\nTRACK 01 MODE1/2048\nFILE \"TRACK2.IMG\" BINARY\nTRACK 02 AUDIO\n");
    dir.write("TRACK1.ISO", "data");
    floppy("TRACK2.IMG");
    dir.write("OTHER/GAME.ISO", "another disc");
    const DiscImages found = findDiscImages(dir.path());
    EXPECT_EQ(found.discs, (std::vector<ImageFile>{at("CD/GAME.CUE"), at("MIXED.CUE"), at("OTHER/GAME.ISO")}));
    EXPECT_TRUE(found.floppies.empty());
    EXPECT_TRUE(found.refused.empty());
}

// DOSBox looks for a track as named from its current directory (the root)
// before it looks beside the cue sheet.
TEST_F(DiscImageSearch, ATrackIsLookedForFromTheRootAndBesideTheSheet) {
    dir.write("CD/GAME.CUE", "FILE \"DATA/TRACK.BIN\" BINARY\n");
    dir.write("DATA/TRACK.BIN", "at the root's DATA");
    dir.write("CD2/OTHER.CUE", "FILE \"OTHER.BIN\" BINARY\n");
    dir.write("CD2/OTHER.BIN", "beside the sheet");
    const DiscImages found = findDiscImages(dir.path());
    EXPECT_EQ(found.discs, (std::vector<ImageFile>{at("CD/GAME.CUE"), at("CD2/OTHER.CUE")}));
    EXPECT_TRUE(found.refused.empty());
}

TEST_F(DiscImageSearch, NothingLeadsOutOfTheRoot) {
    elsewhere.write("SECRET.ISO", "not the program's");
    floppy("INSIDE.IMG");
    elsewhere.write("secret", "a host file");
    ASSERT_NO_FATAL_FAILURE(link(elsewhere.file("SECRET.ISO"), "LINKED.ISO"));
    ASSERT_NO_FATAL_FAILURE(link(dir.file("INSIDE.IMG"), "ALSO.IMG"));  // leads inside: taken, resolved
    ASSERT_NO_FATAL_FAILURE(link(elsewhere.path(), "FOLDER"));         // a linked folder is not searched
    elsewhere.write("HIDDEN.ISO", "");
    dir.write("ABSOLUTE.CUE", "FILE \"" + elsewhere.file("secret") + "\" BINARY\n");
    dir.write("CD/UP.CUE", "FILE \"../../" + std::string(baseName(elsewhere.path())) + "/secret\" BINARY\n");
    dir.write("MISSING.CUE", "FILE \"GONE.BIN\" BINARY\n");
    dir.write("NOTRACK.CUE", "REM nothing\n");
    dir.write(".hidden/DISC.ISO", "");
    const DiscImages found = findDiscImages(dir.path());
    EXPECT_TRUE(found.discs.empty());
    // A linked image is given as the file it leads to, and one file is mounted once.
    EXPECT_EQ(found.floppies, (std::vector<ImageFile>{{"ALSO.IMG", realPathOf(dir.file("INSIDE.IMG"))}}));
    EXPECT_EQ(found.refused,
              (std::vector<RefusedImage>{{"ABSOLUTE.CUE", "a track file it names is out of the scratch directory"},
                                         {"CD/UP.CUE", "a track file it names is out of the scratch directory"},
                                         {"LINKED.ISO", "a link out of the scratch directory"},
                                         {"MISSING.CUE", "a track file it names is missing"},
                                         {"NOTRACK.CUE", "it names no track file"}}));
}

// IMGMOUNT takes the path in double quotes, with no escape, as a batch line.
TEST_F(DiscImageSearch, NamesDosboxCannotBeGivenAreRefused) {
    dir.write("SAY \"CHEESE\".ISO", "");
    floppy("LINE\nBREAK.IMG");
    dir.write("100%.ISO", "");  // fine: written %% on the batch line
    const DiscImages found = findDiscImages(dir.path());
    EXPECT_EQ(found.discs, std::vector<ImageFile>{at("100%.ISO")});
    EXPECT_TRUE(found.floppies.empty());
    EXPECT_EQ(found.refused, (std::vector<RefusedImage>{{"LINE\nBREAK.IMG", "a control character in its name"},
                                                        {"SAY \"CHEESE\".ISO", "a double quote in its name"}}));
}

// An .img of no floppy's size is a hard disk or a CD's track: not ours.
TEST_F(DiscImageSearch, AnImageOfNoFloppySizeIsLeftAlone) {
    floppy("HARDDISK.IMG", 10321920);
    floppy("ODD.IMA", kFloppy_bytes + 1);
    floppy("BAD\"NAME.IMG", 4096);
    const DiscImages found = findDiscImages(dir.path());
    EXPECT_TRUE(found.floppies.empty());
    EXPECT_TRUE(found.refused.empty());
}

TEST(DiscImageSearchRoot, NoRootNoImages) {
    const DiscImages found = findDiscImages("/nonexistent/qlb-discs");
    EXPECT_TRUE(found.discs.empty() && found.floppies.empty() && found.refused.empty());
}

DiscImages imagesOf(std::vector<std::string> discs, std::vector<std::string> floppies) {
    DiscImages images;
    for (const std::string& name : discs) images.discs.push_back({name, "/s/__kq__/" + name});
    for (const std::string& name : floppies) images.floppies.push_back({name, "/s/__kq__/" + name});
    return images;
}

TEST(ImageMountCommands, AllDiscsOnOneLetterAndTheFloppiesOnAAndB) {
    const ImageMounts mounts = imageMountCommands(imagesOf({"CD1/GAME.CUE", "CD2/GAME.CUE"}, {"D1.IMG", "D2.IMG", "D3.IMG"}),
                                                  'd', 200);
    EXPECT_EQ(mounts.commands,
              (std::vector<std::string>{"imgmount d \"/s/__kq__/CD1/GAME.CUE\" \"/s/__kq__/CD2/GAME.CUE\" -t iso",
                                        "imgmount a \"/s/__kq__/D1.IMG\" -t floppy",
                                        "imgmount b \"/s/__kq__/D2.IMG\" -t floppy"}));
    EXPECT_EQ(mounts.mountedLine,
              "Mounted in DOSBox: D: CD1\\GAME.CUE, CD2\\GAME.CUE (Ctrl-F4 swaps); A: D1.IMG; B: D2.IMG");
    EXPECT_EQ(mounts.refusedLine, "Not mounted: D3.IMG (DOSBox has two floppy drives)");
}

TEST(ImageMountCommands, OneDiscOnTheLetterGivenAndNothingForNothing) {
    DiscImages images = imagesOf({"100%.ISO"}, {});
    images.refused.push_back({"BAD\x1b.ISO", "a control character in its name"});
    const ImageMounts mounts = imageMountCommands(images, 'e', 200);
    EXPECT_EQ(mounts.commands, std::vector<std::string>{"imgmount e \"/s/__kq__/100%%.ISO\" -t iso"});
    EXPECT_EQ(mounts.mountedLine, "Mounted in DOSBox: E: 100%.ISO");
    EXPECT_EQ(mounts.refusedLine, "Not mounted: BAD?.ISO (a control character in its name)");

    const ImageMounts none = imageMountCommands({}, 'd', 79);
    EXPECT_TRUE(none.commands.empty());
    EXPECT_EQ(none.mountedLine, "");
    EXPECT_EQ(none.refusedLine, "");
}

TEST(ImageMountCommands, TheLinesFitTheirWidth) {
    const ImageMounts mounts = imageMountCommands(imagesOf({"A-LONG-FOLDER-NAME/DISC1.ISO", "A-LONG-FOLDER-NAME/DISC2.ISO",
                                                            "A-LONG-FOLDER-NAME/DISC3.ISO"},
                                                           {}),
                                                  'd', 79);
    EXPECT_EQ(mounts.mountedLine.size(), 79u);
    EXPECT_TRUE(mounts.mountedLine.ends_with("...")) << mounts.mountedLine;
}

// DOSBox cuts a batch line at 4096 bytes: the discs that do not fit on the
// line are left out, and said so, rather than a path cut short.
TEST(ImageMountCommands, DiscsBeyondOneBatchLineAreLeftOut) {
    std::vector<std::string> discs;
    for (int i = 0; i < 40; ++i) discs.push_back(std::string(100, 'D') + std::to_string(100 + i) + ".ISO");
    const ImageMounts mounts = imageMountCommands(imagesOf(discs, {}), 'd', 1000);
    ASSERT_EQ(mounts.commands.size(), 1u);
    EXPECT_LE(mounts.commands[0].size(), 4000u);
    EXPECT_NE(mounts.commands[0].find(discs[0]), std::string::npos);
    EXPECT_EQ(mounts.commands[0].find(discs.back()), std::string::npos);
    EXPECT_NE(mounts.refusedLine.find(discs.back() + " (too many discs for one DOSBox command)"), std::string::npos);
}

}  // namespace
}  // namespace qlb
