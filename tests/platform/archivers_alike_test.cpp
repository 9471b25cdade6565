// What lha and pkzip do alike, one suite over both: an add keeps what it
// does not change byte for byte, rewrites nothing when nothing changed,
// skips what is not a plain file and leaves the archive whole (and no work
// file) when it fails; an extraction stays inside its target, never writes
// through a link and names what is damaged. What we write is read back by
// the other tools too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/lzh/lzh_headers.h"
#include "platform/lzh_test_archives.h"
#include "platform/zip_test_archives.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::fileBytes;
using test::Said;
using test::DamageCase;
using test::Made;
using test::Stored;
using test::TempDir;

using Builds = ::testing::Types<test::LhaArchiver, test::ZipArchiver>;

// The cast to unsigned char matters because tolower is undefined for negative values, which a
// plain char can hold for bytes of 0x80 and above.
std::string lowerCase(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Each TYPED_TEST on this suite is compiled and run once per entry of Builds, with TypeParam as
// the archiver under test. What the two formats differ in, such as names, words and messages,
// comes from static members of TypeParam, so a test body holds only what is true of both.
// Inherited members need this-> because the base class depends on the template parameter.
template <typename Build>
class ArchiverAdd : public test::AddFixture<Build> {};
TYPED_TEST_SUITE(ArchiverAdd, Builds, test::LabelNames);

// The four files cover different packing paths: noise longer than 64 KiB, a long run of one letter
// with a different tail, no data at all, and a single byte. The result is judged three ways: by
// the member list, by other tools and by extracting it again.
TYPED_TEST(ArchiverAdd, ANewArchiveReadsBackEverywhere) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"GAME.EXE", test::noiseBytes(70000, 1)},
        {"README.TXT", std::string(20000, 'r') + "the end"},
        {"EMPTY.DAT", ""},
        {"ONE.B", "Z"},
    };
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
        this->put(name, bytes);
        names.push_back(name);
    }
    ASSERT_EQ(this->add(names), 0) << this->said_.all();
    this->expectSaidChanges("Adding", names);

    // Members must lie in the order the names were given to add, so the lists are compared as they
    // are, without sorting.
    std::vector<std::string> stored;
    for (const Stored& m : this->members()) stored.push_back(m.name);
    EXPECT_EQ(stored, names);
    TypeParam::expectNewArchiveForm(this->archive());
    this->expectOtherToolsAgree();
    const std::map<std::string, std::string> back = this->extracted();
    // The count rules out extra files, and the loop below then needs to look only for the expected
    // ones. In the loop the ASSERT stops the test before a missing entry would be dereferenced.
    EXPECT_EQ(back.size(), files.size());
    for (const auto& [name, bytes] : files) {
        const auto found = back.find(name);
        ASSERT_NE(found, back.end()) << name;
        // Comparing with == inside EXPECT_TRUE keeps a failure from printing 70000 bytes of noise;
        // the name is enough to find the file.
        EXPECT_TRUE(found->second == bytes) << name << " differs";
    }
}

// The member replaced is the middle one of three, so there is a neighbour on each side that has to
// be carried over. The second add names B.TXT alone, which also shows that members not named are
// kept.
TYPED_TEST(ArchiverAdd, ReplacingAMemberKeepsTheOthersByteForByteAndInPlace) {
    this->put("A.TXT", "first");
    this->put("B.TXT", "second");
    this->put("C.TXT", test::noiseBytes(3000, 2));
    ASSERT_EQ(this->add({"A.TXT", "B.TXT", "C.TXT"}), 0);
    const std::vector<Stored> before = this->members();

    this->put("B.TXT", "second, changed by the game");
    ASSERT_EQ(this->add({"B.TXT"}), 0) << this->said_.all();
    this->expectSaidChanges("Updating", {"B.TXT"});

    const std::vector<Stored> after = this->members();
    ASSERT_EQ(after.size(), 3u);
    // Indexes 0 and 2 are A.TXT and C.TXT. Comparing by index checks the order along with the
    // content: a replacement appended at the end would put C.TXT at index 1 and fail here.
    for (size_t i : {0u, 2u}) {
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_TRUE(after[i].bytes == before[i].bytes) << after[i].name;
        EXPECT_EQ(after[i].mtime, before[i].mtime) << after[i].name;
    }
    EXPECT_EQ(after[1].name, "B.TXT");
    EXPECT_NE(after[1].bytes, before[1].bytes);
    this->expectOtherToolsAgree();
    EXPECT_EQ(this->extractedFile("B.TXT"), "second, changed by the game");
}

