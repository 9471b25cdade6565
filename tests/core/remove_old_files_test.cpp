// The clean-up of the scratch directory when some file there cannot be
// deleted: it must give up, not repeat its rounds for ever.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "core/launch_sequence.h"
#include "core/menu_file.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::TestMachine;

constexpr uid_t kNobody = 65534;

// Deleting from a read-only folder fails for anyone but root; root is
// made someone else first, in a child, so that the test process keeps its
// rights. The child is killed after `seconds`. Its exit status, or -1 when
// it was killed or crashed.
int withoutWriteRightsWithin(unsigned seconds, const std::string& folder, const std::function<void()>& action) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(seconds);
        if (chmod(folder.c_str(), 0555) != 0) _exit(2);
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(3);
        action();
        _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RemoveOldFiles, StopsWhenARoundCanDeleteNothing) {
    TestMachine m;
    m.home.write("ZIPQLB.LUP", "1\r\nx\r\nGAME\r\ngame.exe\r\n");
    loadMenu(m.s());
    ASSERT_EQ(m.pc->dos.makeDirectory("__kq__"), DosError::none);
    m.home.write("__kq__/SAVE.DAT", "saved");
    m.home.write("__kq__/GAME.EXE", "program");
    ASSERT_EQ(m.pc->dos.changeDirectory("__kq__"), DosError::none);
    // The child, no longer root, must be able to reach the folder.
    ASSERT_EQ(chmod(m.home.path().c_str(), 0755), 0);

    const int status = withoutWriteRightsWithin(20, m.home.file("__kq__"), [&] { removeOldFiles(m.s()); });
    chmod(m.home.file("__kq__").c_str(), 0755);
    EXPECT_EQ(status, 0) << "-1: the clean-up went on for ever (or crashed)";
    EXPECT_EQ(m.home.list("__kq__"), (std::vector<std::string>{"GAME.EXE", "SAVE.DAT"}));
}

}  // namespace
}  // namespace qlb
