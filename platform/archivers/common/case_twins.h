// DOS names ignore case, so "A.TXT" and "a.txt" are one file to DOS while
// the host keeps two. Extraction makes them one, as DOS would: a member
// whose name differs only in case from a file already in the target takes
// that file's place (the later member wins, as with two members of one
// name). An add leaves two such files out, because whichever it packed, the
// other would be lost or written into the wrong member.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archivers/common/archive_add_plan.h"
#include "platform/archivers/common/archiver_output.h"

namespace qlb {

// The names of one extraction's target directory by DOS name. It is read
// once, when the extraction starts, and kept up to date with the members
// written, so that an archive of many members costs no listing per member.
class CaseTwins {
public:
    // Borrows `targetFd` for its lifetime.
    explicit CaseTwins(int targetFd);

    // Removes the plain files whose names differ from `name` only in case,
    // each with a warning, before `name` is extracted. False (with a
    // warning) when one of them cannot give way: the archive being read, or
    // something other than a plain file; the member is then skipped.
    bool clearFor(const std::string& name, std::string_view shown,
                  const std::optional<FileIdentity>& archiveItself, const ArchiverOutput& say);

    // `name` was made in the target since it was read (a folder of the
    // members).
    void noteMade(const std::string& name);
    // The names of the target that equal `name` regardless of case, as far
    // as this extraction knows them (some may have gone meanwhile).
    const std::vector<std::string>& namesLike(const std::string& name) const;

private:
    int targetFd_;
    std::map<std::string, std::vector<std::string>> byDosName_;  // upper-cased name -> host names
};

// Why an add leaves the two files `earlier` and `later` out.
std::string caseTwinWarning(std::string_view earlier, std::string_view later);

}  // namespace qlb