TYPED_TEST(ArchiverAdd, AFileReplacesTheMemberOfItsNameRegardlessOfCaseAndTheStoredNameStays) {
    this->put("GAME.EXE", "old");
    this->put("OTHER.DAT", "left alone");
    ASSERT_EQ(this->add({"GAME.EXE", "OTHER.DAT"}), 0);
    const std::vector<Stored> before = this->members();
    // The old file goes first so that the source holds only the lower-case name. Otherwise a
    // case-sensitive file system would keep both files, and one that ignores case would keep the
    // old spelling.
    std::filesystem::remove(this->source("GAME.EXE"));
    this->put("game.exe", "new and longer");
    ASSERT_EQ(this->add({"game.exe"}), 0) << this->said_.all();
    const std::vector<Stored> after = this->members();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].name, "GAME.EXE");
    // "new and longer" is 14 bytes, so the stored size shows that the new content sits under the
    // old capital name.
    EXPECT_EQ(after[0].size, 14u);
    EXPECT_TRUE(after[1].bytes == before[1].bytes);
    EXPECT_EQ(this->extractedFile("GAME.EXE"), "new and longer");
}

// An archive made on DOS by the archiver itself: its members' names are in
// capitals, the file the program wrote back is not.
TYPED_TEST(ArchiverAdd, AFileReplacesTheMemberOfAnArchiveMadeOnDosRegardlessOfCase) {
    this->useTestArchive(TypeParam::kDosArchive);
    const std::vector<Stored> before = this->members();
    const std::string member = TypeParam::kDosMember;
    this->put(lowerCase(member), "changed by the program");
    ASSERT_EQ(this->add({lowerCase(member)}), 0) << this->said_.all();
    const std::vector<Stored> after = this->members();
    // An equal count shows that the lower-case file did not become a second member beside the one
    // in capitals.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].name, before[i].name);
        // Only the replaced member may differ in its bytes; its name and position are still held
        // to the old ones by the check above.
        if (after[i].name != member) {
            EXPECT_TRUE(after[i].bytes == before[i].bytes) << after[i].name;
        }
    }
    this->expectOtherToolsAgree();
    EXPECT_EQ(this->extractedFile(member), "changed by the program");
}

TYPED_TEST(ArchiverAdd, AnUnchangedFileKeepsItsStoredMemberEvenWithANewerDate) {
    this->put("A.TXT", "same content");
    this->put("B.TXT", "will change");
    ASSERT_EQ(this->add({"A.TXT", "B.TXT"}), 0);
    const std::vector<Stored> before = this->members();
    // A rewritten member would carry the new date.
    struct timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
    // Both the access and the modification time are set to 2000000000 seconds after 1970, in the
    // year 2033, which is well after the date stored by the first add.
    ASSERT_EQ(utimensat(AT_FDCWD, this->source("A.TXT").c_str(), later, 0), 0);
    // B.TXT has to change as well. With A.TXT alone touched, nothing would need writing, and the
    // test would not show that an unchanged member survives a rewrite of the archive around it.
    this->put("B.TXT", "has changed");
    ASSERT_EQ(this->add({"A.TXT", "B.TXT"}), 0) << this->said_.all();
    const std::vector<Stored> after = this->members();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[0].bytes == before[0].bytes);
    EXPECT_EQ(after[0].mtime, before[0].mtime);
    this->expectSaidChanges("Updating", {"B.TXT"});
}

