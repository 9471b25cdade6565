#include "platform/interpreter/archiver_commands.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "platform/archivers/archivers.h"
#include "platform/archivers/declared_size.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/host_directory.h"
#include "platform/interpreter/interpreter_output.h"

namespace qlb {

namespace {

enum class Archiver { none, lha, pkunzip, pkzip };

Archiver archiverNamed(std::string_view word) {
    std::string_view extension = extensionOf(word);
    if (!extension.empty()) {
        if (!equalsIgnoringCase(extension, "EXE") && !equalsIgnoringCase(extension, "COM")) return Archiver::none;
        word.remove_suffix(extension.size() + 1);
    }
    if (equalsIgnoringCase(word, "lha")) return Archiver::lha;
    if (equalsIgnoringCase(word, "pkunzip")) return Archiver::pkunzip;
    if (equalsIgnoringCase(word, "pkzip")) return Archiver::pkzip;
    return Archiver::none;
}

int fail(Platform& pc, const std::string& message) {
    writeLine(pc.console, message);
    return 1;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// DOS paths are short; a tree deeper than this is a program's mistake (or
// a loop of folders), not something to pack.
constexpr int kMaxFolderDepth = 32;

// The files of the folders below `directory` (a host directory) that the
// DOS wildcards name, as host paths relative to `base`, the folders taken in
// the order DOS lists them. Hidden entries are left out as DOS leaves them
// out; a folder that is a link is not followed, since what it leads to is
// not the program's.
void addFolderFiles(Platform& pc, const std::string& directory, const std::string& relative, int depth,
                    const std::vector<std::string>& patterns, const std::string& archivePath,
                    std::vector<std::string>& names) {
    auto listing = listHostDirectory(directory);
    for (const DirectoryEntry& entry : listing.value) {
        if (entry.hidden() || entry.kind != DirectoryEntry::Kind::directory) continue;
        const std::string folder = joinHostPath(directory, entry.hostName);
        const std::string folderRelative = relative.empty() ? entry.hostName : relative + "/" + entry.hostName;
        struct stat st {};
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            writeLine(pc.console, "Warning: " + entry.dosName + " is a link, not followed");
            continue;
        }
        if (depth >= kMaxFolderDepth) {
            writeLine(pc.console, "Warning: folders below " + entry.dosName + " are too deep, not added");
            continue;
        }
        auto inside = listHostDirectory(folder);
        for (const DirectoryEntry& file : inside.value) {
            if (file.hidden() || file.kind != DirectoryEntry::Kind::file) continue;
            bool named = std::any_of(patterns.begin(), patterns.end(),
                                     [&](const std::string& p) { return matchesWildcard(p, file.dosName); });
            if (!named || sameFile(joinHostPath(folder, file.hostName), archivePath)) continue;
            names.push_back(folderRelative + "/" + file.hostName);
        }
        addFolderFiles(pc, folder, folderRelative, depth + 1, patterns, archivePath, names);
    }
}

// The host names of the plain files of the current directory that the DOS
// wildcards name, each once, the archive itself left out; the files of its
// folders follow, named by their paths below it (a folder a program made in
// a flat archive's run holds its saves too). Nothing on a fault in the
// patterns; an empty list when they name no file.
std::optional<std::vector<std::string>> filesToAdd(Platform& pc, const std::vector<std::string>& patterns,
                                                   const std::string& archivePath) {
    std::string directory = pc.dos.currentHostDirectory();
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const std::string& pattern : patterns) {
        if (pattern.find_first_of(":\\/") != std::string::npos) {
            fail(pc, "Only files of the current directory can be added: " + pattern);
            return std::nullopt;
        }
        auto found = pc.dos.findEntries(pattern, 0);
        for (const FoundFile& file : found.value) {
            if (sameFile(joinHostPath(directory, file.hostName), archivePath)) continue;
            if (seen.insert(file.hostName).second) names.push_back(file.hostName);
        }
    }
    addFolderFiles(pc, directory, "", 0, patterns, archivePath, names);
    return names;
}

// Nothing to add is no failure: no archive is made or changed.
int nothingToAdd(Platform& pc) {
    writeLine(pc.console, "No files to add");
    return 0;
}

// An existing archive, or where a new one is to be made.
std::optional<std::string> archiveForAdding(Platform& pc, const std::string& archive) {
    auto existing = pc.dos.hostPath(archive);
    if (existing.ok()) return existing.value;
    auto created = pc.dos.hostPathForCreate(archive);
    if (created.ok()) return created.value;
    fail(pc, "Cannot create archive " + archive);
    return std::nullopt;
}

std::optional<std::string> existingArchive(Platform& pc, const std::string& archive) {
    auto path = pc.dos.hostPath(archive);
    if (path.ok()) return path.value;
    fail(pc, "Archive not found: " + archive);
    return std::nullopt;
}

// The members must fit on the target's drive: when they cannot, nothing is
// extracted, rather than a part the program would then run on.
bool roomToExtract(Platform& pc, const std::string& archivePath, const std::string& targetDir, bool lzh) {
    DosResult<uint64_t> needed = lzh ? lzhDeclaredSize(archivePath) : zipDeclaredSize(archivePath);
    struct statvfs fs {};
    if (!needed.ok() || statvfs(targetDir.c_str(), &fs) != 0) return true;  // the extraction says why
    const uint64_t blocks = static_cast<uint64_t>(fs.f_bavail);
    const uint64_t blockSize = static_cast<uint64_t>(fs.f_frsize);
    const uint64_t free = blockSize != 0 && blocks > UINT64_MAX / blockSize ? UINT64_MAX : blocks * blockSize;
    if (needed.value <= free) return true;
    fail(pc, "Insufficient disk space: " + std::to_string(needed.value - free) + " more bytes are needed (" +
                 std::to_string(needed.value) + " to extract, " + std::to_string(free) + " free)");
    return false;
}

int runLha(Platform& pc, const std::vector<std::string>& args, const ArchiverOutput& say) {
    constexpr std::string_view kUsage = "Usage: lha e ARCHIVE  or  lha a ARCHIVE [FILES...]";
    if (args.size() < 2) return fail(pc, std::string(kUsage));
    std::string archive = withDefaultExtension(args[1], "lzh");
    std::string_view command = args[0];
    if (equalsIgnoringCase(command, "e") || equalsIgnoringCase(command, "x")) {
        if (args.size() > 2) return fail(pc, std::string(kUsage));
        auto path = existingArchive(pc, archive);
        if (!path) return 1;
        if (!roomToExtract(pc, *path, pc.dos.currentHostDirectory(), true)) return 1;
        return lhaExtract(*path, pc.dos.currentHostDirectory(), say, &pc.heldFiles);
    }
    if (equalsIgnoringCase(command, "a")) {
        auto path = archiveForAdding(pc, archive);
        if (!path) return 1;
        // Without file names LHA takes every file, as "*.*" would.
        std::vector<std::string> patterns(args.begin() + 2, args.end());
        if (patterns.empty()) patterns.push_back("*.*");
        auto files = filesToAdd(pc, patterns, *path);
        if (!files) return 1;
        if (files->empty()) return nothingToAdd(pc);
        return lhaAdd(*path, pc.dos.currentHostDirectory(), *files, say, &pc.heldFiles);
    }
    return fail(pc, std::string(kUsage));
}

int runPkunzip(Platform& pc, const std::vector<std::string>& args, const ArchiverOutput& say) {
    if (args.empty() || args.size() > 2) return fail(pc, "Usage: pkunzip ARCHIVE [TARGET]");
    auto path = existingArchive(pc, withDefaultExtension(args[0], "zip"));
    if (!path) return 1;
    std::string target = pc.dos.currentHostDirectory();
    if (args.size() == 2) {
        auto targetPath = pc.dos.hostPath(args[1]);
        struct stat st {};
        if (!targetPath.ok() || stat(targetPath.value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return fail(pc, "Target directory not found: " + args[1]);
        }
        target = targetPath.value;
    }
    if (!roomToExtract(pc, *path, target, false)) return 1;
    return zipExtract(*path, target, say, &pc.heldFiles);
}

int runPkzip(Platform& pc, const std::vector<std::string>& args, const ArchiverOutput& say) {
    if (args.empty()) return fail(pc, "Usage: pkzip ARCHIVE [FILES...]");
    auto path = archiveForAdding(pc, withDefaultExtension(args[0], "zip"));
    if (!path) return 1;
    std::vector<std::string> patterns(args.begin() + 1, args.end());
    if (patterns.empty()) patterns.push_back("*.*");
    auto files = filesToAdd(pc, patterns, *path);
    if (!files) return 1;
    if (files->empty()) return nothingToAdd(pc);
    return zipAdd(*path, pc.dos.currentHostDirectory(), *files, say, &pc.heldFiles);
}

}  // namespace

std::string withDefaultExtension(std::string_view archive, std::string_view extension) {
    std::string name(archive);
    if (extensionOf(name).empty()) name += "." + std::string(extension);
    return name;
}

std::optional<int> runArchiverCommand(Platform& pc, std::string_view word,
                                      const std::vector<std::string>& arguments) {
    Archiver archiver = archiverNamed(word);
    if (archiver == Archiver::none) return std::nullopt;
    ArchiverOutput say = [&pc](std::string_view line) { writeLine(pc.console, line); };
    switch (archiver) {
        case Archiver::lha: return runLha(pc, arguments, say);
        case Archiver::pkunzip: return runPkunzip(pc, arguments, say);
        case Archiver::pkzip: return runPkzip(pc, arguments, say);
        default: return std::nullopt;
    }
}

}  // namespace qlb
