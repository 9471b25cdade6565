// What keeping directory listings could get wrong: a change made past the
// DOS layer (by a program between two commands, by the host, within the
// same second), and the layer's own deletes among names whose DOS names
// depend on one another. The oracle is a fresh layer over the same drive,
// which has read nothing yet.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>

#include "platform/archiver_test_support.h"
#include "platform/dos/directory_listings.h"
#include "platform/dos/dos_layer.h"
#include "platform/dos/dos_names.h"
#include "platform/doubles/test_devices.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace qlb {

struct DosLayerAccess {
    static uint64_t directoryReads(const DosLayer& dos) { return dos.listings_->reads(); }
};

namespace {

constexpr uint8_t kEverything = kAttributeHidden | kAttributeSystem | kAttributeDirectory;

// What DOS sees of the current directory: every entry with its DOS name,
// and what each of `names` resolves to.
std::vector<std::string> view(const DosLayer& dos, const std::vector<std::string>& names) {
    std::vector<std::string> seen;
    for (const FoundFile& f : dos.findEntries("*.*", kEverything).value) {
        seen.push_back(f.dosName + " = " + f.hostName + (f.directory ? " <DIR>" : ""));
    }
    for (const std::string& name : names) {
        DosResult<std::string> path = dos.hostPath(name);
        seen.push_back(name + " -> " + (path.ok() ? std::filesystem::path(path.value).filename().string() : "none"));
    }
    return seen;
}

// Two long names whose first aliases meet, and the first alias they met on.
struct MeetingNames {
    std::string first, second, alias;
};
MeetingNames namesMeetingOnOneAlias() {
    std::map<std::string, std::string> byAlias;
    for (int i = 0;; ++i) {
        std::string name = "Saved game " + std::to_string(i) + ".sav";
        auto [at, fresh] = byAlias.emplace(aliasCandidate(name, 0), name);
        if (!fresh) return {at->second, name, at->first};
    }
}

struct Change {
    const char* name;
    std::vector<std::string> files;     // before
    std::vector<std::string> folders;   // before
    std::string command;                // a shell command line that makes the change
    std::vector<std::string> lookups;   // DOS names to resolve afterwards
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name << ": " << c.command; }

std::vector<Change> changes() {
    MeetingNames meeting = namesMeetingOnOneAlias();
    return {
        {"FileAppears", {"A.DAT"}, {}, "touch B.DAT", {"B.DAT"}},
        {"FileGoes", {"A.DAT", "B.DAT"}, {}, "rm B.DAT", {"B.DAT", "A.DAT"}},
        {"Renamed", {"A.DAT"}, {}, "mv A.DAT C.DAT", {"A.DAT", "C.DAT"}},
        {"RenamedOverAnother", {"A.DAT", "C.DAT"}, {}, "mv A.DAT C.DAT", {"A.DAT", "C.DAT"}},
        {"CaseTwinAppears", {"F1.DAT"}, {}, "touch f1.dat", {"F1.DAT"}},
        {"CaseTwinGoes", {"F1.DAT", "f1.dat"}, {}, "rm f1.dat", {"F1.DAT"}},
        {"HiddenNameAppears", {"A.DAT"}, {}, "touch .A.DAT", {"A.DAT"}},
        {"FileBecomesFolder", {"A.DAT"}, {}, "rm A.DAT && mkdir A.DAT", {"A.DAT"}},
        {"FolderGoes", {"A.DAT"}, {"SUB"}, "rmdir SUB", {"SUB"}},
        {"AliasIsDisputed", {meeting.first}, {}, "touch '" + meeting.second + "'", {meeting.alias}},
        {"DisputeEnds", {meeting.first, meeting.second}, {}, "rm '" + meeting.second + "'", {meeting.alias}},
        {"ShortNameTakesAnAlias", {meeting.first}, {}, "touch '" + meeting.alias + "'", {meeting.alias}},
        {"LinkToAFolderAppears", {"A.DAT"}, {"SUB"}, "ln -s SUB LINK2", {"LINK2"}},
        {"LinkedFolderBecomesFile", {"A.DAT"}, {}, "rmdir ../elsewhere/T && touch ../elsewhere/T", {"LINK"}},
    };
}

class ChangePastTheLayer : public ::testing::TestWithParam<Change> {
protected:
    void SetUp() override {
        std::filesystem::create_directory(root.file("home"));
        std::filesystem::create_directory(root.file("elsewhere"));
        std::filesystem::create_directory(root.file("elsewhere/T"));
        // A link to a folder beside the drive: its own directory does not
        // change when the folder does.
        std::filesystem::create_directory_symlink("../elsewhere/T", root.file("home/LINK"));
        for (const std::string& f : GetParam().files) root.write("home/" + f, "x");
        for (const std::string& d : GetParam().folders) std::filesystem::create_directory(root.file("home/" + d));
        startDirectory_ = std::filesystem::current_path();
    }
    void TearDown() override { std::filesystem::current_path(startDirectory_); }

