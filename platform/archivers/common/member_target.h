// The file one archive member is extracted to, and the folders it sits in,
// shared by lha e and pkunzip.
#pragma once

#include <optional>
#include <string>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/archivers/common/archive_add_plan.h"
#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/common/archiver_output.h"
#include "platform/archivers/common/case_twins.h"
#include "platform/dos/held_files.h"

namespace qlb {

// How the extraction of one member ended; stopAll ends the whole archive
// (the disk is full).
enum class MemberOutcome { extracted, skipped, failed, stopAll };

struct MemberTarget {
    std::optional<CreatedMember> file;
    MemberOutcome failure = MemberOutcome::failed;  // when there is no file
};

// Makes the file for `name` inside `targetFd`. It refuses a name that is the
// archive being read (`archiveItself`: extracting beside the archive would
// empty it while it is read) and one that holds something other than a plain
// file, and says why through `say`, a DOS error after the archiver's
// `indent` as "NAME: cannot create - ...". A file of the same DOS name in
// another case gives way to it (`twins` knows the target's names).
MemberTarget openMemberTarget(int targetFd, const std::string& name, std::string_view shown,
                              const std::optional<FileIdentity>& archiveItself,
                              std::string_view indent, const ArchiverOutput& say, CaseTwins& twins);

// The folders of the members, made below the target as they are needed.
// Every component is opened without following a link, so nothing is made
// or written outside the target whatever the target already holds; a
// folder whose name differs only in case is the same folder, as DOS sees it.
class MemberFolders {
public:
    // Borrows `targetFd`, which must stay open while this is used.
    explicit MemberFolders(int targetFd) : targetFd_(targetFd), targetTwins_(targetFd) {}

    struct Opened {
        int fd = -1;  // the folder, owned here; -1 when it cannot be had
        CaseTwins* twins = nullptr;  // the names of that folder, by DOS name
        // Its host path below the target, as the folders are named there
        // (a folder of another case is the one DOS found); empty for the
        // target itself.
        std::string hostPath;
        MemberOutcome failure = MemberOutcome::failed;
    };
    // The folder `folders` names below the target, made when missing (the
    // target itself for none), valid until the next call. When it cannot be
    // had, `say` tells why after the archiver's `indent`, naming the member
    // as `shown`.
    Opened open(const std::vector<std::string>& folders, std::string_view shown, std::string_view indent,
                const ArchiverOutput& say);

private:
    // A folder kept open with the names it holds, read when it was opened.
    struct OpenFolder {
        OpenFolder(UniqueFd folder, std::string path)
            : fd(std::move(folder)), twins(fd.get()), hostPath(std::move(path)) {}
        UniqueFd fd;
        CaseTwins twins;  // borrows `fd`
        std::string hostPath;
    };
    // The folder of `key` (its folded path, each component ended by '/'),
    // when it is open.
    OpenFolder* cached(const std::string& key);

    int targetFd_;
    CaseTwins targetTwins_;
    // Members of one folder may come in any order: the folders stay open,
    // up to a number that leaves descriptors to spare.
    std::unordered_map<std::string, std::unique_ptr<OpenFolder>> open_;
};

// A member's stored path as the extraction takes it. With `done` set the
// member is dealt with already: a name DOS cannot hold was skipped with a
// warning through `say`, or a folder member's folder was made (or `say`
// told why not). Otherwise `path` names the file to extract.
struct PlacedMember {
    std::optional<MemberOutcome> done;
    MemberPath path;
};
PlacedMember placeMember(MemberFolders& folders, std::string_view storedPath, bool isFolder,
                         std::string_view shown, std::string_view indent, const ArchiverOutput& say,
                         Backslashes backslashes = Backslashes::separate);

// The file of a member, open in its folder (made as needed); see
// MemberFolders::open and openMemberTarget for what is refused and said.
struct MemberFile {
    std::optional<CreatedMember> file;
    MemberOutcome failure = MemberOutcome::failed;  // when there is no file
    int folderFd = -1;
    std::string name;
    std::string hostPath;  // below the target, as the file is named there
    // Closes the file and removes it: a half-written file is worse than none.
    void discard();
};
MemberFile openMemberFile(MemberFolders& folders, const MemberPath& path, std::string_view shown,
                          const std::optional<FileIdentity>& archiveItself, std::string_view indent,
                          const ArchiverOutput& say);

// Gives the open member file `fd` its stored time (none: the file keeps the
// time it has) and returns its stamp as it then stands; nothing when either
// fails.
std::optional<FileStamp> dateMemberFile(int fd, std::optional<time_t> mtime);

// What one extraction tells the clean-up: each member file it wrote whole,
// as it stood when it was closed, by its absolute host path. A later member
// of the same path takes the record over; one that failed leaves none.
class ExtractedFiles {
public:
    // Borrows `held`, which may be null (nothing is recorded).
    ExtractedFiles(HeldFiles* held, std::string targetDir) : held_(held), targetDir_(std::move(targetDir)) {}
    // `relative` (below the target) is closed with its data whole; `stamp`
    // from dateMemberFile.
    void written(const std::string& relative, const std::optional<FileStamp>& stamp);
    void failed(const std::string& relative);

private:
    HeldFiles* held_;
    std::string targetDir_;
};

}  // namespace qlb
