// Fault injection for the syncs the product makes: the test binary's own
// fsync stands in for the C library's (the product's libraries are linked in
// statically, so their calls reach it), and fails the chosen ones.
#pragma once

#include <string>

namespace qlb::test {

// While it lives, fsync fails with EIO on every descriptor whose host path
// (as the kernel names it, links resolved) is `path`, or begins with it when
// `prefix` is set; every other fsync goes to the C library.
class FailingFsync {
public:
    explicit FailingFsync(const std::string& path, bool prefix = false);
    ~FailingFsync();
    FailingFsync(const FailingFsync&) = delete;
    FailingFsync& operator=(const FailingFsync&) = delete;
    // How many syncs failed so far.
    int failures() const;
};

}  // namespace qlb::test
