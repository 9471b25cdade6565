// What the archivers tell the clean-up, for both: an extraction holds each
// member file it wrote whole, an add holds the files it packed once the new
// archive is on the disk, and a file is held only while it is what the
// archiver saw. Whatever else happens to a file, it is no longer held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/archivers.h"
#include "platform/dos/held_files.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::fileBytes;
using test::Made;
using test::Said;
using test::TempDir;

using Builds = ::testing::Types<test::LhaArchiver, test::ZipArchiver>;

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// File times come from a clock that moves in ticks of a few milliseconds:
// waits until a change made now gets another change time than `path` has,
// as a program run between the extraction and the clean-up does.
void waitForTheNextTick(const std::string& path, const TempDir& dir) {
    const timespec was = statOf(path).st_ctim;
    const std::string probe = dir.file("tick.probe");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        test::writeBytes(probe, "tick");
        const timespec now = statOf(probe).st_ctim;
        if (now.tv_sec != was.tv_sec || now.tv_nsec != was.tv_nsec) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::filesystem::remove(probe);
}

void setModifiedTime(const std::string& path, const timespec& modified) {
    const timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

template <typename Build>
class HeldByExtraction : public ::testing::Test {
protected:
    HeldByExtraction() { std::filesystem::create_directory(root_.file("target")); }
    std::string archive() const { return root_.file(Build::kArchive); }
    std::string target(const std::string& relative) const { return root_.file("target/" + relative); }
    int extract() {
        said_ = Said();
        return Build::extract(archive(), root_.file("target"), said_.out(), &held_);
    }

    TempDir root_;
    Said said_;
    HeldFiles held_;
};
TYPED_TEST_SUITE(HeldByExtraction, Builds, test::LabelNames);

struct ChangeCase {
    const char* what;
    std::function<void(const std::string& path, const TempDir& root)> change;
    const char* movedTo = nullptr;  // below the target, where the file went
};

// What a program can do to an extracted file. Each takes the file out of
// the record, the quiet ones included: same size, same bytes, or the old
// modification time put back.
std::vector<ChangeCase> changeCases() {
    return {
        {"rewritten with the same size and its time put back",
         [](const std::string& path, const TempDir&) {
             const timespec modified = statOf(path).st_mtim;
             std::string bytes = fileBytes(path);
             bytes[0] ^= 0x01;
             test::writeBytes(path, bytes);
             setModifiedTime(path, modified);
         }},
        {"rewritten with the same bytes",
         [](const std::string& path, const TempDir&) { test::writeBytes(path, fileBytes(path)); }},
        {"appended to", [](const std::string& path, const TempDir&) { test::writeBytes(path, fileBytes(path) + "+"); }},
        {"touched with an old time",
         [](const std::string& path, const TempDir&) { setModifiedTime(path, timespec{315532800, 0}); }},
        {"replaced by a copy with its time",
         [](const std::string& path, const TempDir& root) {
             const std::string copy = root.file("copy.tmp");
             ASSERT_TRUE(std::filesystem::copy_file(path, copy));
             setModifiedTime(copy, statOf(path).st_mtim);
             std::filesystem::rename(copy, path);
         }},
        {"renamed away and back",
         [](const std::string& path, const TempDir&) {
             std::filesystem::rename(path, path + ".away");
             std::filesystem::rename(path + ".away", path);
         }},
        {"moved into a new folder",
         [](const std::string& path, const TempDir& root) {
             std::filesystem::create_directory(root.file("target/NEWDIR"));
             std::filesystem::rename(path, root.file("target/NEWDIR/MOVED.DAT"));
         },
         "NEWDIR/MOVED.DAT"},
        {"deleted", [](const std::string& path, const TempDir&) { std::filesystem::remove(path); }},
    };
}

TYPED_TEST(HeldByExtraction, EveryMemberWrittenIsHeldUntilItChanges) {
    const std::vector<ChangeCase> cases = changeCases();
    std::vector<Made> members = {{"KEPT.DAT", "left alone"}, {"DATA/DEEP.DAT", "left alone in a folder"}};
    for (size_t i = 0; i < cases.size(); ++i) {
        members.push_back({"F" + std::to_string(i) + ".DAT", "member " + std::to_string(i)});
    }
    TypeParam::make(this->archive(), members);
    ASSERT_EQ(this->extract(), 0) << this->said_.all();
    for (const Made& m : members) EXPECT_TRUE(this->held_.holds(this->target(m.name))) << m.name;

    waitForTheNextTick(this->target("KEPT.DAT"), this->root_);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string path = this->target("F" + std::to_string(i) + ".DAT");
        cases[i].change(path, this->root_);
        EXPECT_FALSE(this->held_.holds(path));
        if (cases[i].movedTo != nullptr) {
            EXPECT_FALSE(this->held_.holds(this->target(cases[i].movedTo)));
        }
    }
    EXPECT_TRUE(this->held_.holds(this->target("KEPT.DAT")));
    EXPECT_TRUE(this->held_.holds(this->target("DATA/DEEP.DAT")));
}