    std::string home() const { return root.file("home"); }
    std::vector<std::string> lookups() const {
        std::vector<std::string> names = GetParam().lookups;
        for (const std::string& f : GetParam().files) names.push_back(toUpperAscii(f));
        return names;
    }
    std::vector<std::string> freshView() const { return view(DosLayer(home()), lookups()); }

    test::TempDir root;
    RecordingDisplay display;
    ScriptedInput input;
    CountingSpeaker speaker;

private:
    std::filesystem::path startDirectory_;
};

// The host changes the directory right after the layer read it, within the
// same second: what the layer shows next is what a fresh look shows.
TEST_P(ChangePastTheLayer, ByTheHostBetweenTwoLooks) {
    DosLayer dos(home());
    std::vector<std::string> before = view(dos, lookups());
    ASSERT_EQ(before, freshView());
    ASSERT_EQ(test::runProgram({"sh", "-c", GetParam().command}, home()), 0);
    std::vector<std::string> after = view(dos, lookups());
    EXPECT_NE(after, before) << "the change is not one DOS can see";
    EXPECT_EQ(after, freshView());
}

// The same change by a program the interpreter runs, while the layer keeps
// its listings up to date with its own deletes (as the clean-up does).
TEST_P(ChangePastTheLayer, ByAProgramBetweenTwoDeletes) {
    root.write("home/change", "#!/bin/sh\n" + GetParam().command + "\n");
    ASSERT_EQ(chmod(root.file("home/change").c_str(), 0755), 0);
    root.write("home/X1.DAT", "x");
    root.write("home/X2.DAT", "x");
    Platform pc{display, input, speaker, DosLayer(home())};
    DosLayer::OwnChanges own(pc.dos);
    ASSERT_EQ(runCommand(pc, "del X1.DAT"), 0);
    view(pc.dos, lookups());
    ASSERT_EQ(runCommand(pc, "change"), 0);
    std::vector<std::string> after = view(pc.dos, lookups());
    EXPECT_EQ(after, freshView());
    ASSERT_EQ(runCommand(pc, "del X2.DAT"), 0);
    EXPECT_EQ(view(pc.dos, lookups()), freshView());
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangePastTheLayer, ::testing::ValuesIn(changes()),
                         [](const auto& info) { return std::string(info.param.name); });

// The layer's own deletes among names whose DOS names hang together: case
// twins, long names meeting on one alias, a short name that is another's
// alias. After every delete the layer shows what a fresh look shows.
TEST(OwnChanges, DeletesAmongNamesThatDependOnOneAnotherRenameAsAFreshLookDoes) {
    test::TempDir home;
    MeetingNames meeting = namesMeetingOnOneAlias();
    const std::vector<std::string> files = {"README.TXT", "readme.txt", "ReadMe.Txt", meeting.first, meeting.second,
                                            meeting.alias, "PLAIN.DAT", "Long file name.text", ".hidden"};
    for (const std::string& f : files) home.write(f, "x");
    std::filesystem::create_directory(home.file("folder"));
    std::filesystem::create_directory(home.file("FOLDER.X"));
    std::filesystem::create_directory(home.file("A long folder"));
    std::vector<std::string> lookups = {"README.TXT", meeting.alias, "FOLDER", "PLAIN.DAT"};

    DosLayer dos(home.path());
    DosLayer::OwnChanges own(dos);
    for (;;) {
        ASSERT_EQ(view(dos, lookups), view(DosLayer(home.path()), lookups));
        auto found = dos.findEntries("*.*", kAttributeDirectory);
        if (!found.ok()) break;
        // Files first, the first in DOS order, then folders the same way.
        const FoundFile* next = &found.value.front();
        for (const FoundFile& f : found.value) {
            if (!f.directory) {
                next = &f;
                break;
            }
        }
        DosError error = next->directory ? dos.removeDirectory(next->dosName) : dos.deleteFile(next->dosName);
        ASSERT_EQ(error, DosError::none) << next->dosName << " = " << next->hostName;
    }
    EXPECT_EQ(home.list(), std::vector<std::string>{".hidden"});
}

// Within a span the layer trusts what it keeps without asking for stamps, so
// the span must begin from what the directories hold: a change made by the
// host after the last look and before the span is seen within it.
TEST(OwnChanges, AChangeJustBeforeTheSpanIsSeenWithinIt) {
    test::TempDir home;
    home.write("A.DAT", "x");
    home.write("B.DAT", "x");
    DosLayer dos(home.path());
    ASSERT_EQ(dos.findFiles("*.*").value, (std::vector<std::string>{"A.DAT", "B.DAT"}));
    ASSERT_EQ(test::runProgram({"sh", "-c", "rm B.DAT && echo x > C.DAT"}, home.path()), 0);
    DosLayer::OwnChanges own(dos);
    EXPECT_EQ(dos.findFiles("*.*").value, (std::vector<std::string>{"A.DAT", "C.DAT"}));
    EXPECT_EQ(dos.deleteFile("C.DAT"), DosError::none);
    EXPECT_EQ(dos.deleteFile("B.DAT"), DosError::fileNotFound);
    EXPECT_EQ(home.list(), std::vector<std::string>{"A.DAT"});
}

// The point of keeping listings: a run of deletes in one directory reads it
// once, not once a delete; and what is kept by the layer's own changes is
// not trusted once others may change the directory again.
TEST(OwnChanges, DeletesReadTheDirectoryOnceAndOnlyWhileTheSpanLasts) {
    test::TempDir home;
    for (int i = 0; i < 200; ++i) home.write("F" + std::to_string(i) + ".DAT", "x");
    home.write("nothing", "#!/bin/sh\n");
    ASSERT_EQ(chmod(home.file("nothing").c_str(), 0755), 0);
    RecordingDisplay display;
    ScriptedInput input;
    CountingSpeaker speaker;
    Platform pc{display, input, speaker, DosLayer(home.path())};
    const std::filesystem::path start = std::filesystem::current_path();
    {
        DosLayer::OwnChanges own(pc.dos);
        uint64_t reads = DosLayerAccess::directoryReads(pc.dos);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(runCommand(pc, "del F" + std::to_string(i) + ".DAT"), 0);
        ASSERT_EQ(pc.dos.findFiles("*.*").value.size(), 101u);
        EXPECT_LE(DosLayerAccess::directoryReads(pc.dos) - reads, 1u);
        // A program may change the directory within one tick of a host whose
        // time stamps are coarse, leaving its stamp as it was: after any
        // program the directory is read again, even one that changed nothing.
        reads = DosLayerAccess::directoryReads(pc.dos);
        ASSERT_EQ(runCommand(pc, "nothing"), 0);
        ASSERT_EQ(pc.dos.findFiles("*.*").value.size(), 101u);
        EXPECT_EQ(DosLayerAccess::directoryReads(pc.dos) - reads, 1u);
        ASSERT_EQ(runCommand(pc, "del NOTHING"), 0);
    }
    // Outside the span the directory, changed a moment ago, proves nothing
    // by its stamp: each look reads it again.
    uint64_t reads = DosLayerAccess::directoryReads(pc.dos);
    ASSERT_EQ(runCommand(pc, "del F100.DAT"), 0);
    ASSERT_EQ(pc.dos.findFiles("*.*").value.size(), 99u);
    ASSERT_EQ(pc.dos.findFiles("*.*").value.size(), 99u);
    EXPECT_GE(DosLayerAccess::directoryReads(pc.dos) - reads, 3u);
    std::filesystem::current_path(start);
}

}  // namespace
}  // namespace qlb
