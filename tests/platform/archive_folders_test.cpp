// Archives whose members sit in folders, for both archivers: the folders are
// made below the target and nowhere else, a member comes back to the member
// it was extracted from, and a new file of a folder becomes a member of its
// own. What we write is read back by the other tools too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/lzh/lzh_headers.h"
#include "platform/command_test_support.h"
#include "platform/lzh_test_archives.h"
#include "platform/zip_test_archives.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::fileBytes;
using test::Said;
using test::TempDir;

struct Member {
    std::string storedPath;
    std::string content;
};

// LZH archives made as level 0 members stored -lh0-, names as given.
struct LhaFormat {
    static constexpr const char* kName = "GAME.LZH";
    static constexpr bool kLongNames = false;  // a level 0 header holds at most 233 name bytes
    static void make(const std::string& path, const std::vector<Member>& members) {
        std::string bytes;
        for (const Member& m : members) bytes += test::level0Member(m.storedPath, m.content);
        test::writeBytes(path, bytes + test::kLzhEnd);
    }
    static int extract(const std::string& archive, const std::string& target, Said& said) {
        return lhaExtract(archive, target, said.out());
    }
    static int add(const std::string& archive, const std::string& source, const std::vector<std::string>& names,
                   Said& said) {
        return lhaAdd(archive, source, names, said.out());
    }
    // Stored paths with '/' between the components, as liblhasa gives them.
    static std::vector<std::string> storedPaths(const std::string& archive) {
        std::vector<std::string> paths;
        int fd = ::open(archive.c_str(), O_RDONLY);
        struct stat st {};
        ::fstat(fd, &st);
        for (const LzhMember& m : listLzhMembers(fd, static_cast<uint64_t>(st.st_size)).members) {
            std::string path = m.storedPath();
            std::replace(path.begin(), path.end(), '\\', '/');
            paths.push_back(path);
        }
        ::close(fd);
        return paths;
    }
    static std::vector<std::vector<std::string>> readers(const std::string& archive) {
        return {{"lhasa", "t", archive}, {"jlha", "t", archive}, {"7z", "t", archive}, {"bsdtar", "-tf", archive}};
    }
    // The launch's commands: extract inside the scratch directory.
    static std::vector<std::string> extractCommands() { return {"md __kq__", "cd __kq__", "lha e  C:\\\\GAME"}; }
    static std::string addCommand() { return "lha a C:\\\\GAME *.*"; }
};

struct ZipFormat {
    static constexpr const char* kName = "GAME.ZIP";
    static constexpr bool kLongNames = true;
    static void make(const std::string& path, const std::vector<Member>& members) {
        std::vector<test::MadeEntry> entries;
        for (const Member& m : members) entries.push_back({m.storedPath, m.content});
        test::makeZip(path, entries);
    }
    static int extract(const std::string& archive, const std::string& target, Said& said) {
        return zipExtract(archive, target, said.out());
    }
    static int add(const std::string& archive, const std::string& source, const std::vector<std::string>& names,
                   Said& said) {
        return zipAdd(archive, source, names, said.out());
    }
    // Stored paths with '/' between the components.
    static std::vector<std::string> storedPaths(const std::string& archive) {
        std::vector<std::string> paths;
        int error = 0;
        zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
        if (zip == nullptr) return paths;
        for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
            std::string path = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
            std::replace(path.begin(), path.end(), '\\', '/');
            paths.push_back(path);
        }
        zip_discard(zip);
        return paths;
    }
    static std::vector<std::vector<std::string>> readers(const std::string& archive) {
        return {{"unzip", "-tq", archive}, {"7z", "t", archive}, {"bsdtar", "-tf", archive}};
    }
    static std::vector<std::string> extractCommands() {
        return {"md __kq__", "pkunzip GAME C:\\\\__kq__", "cd __kq__"};
    }
    static std::string addCommand() { return "pkzip C:\\\\GAME"; }
};

// Every path below `root` that is a plain file, with its content.
std::map<std::string, std::string> filesBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const std::string& path : test::treeOf(root)) {
        std::string full = root + "/" + path;
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(full))) files[path] = fileBytes(full);
    }
    return files;
}