// The second add gets the same names with the same contents. The file itself must stay untouched,
// not merely end up with equal bytes, so its inode and date are compared too.
TYPED_TEST(ArchiverAdd, WhenNothingChangedTheArchiveIsNotRewritten) {
    this->put("A.TXT", "one");
    this->put("B.TXT", test::noiseBytes(10000, 3));
    ASSERT_EQ(this->add({"A.TXT", "B.TXT"}), 0);
    test::ageFile(this->archive());
    const struct stat before = test::statOf(this->archive());
    const std::string bytes = fileBytes(this->archive());

    ASSERT_EQ(this->add({"A.TXT", "B.TXT"}), 0) << this->said_.all();
    const struct stat after = test::statOf(this->archive());
    // A new file renamed over the archive would have another inode, and a write in place would
    // move the date. The date is compared in whole seconds, so a write in the same second as the
    // old date would go unseen; hence the ageing before the first stat.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(fileBytes(this->archive()), bytes);
    // The whole output is compared, so this one line must be all that is said.
    EXPECT_EQ(this->said_.lines,
              std::vector<std::string>{std::string(TypeParam::kAddWord) + ": " + TypeParam::kArchive +
                                       " is up to date"});
    this->expectNothingLeftBehind();
}

// Each case puts its own archive bytes in place, runs an add that must fail, and then expects
// those very bytes back, damaged ones included: a broken archive is neither repaired nor replaced.
TYPED_TEST(ArchiverAdd, FailuresBeforeWritingLeaveTheArchiveAsItWas) {
    this->put("A.TXT", "a");
    ASSERT_EQ(this->add({"A.TXT"}), 0);
    const std::string good = fileBytes(this->archive());
    const std::string cutShort = std::string("cannot be updated: ") + TypeParam::kCutShort;
    const struct {
        std::string what;
        std::string archiveBytes;
        std::vector<std::string> names;
        std::string said;
    } cases[] = {
        {"a named file is missing", good, {"A.TXT", "MISSING.TXT"}, "MISSING.TXT: File not found"},
        {"the archive's last bytes are missing", good.substr(0, good.size() - 3), {"A.TXT"}, cutShort},
        {"the archive is cut short", good.substr(0, good.size() - 10), {"A.TXT"}, cutShort},
        {"the archive is not an archive", std::string(100, '\0') + "MZ", {"A.TXT"},
         std::string("cannot be updated: ") + TypeParam::kNotAnArchive},
    };
    // The content now differs from the stored member, so every case has a real change to write. In
    // the first case A.TXT could be updated, yet the missing second file must keep that change out
    // as well.
    this->put("A.TXT", "changed");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeBytes(this->archive(), c.archiveBytes);
        EXPECT_NE(this->add(c.names), 0);
        EXPECT_TRUE(this->said_.any(c.said)) << this->said_.all();
        EXPECT_EQ(fileBytes(this->archive()), c.archiveBytes);
        this->expectNothingLeftBehind();
    }
}

