#include <gtest/gtest.h>

#include <string>

#include "platform/dos/host_directory.h"

namespace qlb {
namespace {

TEST(HostPathsTest, DirectoryAndLastComponentOfAPath) {
    struct Case {
        std::string path;
        std::string directory;
        std::string name;
    };
    const Case cases[] = {
        {"/home/user/GAMES/DOOM.ZIP", "/home/user/GAMES", "DOOM.ZIP"},
        {"GAMES/DOOM.ZIP", "GAMES", "DOOM.ZIP"},
        // A bare name lies in the current directory, not in a directory of its own name.
        {"DOOM.ZIP", ".", "DOOM.ZIP"},
        {"/DOOM.ZIP", "/", "DOOM.ZIP"},
        {"", ".", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(directoryOf(c.path), c.directory) << c.path;
        EXPECT_EQ(baseName(c.path), c.name) << c.path;
    }
    // A folder named with a trailing slash is still named by its last component.
    EXPECT_EQ(baseName("/home/user/GAMES/"), "GAMES");
}

}  // namespace
}  // namespace qlb