// The content of the file DOS finds at `relative` below `root`, case
// ignored, or "(missing)".
std::string readIgnoringCase(const std::string& root, const std::string& relative) {
    std::string found = test::pathIgnoringCase(root, relative);
    return found.empty() ? "(missing)" : fileBytes(root + "/" + found);
}

// The same with the paths' letters folded.
std::map<std::string, std::string> foldedFilesBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    for (auto& [path, content] : filesBelow(root)) files[foldedPath(path)] = std::move(content);
    return files;
}

// The plain files below `root` as host paths relative to it, as the add
// command hands them over.
std::vector<std::string> relativeFiles(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& [path, content] : filesBelow(root)) names.push_back(path);
    return names;
}

template <typename Format>
class ArchiveFolders : public ::testing::Test {
protected:
    ArchiveFolders() {
        std::filesystem::create_directories(root_.file("a/b/target"));
    }
    std::string archive() const { return root_.file(Format::kName); }
    std::string target() const { return root_.file("a/b/target"); }

    void expectOtherToolsRead() const {
        for (const std::vector<std::string>& reader : Format::readers(archive())) {
            EXPECT_EQ(test::runProgram(reader, root_.path()), 0) << reader.front();
        }
    }

    TempDir root_;
    Said said_;
};

using Formats = ::testing::Types<LhaFormat, ZipFormat>;
class FormatNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, LhaFormat> ? "Lha" : "Zip";
    }
};
TYPED_TEST_SUITE(ArchiveFolders, Formats, FormatNames);

struct ComponentCase {
    std::string stored;
    std::optional<std::string> extractedAs;  // nothing: skipped with a warning
    std::string warning = {};
    bool needsLongNames = false;
};

// Stored paths as hostile or odd archives hold them. Every folder stays
// below the target; the drive, the root, "." and ".." are dropped. Case is
// not compared: liblhasa gives the folders of an all-capitals DOS path in
// lower case, and DOS does not tell them apart.
std::vector<ComponentCase> componentCases() {
    const std::string longest(kMaxMemberNameBytes, 'n');
    return {
        {"DATA/LEVEL.DAT", "DATA/LEVEL.DAT"},
        {"DATA\\SUB\\DEEP\\MAP.DAT", "DATA/SUB/DEEP/MAP.DAT"},
        {"..\\..\\UP\\UP.DAT", "UP/UP.DAT"},
        {"C:\\GAMES\\DRIVE.DAT", "GAMES/DRIVE.DAT"},
        {"c:ROOTLESS.DAT", "ROOTLESS.DAT"},
        {"/ABS/ROOT.DAT", "ABS/ROOT.DAT"},
        {"./DOT/./HERE.DAT", "DOT/HERE.DAT"},
        {"DATA//TWO//SLASHES.DAT", "DATA/TWO/SLASHES.DAT"},
        {"SUB/C:NOTADRIVE.DAT", "SUB/C:NOTADRIVE.DAT"},  // only a leading drive is one
        {"Long Folder Name/long file name.text", "Long Folder Name/long file name.text"},
        {"BAD*NAME?/X<Y>.DAT", "BAD*NAME?/X<Y>.DAT"},
        // Case twins of one folder are one DOS folder: the one made first.
        {"data/lower.dat", "DATA/lower.dat"},
        {"Data\\Sub\\MIXED.DAT", "DATA/SUB/MIXED.DAT"},
        {"dAtA/sUb/AGAIN.DAT", "DATA/SUB/AGAIN.DAT"},
        {"games/THIRD.DAT", "GAMES/THIRD.DAT"},
        {"Games/FOURTH.DAT", "GAMES/FOURTH.DAT"},
        {".HIDDEN/X.DAT", std::nullopt, "begins with '.'"},
        {"DATA/.profile", std::nullopt, "begins with '.'"},
        {"DATA/..", std::nullopt, "is not a file name"},
        {"x:", std::nullopt, "is not a file name"},
        {"DATA/" + longest, "DATA/" + longest, {}, true},
        {"DATA/" + longest + "n/X.DAT", std::nullopt, "is not a file name", true},
    };
}