// A limit on file size stands in for the full disk. The noise in BIG.DAT makes the new archive
// larger than every limit tried, so each round has to fail while writing and still leave the old
// archive and no other file.
TYPED_TEST(ArchiverAdd, AFullDiskLeavesTheOldArchiveWholeAndNoWorkFileBehind) {
    this->put("A.TXT", std::string(20000, 'a'));
    ASSERT_EQ(this->add({"A.TXT"}), 0);
    const std::string good = fileBytes(this->archive());
    this->put("BIG.DAT", test::noiseBytes(300000, 4));  // does not compress
    // The limits stop the writing at different depths: near the start, within the length of the
    // old archive, and past it, where 4096 more bytes are still far too few for 300000 that do not
    // compress. The casts give the list a single element type, which the loop needs to deduce it.
    for (uint64_t limit : {uint64_t{100}, static_cast<uint64_t>(good.size() / 2),
                           static_cast<uint64_t>(good.size() + 4096)}) {
        SCOPED_TRACE(limit);
        const int status = test::runWithFileSizeLimit(limit, [&] {
            Said said;
            const int rc = TypeParam::add(this->archive(), this->root_.file("src"), {"A.TXT", "BIG.DAT"}, said.out());
            // The outcome leaves the callback as a single number: 0 only if the add failed and
            // both messages were given, 1 if any of the three is missing.
            return rc != 0 && said.any("Disk full") && said.any("the archive is unchanged") ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(fileBytes(this->archive()), good);
        this->expectNothingLeftBehind();
    }
}

// Packing a whole directory takes the archive too, when it lies there.
TYPED_TEST(ArchiverAdd, TheArchiveIsNeverPackedIntoItself) {
    this->put("A.TXT", "a");
    // The archive is placed among the files to be packed, so the second add below finds its own
    // archive by name in the source directory.
    const std::string inSource = this->source(TypeParam::kArchive);
    Said said;
    ASSERT_EQ(TypeParam::add(inSource, this->root_.file("src"), {"A.TXT"}, said.out()), 0) << said.all();
    // B.TXT gives the second add something to write, so the archive is really rebuilt while its
    // own name is on the list. That name is passed over and the add still succeeds.
    this->put("B.TXT", "b");
    ASSERT_EQ(TypeParam::add(inSource, this->root_.file("src"), {"A.TXT", "B.TXT", TypeParam::kArchive}, said.out()),
              0)
        << said.all();
    const std::vector<Stored> members = TypeParam::members(inSource);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "A.TXT");
    EXPECT_EQ(members[1].name, "B.TXT");
}

TYPED_TEST(ArchiverAdd, FilesThatAreNotPlainAreSkippedWithAWarning) {
    this->put("GOOD.TXT", "good");
    test::writeBytes(this->root_.file("outside.txt"), "not to be packed");
    std::filesystem::create_symlink("../outside.txt", this->source("LINK.TXT"));
    std::filesystem::create_directory(this->source("SUBDIR"));
    // Opening a pipe for reading normally waits for a writer, and there is none here. An add that
    // opened files before finding out their kind would hang at this point.
    ASSERT_EQ(mkfifo(this->source("PIPE").c_str(), 0600), 0);
    // The last three names are refused for the name rather than the kind of file: "../outside.txt"
    // is an ordinary file but lies outside the source, "" names nothing, and "good.txt" is
    // GOOD.TXT again when case is ignored, so it must not yield a second member. None of them
    // makes the add fail, unlike a missing file.
    ASSERT_EQ(this->add({"GOOD.TXT", "LINK.TXT", "SUBDIR", "PIPE", "../outside.txt", "", "good.txt"}), 0)
        << this->said_.all();
    const std::vector<Stored> members = this->members();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, "GOOD.TXT");
    EXPECT_TRUE(this->said_.any("LINK.TXT is not a plain file")) << this->said_.all();
    // The last entry is a pair of quotation marks, the form in which the empty name appears in the
    // message. Looking for the empty name itself would prove nothing.
    for (const char* skipped : {"LINK.TXT", "SUBDIR", "PIPE", "../outside.txt", "\"\""}) {
        EXPECT_TRUE(this->said_.any(skipped)) << skipped << "\n" << this->said_.all();
    }
}

// A name beyond ASCII (UTF-8, as host names are) is stored and read back
// byte for byte. (The other tools make names of their own of it: jlha
// reads it as Latin-1, unzip converts it.)
TYPED_TEST(ArchiverAdd, ANameBeyondAsciiReadsBackByteForByte) {
    // The bytes C3 89 are one accented capital E in UTF-8. The second escape ends at the dot,
    // since a dot is no hexadecimal digit.
    const std::string name = "CAF\xc3\x89.TXT";
    this->put(name, "menu\r\n");
    ASSERT_EQ(this->add({name}), 0) << this->said_.all();
    const std::vector<Stored> members = this->members();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, name);
    // Comparing the whole map also rules out a second file under a converted name, and the content
    // shows that the line end CR LF is kept.
    EXPECT_EQ(this->extracted(), (std::map<std::string, std::string>{{name, "menu\r\n"}}));
    EXPECT_EQ(test::runProgram(TypeParam::check(this->archive()), this->root_.path()), 0);
}

