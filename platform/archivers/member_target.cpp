#include "platform/archivers/member_target.h"

namespace qlb {

MemberTarget openMemberTarget(int targetFd, const std::string& name, std::string_view shown,
                              const std::optional<FileIdentity>& archiveItself,
                              std::string_view indent, const ArchiverOutput& say, CaseTwins& twins) {
    MemberTarget target;
    const std::string shownName(shown);
    if (archiveItself && namesFile(targetFd, name, *archiveItself)) {
        say("Warning: " + shownName + " is the archive itself, skipped");
        return target;
    }
    if (!twins.clearFor(name, shownName, archiveItself, say)) return target;
    CreatedMember out = createMemberFile(targetFd, name);
    if (out.problem == SourceProblem::notPlain) {
        say("Warning: " + shownName + " exists and is not a plain file, skipped");
        return target;
    }
    if (out.problem != SourceProblem::none) {
        say(std::string(indent) + shownName + ": cannot create - " + describeDosError(out.error));
        if (out.error == DosError::diskFull) target.failure = MemberOutcome::stopAll;
        return target;
    }
    target.file = std::move(out);
    return target;
}

}  // namespace qlb