// Two members of one path (the second in a folder of another case, which
// DOS takes for the same): the later one's file is held; when the later
// one is damaged its file is removed and nothing is held there.
TYPED_TEST(HeldByExtraction, ALaterMemberOfThePathTakesTheRecordAndADamagedOneLeavesNone) {
    TypeParam::make(this->archive(), {{"DATA/GOOD.DAT", "first of good"},
                                      {"DATA/BAD.DAT", "first of bad"},
                                      {"data/GOOD.DAT", "second of good"},
                                      {"data/BAD.DAT", "damaged second of bad"}});
    std::string bytes = fileBytes(this->archive());
    bytes[bytes.find("damaged second of bad")] ^= 0x20;
    test::writeBytes(this->archive(), bytes);

    EXPECT_NE(this->extract(), 0) << this->said_.all();
    EXPECT_TRUE(this->said_.any(TypeParam::kCrcError)) << this->said_.all();
    EXPECT_EQ(fileBytes(this->target("DATA/GOOD.DAT")), "second of good");
    EXPECT_TRUE(this->held_.holds(this->target("DATA/GOOD.DAT")));
    EXPECT_FALSE(this->held_.holds(this->target("DATA/BAD.DAT")));
    EXPECT_FALSE(std::filesystem::exists(this->target("DATA/BAD.DAT")));
}

template <typename Build>
class HeldByAdd : public test::AddFixture<Build> {
protected:
    int addHolding(const std::vector<std::string>& names, HeldFiles& held) {
        this->said_ = Said();
        return Build::add(this->archive(), this->root_.file("src"), names, this->said_.out(), &held);
    }
};
TYPED_TEST_SUITE(HeldByAdd, Builds, test::LabelNames);

TYPED_TEST(HeldByAdd, APackedFileIsHeldAsItWasReadUntilItChanges) {
    this->put("GAME.EXE", "the program");
    this->put("SAVE.DAT", "a save");
    std::filesystem::create_directory(this->source("SAVES"));
    this->put("SAVES/slot 1.sav", "a save in a folder");
    const std::vector<std::string> names = {"GAME.EXE", "SAVE.DAT", "SAVES/slot 1.sav"};
    HeldFiles held;
    ASSERT_EQ(this->addHolding(names, held), 0) << this->said_.all();
    for (const std::string& name : names) EXPECT_TRUE(held.holds(this->source(name))) << name;

    waitForTheNextTick(this->source("SAVE.DAT"), this->root_);
    const timespec modified = statOf(this->source("SAVE.DAT")).st_mtim;
    this->put("SAVE.DAT", "a sav!");
    setModifiedTime(this->source("SAVE.DAT"), modified);
    EXPECT_FALSE(held.holds(this->source("SAVE.DAT")));
    EXPECT_TRUE(held.holds(this->source("GAME.EXE")));

    // Nothing changed since: the archive stays as it is and holds them all.
    this->put("SAVE.DAT", "a save");
    HeldFiles again;
    ASSERT_EQ(this->addHolding(names, again), 0) << this->said_.all();
    EXPECT_TRUE(this->said_.any("is up to date")) << this->said_.all();
    for (const std::string& name : names) EXPECT_TRUE(again.holds(this->source(name))) << name;
}

