// Descriptors and directory listings that close themselves, and whole writes
// that say why they stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/dos/descriptors.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::TempDir;

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Descriptors, AnOwnedDescriptorIsClosedOnceByWhoeverHoldsItLast) {
    TempDir dir;
    UniqueFd first(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(first.valid());
    const int fd = first.get();
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), fd);
    UniqueFd third(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int replaced = third.get();
    third = std::move(second);  // closes the descriptor it held before
    EXPECT_FALSE(isOpen(replaced));
    EXPECT_TRUE(isOpen(fd));
    EXPECT_EQ(third.close(), DosError::none);
    EXPECT_FALSE(isOpen(fd));
    EXPECT_EQ(third.close(), DosError::none);  // nothing left to close
}

TEST(Descriptors, WholeWritesLandWhereTheyAreSent) {
    TempDir dir;
    UniqueFd file(::open(dir.file("out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.valid());
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    ASSERT_EQ(writeAll(file.get(), "head"), DosError::none);
    ASSERT_EQ(writeAll(file.get(), big), DosError::none);
    // A write at an offset leaves the position alone: the next write appends.
    const uint8_t patch[] = {'H', 'E'};
    ASSERT_EQ(writeAllAt(file.get(), 0, patch), DosError::none);
    ASSERT_EQ(writeAll(file.get(), "tail"), DosError::none);
    file = UniqueFd();
    EXPECT_TRUE(dir.read("out") == "HEad" + big + "tail");
}

TEST(Descriptors, AWriteThatCannotLandSaysWhy) {
    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!full.valid()) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(writeAll(full.get(), "x"), DosError::diskFull);
    EXPECT_EQ(describeDosError(writeAll(full.get(), "x")), "Disk full");
    UniqueFd readOnly(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(readOnly.valid());
    EXPECT_EQ(writeAll(readOnly.get(), "x"), DosError::writeFault);  // EBADF
    EXPECT_EQ(writeAll(readOnly.get(), ""), DosError::none);  // nothing to write, nothing refused
}

TEST(Descriptors, EachDirectoryReaderReadsFromTheStart) {
    TempDir dir;
    dir.write("A.TXT", "a");
    dir.write("B.TXT", "b");
    UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    auto names = [](DirectoryReader reader) {
        std::set<std::string> found;
        while (const dirent* e = ::readdir(reader.get())) found.insert(e->d_name);
        return found;
    };
    const std::set<std::string> expected{".", "..", "A.TXT", "B.TXT"};
    EXPECT_EQ(names(readDirectory(folder.get())), expected);
    EXPECT_EQ(names(readDirectory(folder.get())), expected);
    EXPECT_EQ(names(readDirectory(dir.path())), expected);
    EXPECT_TRUE(isOpen(folder.get()));  // the readers closed only their own descriptors
    EXPECT_EQ(readDirectory(dir.file("missing")), nullptr);
}

}  // namespace
}  // namespace qlb
