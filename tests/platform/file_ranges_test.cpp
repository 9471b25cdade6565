// Parts of files copied in the kernel or, where it refuses (a pipe), through
// a buffer, with the same bytes either way; and compared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/archiver_test_support.h"
#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/file_ranges.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::fileBytes;
using test::TempDir;

// More than one buffer; made when a test first asks, not when the suite
// starts, which every test's run of the suite would pay for.
const std::string& sourceBytes() {
    static const std::string bytes = test::noiseBytes(3 << 20, 11);
    return bytes;
}

UniqueFd openForReading(const std::string& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

TEST(FileRanges, ACopyAppendsTheRangeAtTheCurrentPosition) {
    TempDir dir;
    test::writeBytes(dir.file("from"), sourceBytes());
    UniqueFd from = openForReading(dir.file("from"));
    UniqueFd to(::open(dir.file("to").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(from.valid() && to.valid());
    ASSERT_EQ(writeAll(to.get(), {reinterpret_cast<const uint8_t*>("head"), 4}), DosError::none);
    FileRangeRun run(from.get(), to.get());
    // Two ranges that follow one another go as one, a third apart.
    ASSERT_TRUE(run.add(100, 1000).ok());
    ASSERT_TRUE(run.add(1100, (2 << 20) - 1100).ok());
    ASSERT_TRUE(run.add(5, 10).ok());
    ASSERT_TRUE(run.flush().ok());
    to = UniqueFd();
    EXPECT_TRUE(fileBytes(dir.file("to")) == "head" + sourceBytes().substr(100, (2 << 20) - 100) + sourceBytes().substr(5, 10));
}

TEST(FileRanges, WhereTheKernelCannotCopyTheBytesGoThroughABuffer) {
    TempDir dir;
    test::writeBytes(dir.file("from"), sourceBytes());
    UniqueFd from = openForReading(dir.file("from"));
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    UniqueFd readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);
    // Less than a pipe holds, so that nothing needs to read it meanwhile.
    ASSERT_TRUE(copyFileRange(from.get(), 7, 4000, writeEnd.get()).ok());
    writeEnd = UniqueFd();
    std::string got(5000, '\0');
    ssize_t n = ::read(readEnd.get(), got.data(), got.size());
    ASSERT_EQ(n, 4000);
    got.resize(4000);
    EXPECT_TRUE(got == sourceBytes().substr(7, 4000));
}

TEST(FileRanges, ASourceThatEndsEarlyIsAnError) {
    TempDir dir;
    test::writeBytes(dir.file("from"), "short");
    UniqueFd from = openForReading(dir.file("from"));
    UniqueFd to(::open(dir.file("to").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_EQ(test::codeOf(copyFileRange(from.get(), 2, 10, to.get())), DosError::fileNotFound);
}

TEST(FileRanges, SameBytesAreFoundAndOneChangedByteIsNot) {
    TempDir dir;
    std::string changed = sourceBytes();
    changed[(2 << 20) + 17] ^= 1;  // in the third buffer
    test::writeBytes(dir.file("a"), sourceBytes());
    test::writeBytes(dir.file("b"), "xy" + changed);
    UniqueFd a = openForReading(dir.file("a"));
    UniqueFd b = openForReading(dir.file("b"));
    struct Case {
        std::string what;
        uint64_t at, otherAt, length;
        bool same;
    } cases[] = {
        {"the same bytes", 0, 2, 2 << 20, true},
        {"a range with the changed byte", 0, 2, sourceBytes().size(), false},
        {"a range past the end of one file", 10, 12, sourceBytes().size(), false},
        {"nothing", 5, 9, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sameFileBytes(a.get(), c.at, b.get(), c.otherAt, c.length), c.same);
    }
}

}  // namespace
}  // namespace qlb