TYPED_TEST(ArchiveFolders, HostileAndOddComponentsStayBelowTheTargetAndComeBackToTheirMembers) {
    std::vector<Member> members;
    std::vector<ComponentCase> cases;
    for (const ComponentCase& c : componentCases()) {
        if (c.needsLongNames && !TypeParam::kLongNames) continue;
        cases.push_back(c);
        members.push_back({c.stored, "content of " + c.stored});
    }
    TypeParam::make(this->archive(), members);
    ASSERT_EQ(TypeParam::extract(this->archive(), this->target(), this->said_), 0) << this->said_.all();

    EXPECT_EQ(test::treeOutside(this->root_.path(), "a/b/target"),
              (std::vector<std::string>{TypeParam::kName, "a", "a/b", "a/b/target"}));
    std::map<std::string, std::string> expected;
    const std::string said = foldedPath(this->said_.all());
    for (const ComponentCase& c : cases) {
        SCOPED_TRACE(c.stored);
        if (c.extractedAs) {
            expected[foldedPath(*c.extractedAs)] = "content of " + c.stored;
        } else {
            const std::string shown = foldedPath(displayName(c.stored));
            EXPECT_TRUE(said.find(shown + "\" " + c.warning) != std::string::npos ||
                        said.find(shown + " " + c.warning) != std::string::npos)
                << this->said_.all();
        }
    }
    EXPECT_EQ(foldedFilesBelow(this->target()), expected);

    // The program changes every file; each goes back to its own member,
    // which keeps the path it was stored under.
    std::map<std::string, std::string> changed;
    int count = 0;
    for (const std::string& path : relativeFiles(this->target())) {
        const std::string content = "changed #" + std::to_string(++count);
        test::writeBytes(this->target() + "/" + path, content);
        changed[foldedPath(path)] = content;
    }
    const std::vector<std::string> before = TypeParam::storedPaths(this->archive());
    Said added;
    ASSERT_EQ(TypeParam::add(this->archive(), this->target(), relativeFiles(this->target()), added), 0) << added.all();
    EXPECT_EQ(TypeParam::storedPaths(this->archive()), before) << added.all();
    TempDir again;
    Said extractedAgain;
    TypeParam::extract(this->archive(), again.path(), extractedAgain);
    EXPECT_EQ(foldedFilesBelow(again.path()), changed);
    this->expectOtherToolsRead();
}

// Two members of one name in two folders used to meet in one file.
TYPED_TEST(ArchiveFolders, MembersOfOneNameInTwoFoldersStayApartBothWays) {
    TypeParam::make(this->archive(), {{"A\\X.DAT", "first"}, {"B\\X.DAT", "second"}, {"X.DAT", "top"}});
    ASSERT_EQ(TypeParam::extract(this->archive(), this->target(), this->said_), 0) << this->said_.all();
    EXPECT_EQ(foldedFilesBelow(this->target()),
              (std::map<std::string, std::string>{{"a/x.dat", "first"}, {"b/x.dat", "second"}, {"x.dat", "top"}}));

    test::writeBytes(this->target() + "/" + test::pathIgnoringCase(this->target(), "A/X.DAT"), "first, saved");
    test::writeBytes(this->target() + "/" + test::pathIgnoringCase(this->target(), "B/X.DAT"), "second, saved");
    Said added;
    ASSERT_EQ(TypeParam::add(this->archive(), this->target(), relativeFiles(this->target()), added), 0)
        << added.all();
    EXPECT_EQ(TypeParam::storedPaths(this->archive()), (std::vector<std::string>{"A/X.DAT", "B/X.DAT", "X.DAT"}));
    TempDir again;
    Said quiet;
    ASSERT_EQ(TypeParam::extract(this->archive(), again.path(), quiet), 0) << quiet.all();
    EXPECT_EQ(foldedFilesBelow(again.path()),
              (std::map<std::string, std::string>{
                  {"a/x.dat", "first, saved"}, {"b/x.dat", "second, saved"}, {"x.dat", "top"}}));
    this->expectOtherToolsRead();
}

