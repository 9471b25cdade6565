// What replacing a file through a temporary copy needs, for the archives
// and for the menu file alike: the file a chain of symbolic links really
// names (the copy goes beside it, so that the link stays a link), what the
// old file's mode, owner and links ask of the new one, temporary files whose
// names say whose they are, and the ending signals held off while one of
// them exists.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/dos/descriptors.h"
#include "platform/dos/dos_layer.h"

namespace qlb {

// Holds SIGTERM, SIGINT and SIGHUP in the calling thread while it lives, so
// that a signal sent meanwhile takes effect only afterwards: when the new
// file is in place, or the temporary file is gone. Puts the previous mask
// back, so holds nest.
class HeldSignals {
public:
    HeldSignals();
    HeldSignals(HeldSignals&& other) noexcept;
    HeldSignals& operator=(HeldSignals&&) = delete;
    ~HeldSignals();
    // Lets the held signals through now (those pending are delivered).
    void release();

private:
    sigset_t previous_{};
    bool holding_ = false;
};

// The file `path` leads to through any symbolic links (relative ones read
// from the link's directory), which need not exist yet: a dangling link
// names the file it would create. `path` itself when it is no link. Error
// accessDenied for a loop of links.
DosResult<std::string> finalLinkTarget(const std::string& path);

// An existing file as its replacement must take it over.
struct ExistingFile {
    mode_t mode = 0;  // permission bits, 07777
    uid_t owner = 0;
    gid_t group = 0;
    nlink_t links = 1;
    // DOS's read-only attribute: no write permission for the owner (as file
    // servers for DOS map it), or none for the user running us.
    bool readOnly = false;
};
// Nothing when `path` does not exist; error accessDenied when it is no
// plain file. Links are followed.
DosResult<std::optional<ExistingFile>> inspectExistingFile(const std::string& path);

// A temporary file beside `target`: ".NAME.qlb-PID-XXXXXX", hidden from DOS
// and saying which file and which process it belongs to.
struct TemporaryFile {
    UniqueFd fd;
    std::string path;
};
// Removes leftovers of runs that were killed first (see
// removeLeftoverTemporaries). Signals should be held already, so that no
// ending signal finds the new file unowned.
DosResult<TemporaryFile> createTemporaryBeside(const std::string& target);

// The process that made `entryName`, when it is a temporary file of ours for
// a file named `targetName` (or libzip's work file beside one of those).
std::optional<pid_t> temporaryFileOwner(std::string_view entryName, std::string_view targetName);

// A fresh name for a temporary file of a file named `targetName`, as
// createTemporaryBeside makes them, for a file that is made some other way
// (a hard link): the caller retries with another on EEXIST.
std::string temporaryNameFor(std::string_view targetName);

// Deletes the temporary files of `target` left by processes that no longer
// run: plain files of ours with a temporary file's name. Anything else,
// and the files of a run still going, stay.
void removeLeftoverTemporaries(const std::string& target);
// The same for a file named `targetName` in the open directory `dirFd`.
void removeLeftoverTemporaries(int dirFd, std::string_view targetName);

// Gives the open file `fd` what the new version of `old` must have: its
// permission bits and, where the host allows, its owner and group; for a
// new file (`old` empty) the usual mode under the umask.
DosError takeOverAttributes(int fd, const std::optional<ExistingFile>& old);

// Makes a rename in the directory of `path` durable. A failure means the
// rename may not survive a crash: until then nothing that relies on it
// (deleting what the new file holds) may go ahead.
[[nodiscard]] DosError syncDirectoryOf(const std::string& path);

}  // namespace qlb