// Every way an add fails before the archive is replaced: nothing is held,
// not even the files it had read.
TYPED_TEST(HeldByAdd, AFailedAddHoldsNothing) {
    this->put("A.TXT", "a");
    this->put("B.TXT", "b");
    HeldFiles first;
    ASSERT_EQ(this->addHolding({"A.TXT"}, first), 0) << this->said_.all();
    const std::string good = fileBytes(this->archive());
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> names;
    } cases[] = {
        {"a named file is missing", [] {}, {"A.TXT", "B.TXT", "MISSING.TXT"}},
        {"the archive is damaged", [&] { test::writeBytes(this->archive(), good.substr(0, good.size() - 3)); },
         {"A.TXT", "B.TXT"}},
        {"the archive is read-only",
         [&] { std::filesystem::permissions(this->archive(), std::filesystem::perms::owner_read); },
         {"A.TXT", "B.TXT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeBytes(this->archive(), good);
        std::filesystem::permissions(this->archive(), std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
        c.arrange();
        HeldFiles held;
        EXPECT_NE(this->addHolding(c.names, held), 0) << this->said_.all();
        EXPECT_TRUE(held.empty());
    }
}

// Nothing to pack is no failure: no archive is made, nothing is held.
TYPED_TEST(HeldByAdd, NothingToAddMakesNoArchiveAndSucceeds) {
    this->put(".hidden", "a name DOS cannot see");
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{}, std::vector<std::string>{".hidden", "../outside.txt", ""}}) {
        HeldFiles held;
        EXPECT_EQ(this->addHolding(names, held), 0) << this->said_.all();
        EXPECT_TRUE(this->said_.any("not created")) << this->said_.all();
        EXPECT_FALSE(std::filesystem::exists(this->archive()));
        EXPECT_TRUE(held.empty());
    }
}

// A new name that an extraction would not give back as it is goes in under
// no other name: it is skipped with a warning, and the rest is packed.
TYPED_TEST(HeldByAdd, ANewNameAnArchiveCannotHoldAsItIsIsSkipped) {
    this->put("GOOD.DAT", "good");
    this->put("BACK\\SLASH.DAT", "a separator to DOS");
    this->put("C:DRIVE.DAT", "a drive to DOS");
    this->put("BELL\a.DAT", "a control character");
    std::filesystem::create_directory(this->source("DIR"));
    this->put("DIR/ESC\x1b[2J.DAT", "a control character in a folder");
    HeldFiles held;
    ASSERT_EQ(this->addHolding({"GOOD.DAT", "BACK\\SLASH.DAT", "C:DRIVE.DAT", "BELL\a.DAT", "DIR/ESC\x1b[2J.DAT"},
                               held),
              0)
        << this->said_.all();
    const std::vector<test::Stored> members = this->members();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, "GOOD.DAT");
    for (const char* shown : {"BACK\\SLASH.DAT", "C:DRIVE.DAT", "BELL?.DAT", "DIR\\ESC?[2J.DAT"}) {
        EXPECT_TRUE(this->said_.any(std::string("Warning: ") + shown + " is a name DOS archives cannot hold, skipped"))
            << shown << "\n"
            << this->said_.all();
    }
    EXPECT_TRUE(held.holds(this->source("GOOD.DAT")));
    EXPECT_FALSE(held.holds(this->source("C:DRIVE.DAT")));
}

}  // namespace
}  // namespace qlb