// A link the program left where a folder belongs is never written through,
// and never read through when packing.
TYPED_TEST(ArchiveFolders, ALinkWhereAFolderBelongsIsNeitherWrittenNorReadThrough) {
    std::filesystem::create_directory(this->root_.file("outside"));
    test::writeBytes(this->root_.file("outside/LEVEL.DAT"), "keep me");
    std::filesystem::create_symlink("../../../outside", this->target() + "/DATA");
    TypeParam::make(this->archive(), {{"DATA/LEVEL.DAT", "evil"}, {"OTHER/LEVEL.DAT", "fine"}});
    EXPECT_NE(TypeParam::extract(this->archive(), this->target(), this->said_), 0) << this->said_.all();
    EXPECT_NE(foldedPath(this->said_.all()).find("data exists and is not a folder, skipped"), std::string::npos)
        << this->said_.all();
    EXPECT_EQ(fileBytes(this->root_.file("outside/LEVEL.DAT")), "keep me");
    EXPECT_EQ(readIgnoringCase(this->target(), "OTHER/LEVEL.DAT"), "fine");

    Said added;
    const std::string other = test::pathIgnoringCase(this->target(), "OTHER/LEVEL.DAT");
    ASSERT_EQ(TypeParam::add(this->archive(), this->target(), {"DATA/LEVEL.DAT", other}, added), 0) << added.all();
    EXPECT_TRUE(added.any("DATA\\LEVEL.DAT is not a plain file")) << added.all();
    TempDir again;
    Said quiet;
    ASSERT_EQ(TypeParam::extract(this->archive(), again.path(), quiet), 0);
    EXPECT_EQ(readIgnoringCase(again.path(), "DATA/LEVEL.DAT"), "evil");
}

// A file of the archive stands where a later member needs a folder.
TYPED_TEST(ArchiveFolders, AFileWhereAFolderBelongsSkipsTheMembersBelowIt) {
    TypeParam::make(this->archive(), {{"DATA", "a file"}, {"DATA/LEVEL.DAT", "level"}, {"MORE.DAT", "more"}});
    EXPECT_NE(TypeParam::extract(this->archive(), this->target(), this->said_), 0) << this->said_.all();
    EXPECT_NE(foldedPath(this->said_.all()).find("data exists and is not a folder, skipped"), std::string::npos)
        << this->said_.all();
    EXPECT_EQ(foldedFilesBelow(this->target()),
              (std::map<std::string, std::string>{{"data", "a file"}, {"more.dat", "more"}}));
}

// Names of one folder that differ only in case are one DOS name there as
// anywhere: the later member wins, with a warning; a file member named as
// a folder made before it does not become its twin.
TYPED_TEST(ArchiveFolders, CaseTwinsInAFolderAreOneFile) {
    TypeParam::make(this->archive(), {{"DATA/TWIN.DAT", "first"},
                                      {"OTHER/X.DAT", "elsewhere"},
                                      {"data\\twin.dat", "second"},
                                      {"other", "a file named as a folder"}});
    EXPECT_NE(TypeParam::extract(this->archive(), this->target(), this->said_), 0) << this->said_.all();
    EXPECT_EQ(foldedFilesBelow(this->target()),
              (std::map<std::string, std::string>{{"data/twin.dat", "second"}, {"other/x.dat", "elsewhere"}}));
    const std::string said = foldedPath(this->said_.all());
    EXPECT_NE(said.find("differ only in case"), std::string::npos) << this->said_.all();
    EXPECT_NE(said.find("which is not a plain file, skipped"), std::string::npos) << this->said_.all();
}

// Members of many folders in turn, each folder's twin coming back after
// the others: more folders than are kept open at once.
TYPED_TEST(ArchiveFolders, CaseTwinsMeetInTheirFolderWhateverTheOrderOfTheMembers) {
    constexpr int kFolders = 300;
    std::vector<Member> members;
    std::map<std::string, std::string> expected;
    for (int i = 0; i < kFolders; ++i) members.push_back({"D" + std::to_string(i) + "/SAVE.DAT", "first"});
    for (int i = 0; i < kFolders; ++i) {
        members.push_back({"d" + std::to_string(i) + "/save.dat", "second " + std::to_string(i)});
        expected["d" + std::to_string(i) + "/save.dat"] = "second " + std::to_string(i);
    }
    TypeParam::make(this->archive(), members);
    Said said;
    ASSERT_EQ(TypeParam::extract(this->archive(), this->target(), said), 0) << said.all();
    EXPECT_EQ(foldedFilesBelow(this->target()), expected);
    EXPECT_EQ(this->root_.list("a/b/target").size(), static_cast<size_t>(kFolders));
}

