// The saves rule, checked from outside: what a program left in the scratch
// directory is, file by file, in the archive (read with libzip or liblhasa,
// not with our own readers), still in the scratch directory, or thrown away
// by the user; the archive is the old one or a whole new one that keeps
// every old member; nothing else in the home directory changed.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qlb::test {

// Plain files by path ('/' between folders) and their bytes.
using FileMap = std::map<std::string, std::string>;

// The plain files below `dir`; top-level names for which `skip` is true are
// left out, with everything below them.
FileMap readTree(const std::string& dir, const std::function<bool(const std::string&)>& skip = {});

// qlbplay's report of what it left; nothing when it wrote none.
std::optional<FileMap> readLeftReport(const std::string& path);

struct ArchiveReading {
    bool exists = false;
    bool whole = false;    // opened, and every member decoded with a right CRC
    std::string problem;   // why not whole
    FileMap members;       // by stored path; folders left out
};
ArchiveReading readArchive(const std::string& path, bool lha);

// A stored path compared as DOS compares names: case ignored, '\' as '/'.
std::string dosKey(const std::string& path);

struct RuleCheck {
    std::string home;          // host path of the home directory
    std::string archiveName;   // in the home directory
    bool lha = false;
    const FileMap* left = nullptr;  // what the program left; null: it never ran
    std::optional<std::string> oldArchiveBytes;  // nothing: there was none
    FileMap oldMembers;
    FileMap outsideBefore;     // readOutside before the launch
    bool userDiscarded = false;  // Rezip off, or the leftover was thrown away
    bool archiveUntouched = false;  // Rezip off: the archive stays as it was
};

// The home directory but for the archive, the scratch directory and what
// the archivers keep beside an archive (its previous generation, a temporary
// left by a killed launcher).
FileMap readOutside(const std::string& home, const std::string& archiveName);

// The host path of the archive called `archiveName` in DOS's way (the
// archiver that creates it may spell its extension in either case).
std::string archiveIn(const std::string& home, const std::string& archiveName);

// One line for each breach of the rule, each beginning with its kind
// ("lost", "archive", "outside", "mark").
std::vector<std::string> ruleBreaches(const RuleCheck& check);

}  // namespace qlb::test
