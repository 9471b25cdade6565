// The file one archive member is extracted to, shared by lha e and pkunzip.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/archivers/archive_add_plan.h"
#include "platform/archivers/archive_files.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/case_twins.h"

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

}  // namespace qlb