// Folders already in the target under another case are the ones DOS finds,
// at the top and below a folder opened before: members go into them and no
// second folder is made.
TYPED_TEST(ArchiveFolders, MembersGoIntoFoldersThatAreThereInAnotherCase) {
    std::filesystem::create_directories(this->target() + "/Top/Inner");
    TypeParam::make(this->archive(), {{"TOP/X.DAT", "x"}, {"top/INNER/Y.DAT", "y"}, {"TOP/new/Z.DAT", "z"}});
    Said said;
    ASSERT_EQ(TypeParam::extract(this->archive(), this->target(), said), 0) << said.all();
    EXPECT_EQ(this->root_.list("a/b/target"), std::vector<std::string>{"Top"});
    EXPECT_EQ(this->root_.list("a/b/target/Top"), (std::vector<std::string>{"Inner", "X.DAT", "new"}));
    EXPECT_EQ(this->root_.list("a/b/target/Top/Inner"), std::vector<std::string>{"Y.DAT"});
    EXPECT_EQ(this->root_.list("a/b/target/Top/new"), std::vector<std::string>{"Z.DAT"});
}

// Two files of one DOS path in a folder: neither goes in, the others do.
TYPED_TEST(ArchiveFolders, TwoFilesOfOneDosPathInAFolderAreLeftOut) {
    TypeParam::make(this->archive(), {{"SAVES/SLOT.SAV", "old"}});
    std::filesystem::create_directory(this->target() + "/SAVES");
    test::writeBytes(this->target() + "/SAVES/SLOT.SAV", "one");
    test::writeBytes(this->target() + "/SAVES/slot.sav", "other");
    test::writeBytes(this->target() + "/SAVES/NEXT.SAV", "next");
    Said added;
    EXPECT_EQ(TypeParam::add(this->archive(), this->target(), {"SAVES/SLOT.SAV", "SAVES/NEXT.SAV", "SAVES/slot.sav"},
                             added),
              0)
        << added.all();
    EXPECT_TRUE(added.any("Warning: SAVES\\SLOT.SAV and SAVES\\slot.sav are one file to DOS")) << added.all();
    EXPECT_EQ(TypeParam::storedPaths(this->archive()), (std::vector<std::string>{"SAVES/SLOT.SAV", "SAVES/NEXT.SAV"}));
    TempDir again;
    Said quiet;
    ASSERT_EQ(TypeParam::extract(this->archive(), again.path(), quiet), 0) << quiet.all();
    EXPECT_EQ(filesBelow(again.path()),
              (std::map<std::string, std::string>{{"SAVES/NEXT.SAV", "next"}, {"SAVES/SLOT.SAV", "old"}}));
}

// The launch's own command lines on the DOS layer: what a program writes in
// a folder, a new one included, is packed back; a flat archive stays flat.
template <typename Format>
class FolderCommands : public test::CommandFixture {
protected:
    void extract() {
        for (const std::string& command : Format::extractCommands()) this->run(command);
    }
    std::string archive() const { return this->home.file(Format::kName); }
};
TYPED_TEST_SUITE(FolderCommands, Formats, FormatNames);

