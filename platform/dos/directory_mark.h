// A hidden mark inside a directory: a small text file whose name begins
// with '.', so that the DOS layer never lists it. No DOS program, no DEL and
// no archiver's add ever sees it; only these operations read and remove it.
// The launcher marks its scratch directory with the archive it belongs to.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/dos/descriptors.h"
#include "platform/dos/dos_layer.h"

namespace qlb {

// The name of the mark inside its directory.
std::string_view directoryMarkName();

// Writes (or replaces) the mark of the existing directory `dosDirectory`.
DosError writeDirectoryMark(const DosLayer& dos, std::string_view dosDirectory, std::string_view text);
// The mark's text; error fileNotFound when the directory has none,
// pathNotFound when the directory does not exist.
DosResult<std::string> readDirectoryMark(const DosLayer& dos, std::string_view dosDirectory);
// Removes the mark; none there is no error.
DosError removeDirectoryMark(const DosLayer& dos, std::string_view dosDirectory);

enum class DirectoryKind {
    missing,     // nothing of that name
    notDirectory,
    empty,       // a directory holding nothing but, perhaps, its mark
    holdsFiles,  // a directory holding anything else, hidden entries included
};
DirectoryKind directoryKind(const DosLayer& dos, std::string_view dosDirectory);

// A lock on a directory's mark (flock, so it ends with its holder, however
// that ends). The launcher holds its scratch directory's from before the
// extraction until the directory is gone; another launcher that finds it
// held leaves the directory alone.
class DirectoryLock {
public:
    bool held() const { return fd_.valid(); }
    void release() { fd_ = UniqueFd(); }

private:
    friend struct DirectoryLocking;
    UniqueFd fd_;
};

enum class LockOutcome {
    taken,          // `lock` now holds the mark (or already did)
    heldElsewhere,  // another process holds it: `holder`, when known
    noMark,         // the directory has no mark (`create` false)
    failed,         // the directory or its mark cannot be opened
};
struct LockAttempt {
    LockOutcome outcome = LockOutcome::failed;
    pid_t holder = 0;  // 0: not known
};
// Locks the mark of the existing directory `dosDirectory` without waiting,
// making an empty mark first when `create` and there is none. A mark that
// `lock` holds already is taken again at once.
LockAttempt lockDirectoryMark(const DosLayer& dos, std::string_view dosDirectory, bool create,
                              DirectoryLock& lock);

}  // namespace qlb
