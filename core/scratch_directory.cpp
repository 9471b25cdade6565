#include "core/scratch_directory.h"

#include "platform/dos/dos_names.h"

namespace qlb {

namespace {

constexpr std::string_view kMarkTitle = "scratch directory of";

// The host directory behind a DOS path: two launchers started in different
// folders both call their folder C:, and a separate work drive is shared.
std::string hostDirectoryOf(const LauncherState& s, std::string_view dosPath) {
    DosResult<std::string> path = s.pc->dos.hostPath(dosPath);
    return path.ok() ? path.value : std::string();
}

}  // namespace

std::string archiveWithExtension(const LauncherState& s, const std::string& archive) {
    if (archive.find('.') != std::string::npos) return archive;
    return archive + s.profile->archiveExtension;
}

bool sameDosPath(std::string_view a, std::string_view b) {
    return equalsIgnoringCase(a, b);
}

std::string joinDos(std::string_view dir, std::string_view name) {
    std::string path(dir);
    if (path.empty() || path.back() != '\\') path += '\\';
    return path + std::string(name);
}

std::string slotArchiveName(const LauncherState& s, int slot) {
    const NameText& name = s.entries[slot].archiveName;
    std::string archive(name.view().substr(0, name.find('\n')));
    archive.resize(std::min<size_t>(archive.size(), 13));
    return archive;
}

std::string scratchDirectory(const LauncherState& s) {
    if (s.separateDrive) return joinDos(std::string{s.driveSelectCommand[0], ':'}, kScratchName);
    return joinDos(s.homeDir.view(), kScratchName);
}

std::string addCommandFor(const LauncherState& s, const std::string& archive) {
    std::string add = std::string(s.profile->addCommand) + std::string(s.homeDir.view()) + "\\" + archive;
    if (s.profile->launchStyle == LaunchStyle::extractInside) add += " *.*";
    return add;
}

bool scratchIsCurrent(const LauncherState& s) {
    return sameDosPath(s.pc->dos.currentDirectory(), scratchDirectory(s));
}

std::string scratchMarkFor(const LauncherState& s, const std::string& archive) {
    return std::string(kMarkTitle) + "\n" + s.profile->programName + "\n" + std::string(s.homeDir.view()) + "\n" +
           hostDirectoryOf(s, s.homeDir.view()) + "\n" + archive + "\n";
}

std::optional<std::string> archiveOfScratchMark(const LauncherState& s, std::string_view mark) {
    std::vector<std::string> lines;
    while (!mark.empty()) {
        size_t end = mark.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        lines.emplace_back(mark.substr(0, end));
        mark.remove_prefix(end + 1);
    }
    if (lines.size() != 5 || lines[0] != kMarkTitle || lines[1] != s.profile->programName) return std::nullopt;
    const std::string& archive = lines[4];
    if (s.homeDir.empty() || !sameDosPath(lines[2], s.homeDir.view())) return std::nullopt;
    const std::string home = hostDirectoryOf(s, s.homeDir.view());
    if (home.empty() || lines[3] != home) return std::nullopt;
    return archive;
}

std::optional<int> slotOfScratchMark(const LauncherState& s, std::string_view mark) {
    const std::optional<std::string> named = archiveOfScratchMark(s, mark);
    if (!named) return std::nullopt;
    const std::string& archive = *named;
    // The archive itself may be missing: an entry whose archive was not
    // there still runs, and its saves go into a new one.
    for (int slot = 0; slot < s.entryCount && slot < kMaxEntries; ++slot) {
        if (sameDosPath(slotArchiveName(s, slot), archive)) return slot;
    }
    return std::nullopt;
}

}  // namespace qlb