TYPED_TEST(FolderCommands, ARezipPacksTheFoldersBackAndANewFolderFileUnderItsHostNames) {
    TypeParam::make(this->archive(), {{"GAME.EXE", "game"}, {"DATA\\LEVEL.DAT", "level 1"}});
    this->extract();
    const std::string level = test::pathIgnoringCase(this->home.file("__kq__"), "DATA/LEVEL.DAT");
    ASSERT_EQ(readIgnoringCase(this->home.file("__kq__"), "DATA/LEVEL.DAT"), "level 1");
    this->home.write("__kq__/" + level, "level 2");
    this->home.write("__kq__/saves/slot1.sav", "saved");
    this->home.write("__kq__/Saved Games/first slot.sav", "long names");
    this->home.write("__kq__/4XU/slot 1.sav", "long name in a short folder");
    this->home.write("__kq__/saves/.backup", "hidden from DOS");
    this->home.write("__kq__/.cache/X.DAT", "hidden folder");
    ASSERT_EQ(this->run(TypeParam::addCommand()), 0);

    // New members keep the names the program gave, in folders as at the
    // top; the folders come in the order DOS lists them.
    EXPECT_EQ(TypeParam::storedPaths(this->archive()),
              (std::vector<std::string>{"GAME.EXE", "DATA/LEVEL.DAT", "4XU/slot 1.sav", "Saved Games/first slot.sav",
                                        "saves/slot1.sav"}));
    TempDir out;
    Said said;
    ASSERT_EQ(TypeParam::extract(this->archive(), out.path(), said), 0) << said.all();
    EXPECT_EQ(filesBelow(out.path()), (std::map<std::string, std::string>{
                                          {"4XU/slot 1.sav", "long name in a short folder"},
                                          {"DATA/LEVEL.DAT", "level 2"},
                                          {"GAME.EXE", "game"},
                                          {"Saved Games/first slot.sav", "long names"},
                                          {"saves/slot1.sav", "saved"},
                                      }));
    for (const std::vector<std::string>& reader : TypeParam::readers(this->archive())) {
        EXPECT_EQ(test::runProgram(reader, this->home.path()), 0) << reader.front();
    }
}

// A game of a flat archive that makes its save folder on first use: the
// folder goes in with its path, and the archive's own members stay as they
// were stored.
TYPED_TEST(FolderCommands, AFlatArchiveTakesInAFolderTheProgramMade) {
    TypeParam::make(this->archive(), {{"GAME.EXE", "game"}, {"SAVE.DAT", "old"}});
    const std::vector<std::string> before = TypeParam::storedPaths(this->archive());
    this->extract();
    this->home.write("__kq__/SAVES/SLOT1.SAV", "made by the program");
    this->home.write("__kq__/SAVES/DEEPER/SLOT2.SAV", "and below it");
    ASSERT_EQ(this->run(TypeParam::addCommand()), 0);
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), {"SAVES/SLOT1.SAV", "SAVES/DEEPER/SLOT2.SAV"});
    EXPECT_EQ(TypeParam::storedPaths(this->archive()), expected);
    TempDir out;
    Said said;
    ASSERT_EQ(TypeParam::extract(this->archive(), out.path(), said), 0) << said.all();
    EXPECT_EQ(filesBelow(out.path()), (std::map<std::string, std::string>{
                                          {"GAME.EXE", "game"},
                                          {"SAVE.DAT", "old"},
                                          {"SAVES/DEEPER/SLOT2.SAV", "and below it"},
                                          {"SAVES/SLOT1.SAV", "made by the program"},
                                      }));
}

// A flat run that made no folder writes the archive it always did: the one
// an add of the top-level files alone makes, byte for byte, and none at all
// when nothing changed.
TYPED_TEST(FolderCommands, AFlatRunWithoutAFolderStaysByteForByteAsBefore) {
    TypeParam::make(this->archive(), {{"GAME.EXE", "game"}, {"SAVE.DAT", "old"}});
    const std::string untouched = fileBytes(this->archive());
    this->extract();
    ASSERT_EQ(this->run(TypeParam::addCommand()), 0);
    EXPECT_EQ(fileBytes(this->archive()), untouched);

    this->home.write("__kq__/SAVE.DAT", "saved again");
    this->home.write("__kq__/NEW.DAT", "a new file");
    const std::string copy = this->home.file("COPY.BIN");
    std::filesystem::copy_file(this->archive(), copy);
    Said direct;
    ASSERT_EQ(TypeParam::add(copy, this->home.file("__kq__"), {"GAME.EXE", "NEW.DAT", "SAVE.DAT"}, direct), 0)
        << direct.all();
    ASSERT_EQ(this->run(TypeParam::addCommand()), 0);
    EXPECT_NE(fileBytes(this->archive()), untouched);
    EXPECT_EQ(fileBytes(this->archive()), fileBytes(copy));
}

}  // namespace
}  // namespace qlb
