// The read-back of an LZH archive against the old one: a member copied
// from the old archive must be the old member byte for byte. Each case
// changes one byte of a sound rewrite, or which old member a copy is said
// to come from, and must be caught.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/lzh/lzh_headers.h"
#include "platform/archivers/lzh/lzh_written_check.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::fileBytes;
using test::Said;
using test::TempDir;

// Lists the members of the archive at this path, taking the size the walk needs from fstat. The
// check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
LzhListing listingOf(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    EXPECT_EQ(::fstat(fd.get(), &st), 0);
    return listLzhMembers(fd.get(), static_cast<uint64_t>(st.st_size));
}

// Builds a genuine rewrite first: OLD.LZH with two members, then a copy of it to which SAVE.DAT is
// added. The untouched old archive stays beside it as the reference, and the cases then alter the
// rewrite's bytes or the claimed origins.
TEST(LzhWrittenCheck, ACopiedMemberThatIsNotTheOldOneIsCaught) {
    TempDir root;
    std::filesystem::create_directory(root.file("src"));
    // 5000 bytes of noise leave ample packed data, so offset 100 used below lies well inside this
    // member.
    test::writeBytes(root.file("src/GAME.EXE"), test::noiseBytes(5000, 4));
    test::writeBytes(root.file("src/README.TXT"), std::string(3000, 'r'));
    Said said;
    ASSERT_EQ(lhaAdd(root.file("OLD.LZH"), root.file("src"), {"GAME.EXE", "README.TXT"}, said.out()), 0) << said.all();
    std::filesystem::copy_file(root.file("OLD.LZH"), root.file("GAME.LZH"));
    test::writeBytes(root.file("src/SAVE.DAT"), "saved");
    ASSERT_EQ(lhaAdd(root.file("GAME.LZH"), root.file("src"), {"SAVE.DAT"}, said.out()), 0) << said.all();

    const LzhListing old = listingOf(root.file("OLD.LZH"));
    const LzhListing written = listingOf(root.file("GAME.LZH"));
    ASSERT_EQ(old.members.size(), 2u);
    ASSERT_EQ(written.members.size(), 3u);
    UniqueFd oldFd(::open(root.file("OLD.LZH").c_str(), O_RDONLY | O_CLOEXEC));
    const std::string good = fileBytes(root.file("GAME.LZH"));
    // One entry for each written member, in archive order: the index of the old member it was
    // copied from, or nullopt for one newly packed, here SAVE.DAT.
    const std::vector<std::optional<size_t>> sound = {0, 1, std::nullopt};
    // Writes the bytes to a scratch archive and returns the check's message, which is empty when
    // the check passes.
    auto check = [&](const std::string& bytes, const std::vector<std::optional<size_t>>& oldIndexes) {
        test::writeBytes(root.file("CHECKED.LZH"), bytes);
        return test::textOf(checkCopiedLzhMembers(root.file("CHECKED.LZH"), oldIndexes, oldFd.get(), old));
    };
    // The unaltered rewrite has to pass, or the failures below would prove nothing.
    EXPECT_EQ(check(good, sound), "");

    // Turns a position in a member's packed data into a position in the archive. With a member at
    // offset 0 and a header of 40 bytes, into = 100 gives byte 140.
    auto dataAt = [&](size_t member, size_t into) {
        const LzhMember& m = written.members[member];
        return static_cast<size_t>(m.offset + m.headerSize + into);
    };
    // flipAt damages one byte; without it the bytes stay sound and only the origins in oldIndexes
    // are wrong. The expected text is a fragment, not the full message.
    struct Case {
        std::string what;
        std::optional<size_t> flipAt;
        std::vector<std::optional<size_t>> oldIndexes;
        std::string said;
    } cases[] = {
        {"data of the first copied member", dataAt(0, 100), sound, "GAME.EXE differs from the old archive's member"},
        {"last byte of the second copied member", dataAt(1, written.members[1].compressedSize - 1), sound,
         "README.TXT differs"},
        {"copies said to come from each other", std::nullopt, {1, 0, std::nullopt}, "differs"},
        {"one member fewer than written", std::nullopt, {0, 1}, "wrong number of members"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the good bytes each time, so damage from one case does not carry over to the
        // next.
        std::string bytes = good;
        // XOR with a nonzero mask is sure to change the byte: 0x72 becomes 0x62.
        if (c.flipAt) bytes[*c.flipAt] = static_cast<char>(bytes[*c.flipAt] ^ 0x10);
        const std::string problem = check(bytes, c.oldIndexes);
        EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    }
}

}  // namespace
}  // namespace qlb
