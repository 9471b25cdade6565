#include "support/failing_fsync.h"

#include <filesystem>

#include "support/fault_injection.h"

namespace qlb::test {

FailingFsync::FailingFsync(const std::string& path, bool prefix) {
    // The kernel names descriptors by their real paths: resolve the links of
    // the folder (a temporary directory may lie behind one).
    std::filesystem::path p(path);
    std::error_code missing;
    std::filesystem::path real = std::filesystem::canonical(p, missing);
    if (missing || prefix) real = std::filesystem::canonical(p.parent_path(), missing) / p.filename();
    faults::Fault fault;
    fault.calls = faults::fsync;
    fault.pathContains = real.string();
    // A prefix is a name's beginning: the folder part is whole.
    fault.wholePath = !prefix;
    fault.times = -1;
    faults::arm(fault);
}

FailingFsync::~FailingFsync() { faults::disarmAll(); }

int FailingFsync::failures() const { return faults::fired(); }

}  // namespace qlb::test