// A Rezip of Shift-JIS names whose second byte is '\': the file the program
// changed goes back to its member, which keeps its name bytes, and every
// tool that reads Shift-JIS names reads the new archive.
TYPED_TEST(ArchiverAdd, AShiftJisNameGoesBackToItsMemberAndKeepsItsBytes) {
    for (const test::NamesFixture& f : TypeParam::shiftJisNames()) {
        SCOPED_TRACE(f.archive);
        std::filesystem::copy_file(test::fixture(f.archive), this->archive(),
                                   std::filesystem::copy_options::overwrite_existing);
        // These names are kept for comparison with those in the rewritten archive, apart from the
        // names that members() gives, which are checked on their own further down.
        const std::vector<std::string> names = TypeParam::storedNames(this->archive());
        const std::vector<Stored> before = this->members();
        TempDir out;
        Said extracting;
        ASSERT_EQ(TypeParam::extract(this->archive(), out.path(), extracting.out()), 0) << extracting.all();
        // The source directory is emptied for each archive, or files from the round before would
        // be packed into this one. The copy then creates it again with the folders as extracted.
        std::filesystem::remove_all(this->source(""));
        std::filesystem::copy(out.path(), this->source(""), std::filesystem::copy_options::recursive);
        this->put(TypeParam::kShiftJisChanged, "changed by the program\r\n");
        std::vector<std::string> files;
        // All extracted files are handed to add, not just the changed one. Each must find its
        // member again by its host name; one that did not would show up as an extra member or an
        // extra message.
        for (const auto& entry : test::filesAsExtracted(this->source(""))) files.push_back(entry.first);

        ASSERT_EQ(this->add(files), 0) << this->said_.all();
        this->expectSaidChanges("Updating", {TypeParam::kShiftJisChanged});
        EXPECT_EQ(TypeParam::storedNames(this->archive()), names);
        const std::vector<Stored> after = this->members();
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].name, before[i].name);
            // The changed member is told apart by its size alone, so the replacement text must
            // differ in length from the old content. With equal lengths the byte comparison below
            // would fail on it.
            if (after[i].size != before[i].size) continue;  // the changed one
            EXPECT_TRUE(after[i].bytes == before[i].bytes) << after[i].name;
        }
        for (const std::vector<std::string>& check : TypeParam::shiftJisChecks(this->archive())) {
            EXPECT_EQ(test::runProgram(check, this->root_.path()), 0) << check.front();
        }
        std::map<std::string, std::string> expected = f.files;
        expected[TypeParam::kShiftJisChanged] = "changed by the program\r\n";
        EXPECT_EQ(this->extracted(), expected);
    }
}

// The archive lies in the root of a temporary directory, and each test picks the target itself,
// because where the target lies in relation to the archive and to other files is what several of
// them are about.
template <typename Build>
class ArchiverExtract : public ::testing::Test {
protected:
    std::string archive() const { return root_.file(Build::kArchive); }
    // The messages start afresh with each run, so a test does not match a line left from an
    // earlier extraction.
    int extract(const std::string& target) {
        said_ = Said();
        return Build::extract(archive(), target, said_.out());
    }

    TempDir root_;
    Said said_;
};
TYPED_TEST_SUITE(ArchiverExtract, Builds, test::LabelNames);

