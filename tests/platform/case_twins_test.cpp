// Names that differ only in case are one DOS name: an archive holding
// "A.TXT" and "a.txt" extracts to one file, the later member's, and packing
// back never writes one member's content into the other.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/archivers.h"
#include "platform/dos/held_files.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::Said;
using test::TempDir;

// The twin archives are made by other archivers, as a collection has them.
struct LhaTwins : test::LhaArchiver {
    static constexpr const char* kExtension = "LZH";
    static constexpr const char* kLowerExtension = "lzh";
    static std::vector<std::string> pack(const std::string& archive, const std::vector<std::string>& files) {
        std::vector<std::string> argv = {"jlha", "a", archive};
        argv.insert(argv.end(), files.begin(), files.end());
        return argv;
    }
};

struct ZipTwins : test::ZipArchiver {
    static constexpr const char* kExtension = "ZIP";
    static constexpr const char* kLowerExtension = "zip";
    static std::vector<std::string> pack(const std::string& archive, const std::vector<std::string>& files) {
        std::vector<std::string> argv = {"zip", "-qX", archive};
        argv.insert(argv.end(), files.begin(), files.end());
        return argv;
    }
};

template <typename Build>
class CaseTwinsTest : public ::testing::Test {
protected:
    CaseTwinsTest() {
        std::filesystem::create_directories(dir_.file("made"));
        std::filesystem::create_directories(dir_.file("__kq__"));
        dir_.write("made/A.TXT", "upper");
        dir_.write("made/a.txt", "lower");
        dir_.write("made/GAME.EXE", "the program");
        EXPECT_EQ(test::runProgram(Build::pack(archive(), {"GAME.EXE", "A.TXT", "a.txt"}), dir_.file("made")), 0);
    }

    std::string archive() const { return dir_.file(std::string("TWINS.") + Build::kExtension); }
    std::string scratch() const { return dir_.file("__kq__"); }

    // Every member as 7-Zip extracts it, each under its own name.
    std::map<std::string, std::string> membersBy7z() const {
        TempDir out;
        EXPECT_EQ(test::runProgram({"7z", "x", "-y", "-o" + out.path(), archive()}, dir_.path()), 0);
        std::map<std::string, std::string> members;
        for (const std::string& name : out.list()) members[name] = out.read(name);
        return members;
    }

    TempDir dir_;
};

using TwinBuilds = ::testing::Types<LhaTwins, ZipTwins>;
TYPED_TEST_SUITE(CaseTwinsTest, TwinBuilds, test::LabelNames);

TYPED_TEST(CaseTwinsTest, TwinMembersExtractAsOneFileAndTheLaterWins) {
    Said said;
    ASSERT_EQ(TypeParam::extract(this->archive(), this->scratch(), said.out()), 0) << said.all();
    EXPECT_EQ(this->dir_.list("__kq__"), (std::vector<std::string>{"GAME.EXE", "a.txt"}));
    EXPECT_EQ(this->dir_.read("__kq__/a.txt"), "lower");
    EXPECT_TRUE(said.any("Warning: a.txt and A.TXT differ only in case; a.txt replaces A.TXT")) << said.all();
}

// The launch with Rezip on that changes nothing, and one that changes the
// file: each member keeps its own content.
TYPED_TEST(CaseTwinsTest, PackingBackNeverWritesOneTwinIntoTheOther) {
    Said said;
    ASSERT_EQ(TypeParam::extract(this->archive(), this->scratch(), said.out()), 0) << said.all();
    const std::string before = test::fileBytes(this->archive());
    ASSERT_EQ(TypeParam::add(this->archive(), this->scratch(), this->dir_.list("__kq__"), said.out()), 0)
        << said.all();
    EXPECT_EQ(test::fileBytes(this->archive()), before);

    this->dir_.write("__kq__/a.txt", "lower, changed by the program");
    ASSERT_EQ(TypeParam::add(this->archive(), this->scratch(), this->dir_.list("__kq__"), said.out()), 0)
        << said.all();
    std::map<std::string, std::string> members = this->membersBy7z();
    EXPECT_EQ(members["A.TXT"], "upper");
    EXPECT_EQ(members["a.txt"], "lower, changed by the program");
    EXPECT_EQ(members.size(), 3u);
}

// Both spellings in the folder to be packed: whichever went in, the other
// would be lost, so neither goes in and neither is held; every other file is
// packed and the add succeeds.
TYPED_TEST(CaseTwinsTest, TwoFilesOfOneDosNameAreLeftOutAndTheOthersPacked) {
    this->dir_.write("__kq__/SAVE.DAT", "one save");
    this->dir_.write("__kq__/save.dat", "another save");
    this->dir_.write("__kq__/OTHER.DAT", "packed as ever");
    const std::map<std::string, std::string> before = this->membersBy7z();
    Said said;
    HeldFiles held;
    EXPECT_EQ(TypeParam::add(this->archive(), this->scratch(), {"SAVE.DAT", "OTHER.DAT", "save.dat"}, said.out(),
                             &held),
              0)
        << said.all();
    EXPECT_TRUE(said.any("Warning: SAVE.DAT and save.dat are one file to DOS (their names differ only in case), "
                         "neither is added"))
        << said.all();
    std::map<std::string, std::string> expected = before;
    expected["OTHER.DAT"] = "packed as ever";
    EXPECT_EQ(this->membersBy7z(), expected);
    EXPECT_EQ(this->dir_.list("__kq__"), (std::vector<std::string>{"OTHER.DAT", "SAVE.DAT", "save.dat"}));
    EXPECT_TRUE(held.holds(this->dir_.file("__kq__/OTHER.DAT")));
    EXPECT_FALSE(held.holds(this->dir_.file("__kq__/SAVE.DAT")));
    EXPECT_FALSE(held.holds(this->dir_.file("__kq__/save.dat")));
}

// A member named as the archive in another case, extracted beside it, would
// take the archive's place; it is skipped instead.
TYPED_TEST(CaseTwinsTest, AMemberThatIsTheArchiveToDosIsSkipped) {
    const std::string upperName = std::string("GAME.") + TypeParam::kExtension;
    const std::string lowerName = std::string("game.") + TypeParam::kLowerExtension;
    this->dir_.write("made/" + upperName, "not the archive");
    const std::string archive = this->dir_.file("made/" + lowerName);
    ASSERT_EQ(test::runProgram(TypeParam::pack(archive, {upperName}), this->dir_.file("made")), 0);
    std::filesystem::remove(this->dir_.file("made/" + upperName));
    const std::string before = test::fileBytes(archive);

    Said said;
    EXPECT_NE(TypeParam::extract(archive, this->dir_.file("made"), said.out()), 0) << said.all();
    EXPECT_TRUE(said.any(upperName + " is the archive itself (" + lowerName + " to DOS), skipped")) << said.all();
    EXPECT_EQ(test::fileBytes(archive), before);
    EXPECT_FALSE(this->dir_.exists("made/" + upperName));
}

}  // namespace
}  // namespace qlb
