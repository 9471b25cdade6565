// What an archive format gives the add and the extraction, which run the
// same steps for every format (archive_pipeline.h): for an add, the members
// the archive holds, the new archive written in one pass and read back; for
// an extraction, the members one at a time and each one decoded. Each
// format implements this in its own folder; nothing here knows a format.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archivers/common/archive_add_plan.h"
#include "platform/archivers/common/archive_error.h"
#include "platform/archivers/common/archive_safety.h"
#include "platform/archivers/common/archiver_output.h"

namespace qlb {

// One member of an updated archive, in the order of the new archive: a
// member of the old one kept as it is stored (`file` null), a planned file
// replacing the old member `oldIndex` (which keeps that member's name), or a
// planned file added (no `oldIndex`).
struct NewMember {
    std::optional<size_t> oldIndex;
    const PlannedSource* file = nullptr;
};

// The new archive's members: the old ones where they were, each replaced
// by its file where `plan` says so, then the files added, in the order
// they were named.
std::vector<NewMember> newArchiveLayout(size_t oldMembers, const AddPlan& plan);

// An existing archive (or the place of a missing one) opened for an add.
class ArchiveUpdate {
public:
    virtual ~ArchiveUpdate() = default;
    // False when there is no archive yet: the add makes one.
    virtual bool exists() const = 0;
    // The members as the archive holds them, in its order; none when
    // there is no archive.
    virtual const std::vector<ExistingMember>& members() const = 0;
    // Writes the whole new archive to `out`, an empty file: the members of
    // `layout` in order, each kept member as it is stored, each planned file
    // read again below `sourceDirFd` and packed. Each file packed is said
    // through `say` as the archiver says it.
    virtual ArchiveStatus write(int out, int sourceDirFd, const std::vector<NewMember>& layout,
                                const ArchiverOutput& say) = 0;
    // Reads the archive `write` wrote, at `path`, back whole: every member
    // where it should be with its size and checksum, a kept member with the
    // old member's bytes exactly, a packed one decoded.
    virtual ArchiveStatus check(const std::string& path) = 0;
};

enum class MemberKind {
    file,
    folder,
    link,      // skipped with a warning
    device,    // a device, pipe or socket: skipped with a warning
    ignored,   // skipped silently (a volume label)
};

// A member as the extraction meets it.
struct ListedMember {
    std::string storedPath;  // as the archive stores it
    // inName: a '\' left in the path is a byte of a Shift-JIS character.
    Backslashes backslashes = Backslashes::separate;
    MemberKind kind = MemberKind::file;
    std::optional<time_t> mtime;  // none: the file keeps the time it gets
    // The archiver's word for the member once extracted ("Inflating").
    std::string verb;
};

// Where a member's data goes: the bytes in order, in pieces. A failure
// stops the decoding.
using MemberOutput = std::function<DosError(std::span<const uint8_t> bytes)>;

// An archive opened for an extraction, read member by member.
class ArchiveReading {
public:
    virtual ~ArchiveReading() = default;
    // The next member, or nothing after the last. An error is one member
    // that cannot be read; the next call goes on with the one after it.
    virtual ArchiveResult<std::optional<ListedMember>> next() = 0;
    // Whether the current file member can be decoded; the error says why
    // not, after the member's name. Called before its file is made.
    virtual ArchiveStatus canDecode() = 0;
    // Decodes the current file member into `output`, its length and
    // checksum checked against the archive's; the error says what is wrong
    // with the member, after its name.
    virtual ArchiveStatus decode(const MemberOutput& output) = 0;
    // After the last member: an error says how the archive is damaged.
    virtual ArchiveStatus end() = 0;
};

// One archive format: what the add and the extraction need to know of it.
struct ArchiveFormat {
    std::string_view defaultExtension;  // given to an archive name that has none (".lzh")
    std::string_view memberIndent;      // what begins each member's line of the extraction
    MemberChecksum checksum;            // the checksum it keeps of each member's data
    uint64_t largestMember_bytes;       // the largest file a member can hold
    // The archive at `path` for an add; a missing one is not an error,
    // and has no members. The error says why it cannot be updated.
    ArchiveResult<std::unique_ptr<ArchiveUpdate>> (*openForUpdate)(const std::string& path);
    // The archive at `path` for an extraction; the error says why it
    // cannot be read.
    ArchiveResult<std::unique_ptr<ArchiveReading>> (*openForExtraction)(const std::string& path);
};

}  // namespace qlb