TYPED_TEST(ArchiverExtract, StoredPathsNeverLeadOutOfTheTarget) {
    std::filesystem::create_directories(this->root_.file("a/b/target"));
    // If taken as it stands, this path would create a file beside the target's parent folder. With
    // its leading slash dropped, the whole remaining path has to appear as folders below the
    // target, which is why substr(1) is expected.
    const std::string absolute = this->root_.file("a/abs.txt");
    const struct {
        std::string stored;
        std::string content;
        std::string extractedAs;  // below the target
    } cases[] = {
        {"..\\..\\up.txt", "up", "up.txt"},
        {"../../../slash.txt", "slash", "slash.txt"},
        {absolute, "absolute", absolute.substr(1)},
        {"C:\\drive.txt", "drive", "drive.txt"},
        {"c:\\dos\\deep.txt", "deep", "dos/deep.txt"},
        {"dos\\dir\\win.txt", "win", "dos/dir/win.txt"},
        {"sub/deep.txt", "deeper", "sub/deep.txt"},
    };
    std::vector<Made> made;
    for (const auto& c : cases) made.push_back({c.stored, c.content});
    // Only the drive, the root and the dots are dropped: the folders stay,
    // an empty one too, and a name of dots alone is no name.
    made.push_back({"emptydir", "", true});
    for (const char* dots : {"..", ".", "sub/.."}) made.push_back({dots, "dots"});
    TypeParam::make(this->archive(), made);

    EXPECT_EQ(this->extract(this->root_.file("a/b/target")), 0) << this->said_.all();
    // The exact list of what exists outside the target catches any stray file or folder, including
    // ones the cases do not foresee.
    EXPECT_EQ(test::treeOutside(this->root_.path(), "a/b/target"),
              (std::vector<std::string>{TypeParam::kArchive, "a", "a/b", "a/b/target"}));
    for (const auto& c : cases) {
        EXPECT_EQ(fileBytes(this->root_.file("a/b/target/" + c.extractedAs)), c.content) << c.stored;
    }
    EXPECT_TRUE(std::filesystem::is_directory(this->root_.file("a/b/target/emptydir")));
    EXPECT_TRUE(this->said_.any("\".\" is not a file name")) << this->said_.all();
    EXPECT_TRUE(this->said_.any("\"sub/..\" is not a file name")) << this->said_.all();
}

// A link already in the target (planted by the program run from it, say)
// is never written through, whatever it points at.
TYPED_TEST(ArchiverExtract, ALinkAlreadyInTheTargetIsNotFollowed) {
    std::filesystem::create_directory(this->root_.file("target"));
    test::writeBytes(this->root_.file("outside.txt"), "keep me");
    std::filesystem::create_symlink("../outside.txt", this->root_.file("target/victim.txt"));
    // The old content is longer than the new one, so a file overwritten without being cut to
    // length would keep its tail and fail the check for "new".
    test::writeBytes(this->root_.file("target/plain.txt"), "an older and longer content");
    // The refused member comes first. The two after it must still be extracted, although the run
    // as a whole reports failure.
    TypeParam::make(this->archive(), {{"victim.txt", "evil"}, {"plain.txt", "new"}, {"other.txt", "fine"}});
    EXPECT_NE(this->extract(this->root_.file("target")), 0);
    EXPECT_TRUE(this->said_.any("victim.txt exists and is not a plain file")) << this->said_.all();
    EXPECT_EQ(fileBytes(this->root_.file("outside.txt")), "keep me");
    // The link itself must survive too: putting a plain file in its place would leave outside.txt
    // intact but still fail here.
    EXPECT_TRUE(std::filesystem::is_symlink(this->root_.file("target/victim.txt")));
    EXPECT_EQ(fileBytes(this->root_.file("target/plain.txt")), "new");
    EXPECT_EQ(fileBytes(this->root_.file("target/other.txt")), "fine");
}

