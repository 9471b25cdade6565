// The previous generation of an archive: the archive as it was before its
// last replacement, kept once in the hidden folder `.qlb-previous/` beside
// the file the archive's name leads to, under that file's own name. It is
// the old file itself, hard-linked there before the new archive takes its
// name (no copy, no time), and it replaces the earlier previous generation
// only once the new archive is on the disk; a copy stands in only where a
// link cannot be made and the archive is small. Swapping it back with the
// archive is one step, so that a restore can itself be undone.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/descriptors.h"
#include "platform/dos/dos_result.h"

namespace qlb {

inline constexpr std::string_view kPreviousFolderName = ".qlb-previous";
// Where no link can be made, only an archive below this size is copied.
inline constexpr off_t kLargestPreviousCopy_bytes = off_t{64} << 20;

// False when QLB_KEEP_PREVIOUS is 0.
bool keepingPreviousGenerations();

// "DIR/.qlb-previous/NAME" for the file "DIR/NAME" (links already resolved).
std::string previousGenerationPath(const std::string& target);

// The old archive under a temporary name inside `.qlb-previous/`, waiting
// for the new archive to be durable. Removed with the object unless
// promoted, so a failed replacement leaves the earlier previous generation
// as it was.
class StagedPrevious {
public:
    // Stages the existing file `target`, shown to the user as `shown`. A
    // previous generation that cannot be kept does not stop the
    // replacement: then nothing is staged and `notice` says why.
    static StagedPrevious stage(const std::string& target, const std::string& shown);

    StagedPrevious(StagedPrevious&& other) noexcept;
    StagedPrevious& operator=(StagedPrevious&&) = delete;
    ~StagedPrevious();

    bool staged() const { return !tempName_.empty(); }
    const std::string& notice() const { return notice_; }
    // Renames the staged file over the earlier previous generation and
    // syncs the folder.
    DosError promote();

private:
    StagedPrevious() = default;
    UniqueFd folder_;
    std::string name_;
    std::string tempName_;
    std::string notice_;
};

// Takes away what killed runs left in the `.qlb-previous/` beside `target`:
// staged files of processes that no longer run. Never the previous
// generation itself.
void removeLeftoverStagedPrevious(const std::string& target);

// A file's size and modification time.
struct FileDate {
    off_t size_bytes = 0;
    timespec modified{};
};
// Nothing when `path` is no plain file (links followed).
std::optional<FileDate> fileDate(const std::string& path);

// The previous generation of `target`, when there is one.
std::optional<FileDate> previousGenerationOf(const std::string& target);

// The names of the previous generations kept in DIR/.qlb-previous/, sorted.
std::vector<std::string> previousGenerationNames(const std::string& dir);

enum class ExchangeOutcome {
    done,
    noPrevious,      // there is no previous generation to put back
    notExchangeable, // the file system cannot swap two names in one step
    failed,          // `error` says why; nothing was changed
    notDurable,      // swapped, but a folder could not be synced
};
struct Exchange {
    ExchangeOutcome outcome = ExchangeOutcome::failed;
    DosError error = DosError::none;
};
// Puts the previous generation of `target` in its place and `target` in
// the previous generation's, in one step: at every moment both names lead
// to whole files. When `target` is missing, the previous generation just
// takes its name back. Both folders are synced.
Exchange exchangeWithPrevious(const std::string& target);

}  // namespace qlb