// Extracting where the archive lies, a member of the archive's own name
// must not empty the archive while it is being read.
TYPED_TEST(ArchiverExtract, AMemberNamedAsTheArchiveItselfLeavesTheArchiveWhole) {
    const std::string name = TypeParam::kArchive;
    // The second form turns into the archive's own name only once the leading slash is dropped, so
    // the comparison has to be made on the final path, not on the stored name.
    for (const std::string& stored : {name, "/" + name}) {
        SCOPED_TRACE(stored);
        TempDir root;
        // The clashing member sits between two others. That b.txt comes out whole shows the
        // archive could still be read after the clash.
        TypeParam::make(root.file(name), {{"a.txt", "first"}, {stored, "not an archive"}, {"b.txt", "last"}});
        const std::string bytes = fileBytes(root.file(name));
        Said said;
        EXPECT_NE(TypeParam::extract(root.file(name), root.path(), said.out()), 0);
        EXPECT_EQ(fileBytes(root.file(name)), bytes);
        EXPECT_EQ(fileBytes(root.file("a.txt")), "first");
        EXPECT_EQ(fileBytes(root.file("b.txt")), "last");
        EXPECT_TRUE(said.any(name + " is the archive itself, skipped")) << said.all();
    }
}

// A '\' that is the second byte of a Shift-JIS character (0x95 0x5C) is part
// of the name; in a name that is no Shift-JIS, or says it is in another
// character set, every '\' separates. The folders and contents are a
// reference tool's; the names are the bytes as we make host names of any.
TYPED_TEST(ArchiverExtract, ABackslashInsideAShiftJisCharacterIsPartOfTheName) {
    std::vector<test::NamesFixture> cases = TypeParam::shiftJisNames();
    for (test::NamesFixture& f : TypeParam::otherNames()) cases.push_back(std::move(f));
    for (const test::NamesFixture& f : cases) {
        SCOPED_TRACE(f.archive);
        TempDir out;
        Said said;
        EXPECT_EQ(TypeParam::extract(test::fixture(f.archive), out.path(), said.out()), 0) << said.all();
        const std::map<std::string, std::string> ours = test::filesAsExtracted(out.path());
        EXPECT_EQ(ours, f.files) << said.all();
        int status = 0;
        const std::map<std::string, std::string> theirs = test::extractWithCommand(f.reference, test::fixture(f.archive), status);
        EXPECT_LE(status, 1) << f.reference.front();  // unzip warns (1) of '\' between folders
        // Only the shapes are compared with the other tool, since it may spell the names
        // differently; the exact names were checked against f.files above.
        EXPECT_EQ(test::shapeOf(ours), test::shapeOf(theirs)) << f.reference.front();
    }
}

TYPED_TEST(ArchiverExtract, ADamagedOrMissingArchiveFailsWithAMessage) {
    TypeParam::make(this->archive(), {{"a.txt", "hello world, hello world"}, {"b.txt", "second member"}});
    std::string badData = fileBytes(this->archive());
    // Flipping this bit turns the "h" (0x68) into "H" (0x48). The length and the headers stay as
    // they were, so only the checksum can tell. It relies on make storing the text unpacked, as
    // the search would otherwise not find it.
    badData[badData.find("hello world")] ^= 0x20;
    // The damaged a.txt must leave no file behind, while b.txt after it is still extracted. The
    // target's listing is compared exactly, so a partial file would be noticed.
    std::vector<DamageCase> cases = {{"a data byte changed", badData, {"b.txt"},
                                      std::string("a.txt: ") + TypeParam::kCrcError}};
    for (DamageCase& c : TypeParam::formatDamage()) cases.push_back(std::move(c));
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directory(dir.file("target"));
        test::writeBytes(dir.file(TypeParam::kSample), c.bytes);
        Said said;
        EXPECT_NE(TypeParam::extract(dir.file(TypeParam::kSample), dir.file("target"), said.out()), 0);
        EXPECT_TRUE(said.any(c.said)) << said.all();
        EXPECT_EQ(dir.list("target"), c.extracted);
    }
    // For a missing archive the whole output is one line, and it names the archive without its
    // directory.
    Said said;
    EXPECT_NE(TypeParam::extract(this->root_.file(TypeParam::kMissing), this->root_.path(), said.out()), 0);
    EXPECT_EQ(said.lines, std::vector<std::string>{std::string(TypeParam::kExtractWord) + ": " +
                                                   TypeParam::kMissing + ": File not found"});
}

}  // namespace
}  // namespace qlb
