#include "core/archive_restore.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_state.h"
#include "core/menu_file.h"
#include "core/scratch_directory.h"
#include "platform/archivers/common/previous_generation.h"
#include "platform/dos/directory_mark.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/file_replacement.h"
#include "platform/dos/host_directory.h"

namespace qlb {

namespace {

// The restore reads the menu file and the scratch directories through the
// DOS layer as the menu does, with no screen, keyboard or speaker.
class NoDisplay final : public Display {
public:
    void refresh(const ScreenBuffer&, const MouseDriver&) override {}
    void ringBell() override {}
    void suspend() override {}
    void resume() override {}
};
class NoInput final : public InputSource {
public:
    bool pump(KeyQueue&, MouseDriver&, int) override { return false; }
};
class NoSpeaker final : public Speaker {
public:
    void playSweep(std::span<const ToneStep>) override {}
};

struct Report {
    const ArchiverProfile& profile;
    std::FILE* out;
    std::FILE* err;

    void say(const std::string& line) const { std::fprintf(out, "%s\n", line.c_str()); }
    int refuse(const std::string& line) const {
        std::fprintf(err, "%s: %s\n", profile.programName, line.c_str());
        return 1;
    }
};

std::string dateOf(const FileDate& date) {
    std::tm local{};
    const time_t seconds = date.modified.tv_sec;
    if (localtime_r(&seconds, &local) == nullptr) return "(no date)";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string describe(const FileDate& date) {
    return dateOf(date) + ", " + std::to_string(date.size_bytes) + " bytes";
}

bool endsWithIgnoringCase(std::string_view name, std::string_view ending) {
    return name.size() >= ending.size() && equalsIgnoringCase(name.substr(name.size() - ending.size()), ending);
}

// A bare name of the start directory: no folder, no drive, nothing hidden.
bool isPlainName(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

// The host path of the archive `name` of the start directory: the file the
// menu's name would open (case ignored, aliases understood), else the name
// of a previous generation whose archive is gone. Nothing when neither is.
std::optional<std::string> archivePathOf(LauncherState& s, const std::string& startDir, const std::string& name) {
    const std::string wanted = archiveWithExtension(s, name);
    DosResult<std::string> path = s.pc->dos.hostPath(joinDos("C:\\", wanted));
    if (path.ok()) return path.value;
    for (const std::string& kept : previousGenerationNames(startDir)) {
        if (equalsIgnoringCase(kept, wanted)) return joinHostPath(startDir, kept);
    }
    return std::nullopt;
}

// Why a restore of `target` would lose a save, or nothing: a scratch
// directory whose files belong to that archive (in the home directory, or
// on the work drive of the menu file) would be packed over the restored
// archive, and one that a launcher holds may be about to be. The locks
// taken here are kept in `locks` until the restore is done, so no launcher
// starts on those directories meanwhile.
std::optional<std::string> scratchInTheWay(LauncherState& s, const std::string& target,
                                           std::vector<std::unique_ptr<DirectoryLock>>& locks) {
    std::vector<std::string> scratches{joinDos(s.homeDir.view(), kScratchName)};
    if (s.separateDrive) scratches.push_back(scratchDirectory(s));
    for (const std::string& scratch : scratches) {
        DosLayer& dos = s.pc->dos;
        const DirectoryKind kind = directoryKind(dos, scratch);
        if (kind == DirectoryKind::missing || kind == DirectoryKind::notDirectory) continue;
        DosResult<std::string> hostScratch = dos.hostPath(scratch);
        std::string shownScratch = scratch;
        shownScratch[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shownScratch[0])));
        const std::string where = shownScratch + " (" + (hostScratch.ok() ? hostScratch.value : "?") + ")";
        auto& lock = locks.emplace_back(std::make_unique<DirectoryLock>());
        const LockAttempt attempt = lockDirectoryMark(dos, scratch, false, *lock);
        DosResult<std::string> mark = readDirectoryMark(dos, scratch);
        const std::optional<std::string> named = mark.ok() ? archiveOfScratchMark(s, mark.value) : std::nullopt;
        if (named) {
            const std::string markArchive = archiveWithExtension(s, *named);
            DosResult<std::string> markPath = dos.hostPath(joinDos(s.homeDir.view(), markArchive));
            DosResult<std::string> markTarget =
                markPath.ok() ? finalLinkTarget(markPath.value) : DosResult<std::string>{};
            const bool same = markTarget.ok() && !markTarget.value.empty()
                                  ? markTarget.value == target
                                  : equalsIgnoringCase(markArchive, baseName(target));
            if (same) {
                return "the files of a run of it are still in the scratch directory " + where +
                       ", and packing them back would go over the restored archive; start " +
                       s.profile->programName + " to pack them back or throw them away first";
            }
        }
        if (attempt.outcome == LockOutcome::heldElsewhere && !named) {
            std::string holder = attempt.holder > 0 ? " (process " + std::to_string(attempt.holder) + ")" : "";
            return "the scratch directory " + where + " is in use by another launcher" + holder;
        }
    }
    return std::nullopt;
}

int listPreviousGenerations(LauncherState& s, const std::string& startDir, const Report& report) {
    struct Line {
        std::string name;
        FileDate previous;
        std::optional<FileDate> current;
    };
    std::vector<Line> lines;
    std::vector<std::string> inHere;  // archives of the start directory itself
    const std::string pattern = std::string("C:\\*") + s.profile->archiveExtension;
    DosResult<std::vector<FoundFile>> found = s.pc->dos.findEntries(pattern);
    if (found.ok()) {
        for (const FoundFile& file : found.value) {
            const std::string path = joinHostPath(startDir, file.hostName);
            DosResult<std::string> target = finalLinkTarget(path);
            if (!target.ok()) continue;
            if (directoryOf(target.value) == startDir) inHere.push_back(baseName(target.value));
            if (std::optional<FileDate> previous = previousGenerationOf(target.value)) {
                lines.push_back({file.hostName, *previous, fileDate(target.value)});
            }
        }
    }
    for (const std::string& kept : previousGenerationNames(startDir)) {
        if (!endsWithIgnoringCase(kept, s.profile->archiveExtension)) continue;
        if (std::find(inHere.begin(), inHere.end(), kept) != inHere.end()) continue;
        if (fileDate(joinHostPath(startDir, kept))) continue;  // an archive of another kind of name
        if (std::optional<FileDate> previous = previousGenerationOf(joinHostPath(startDir, kept))) {
            lines.push_back({kept, *previous, std::nullopt});
        }
    }
    if (lines.empty()) {
        report.say("No archive here has a previous version.");
        return 0;
    }
    report.say("Archives with a previous version (restore one with " + std::string(s.profile->programName) +
               " --restore NAME):");
    for (const Line& line : lines) {
        report.say("  " + line.name + "  previous: " + describe(line.previous) +
                   "  current: " + (line.current ? describe(*line.current) : std::string("none")));
    }
    return 0;
}

int restoreOne(LauncherState& s, const std::string& startDir, const std::string& name, const Report& report) {
    if (!isPlainName(name)) return report.refuse(name + " is not the name of an archive in this directory");
    const std::optional<std::string> path = archivePathOf(s, startDir, name);
    if (!path) return report.refuse("there is no archive " + archiveWithExtension(s, name) + " here, nor a previous version of one");
    const std::string shown = baseName(*path);
    DosResult<std::string> target = finalLinkTarget(*path);
    if (!target.ok()) return report.refuse(shown + " cannot be restored - " + describeDosError(target.error));
    const std::optional<FileDate> previous = previousGenerationOf(target.value);
    if (!previous) return report.refuse(shown + " has no previous version to restore");

    // What a Rezip refuses to replace, a restore refuses to swap.
    DosResult<std::optional<ExistingFile>> existing = inspectExistingFile(target.value);
    if (!existing.ok()) return report.refuse(shown + " cannot be restored - " + describeDosError(existing.error));
    if (existing.value && existing.value->readOnly) return report.refuse(shown + " is read-only and was not changed");
    if (existing.value && existing.value->links > 1) {
        return report.refuse(shown + " has " + std::to_string(existing.value->links) +
                             " hard links and was not changed: a swap would part them");
    }
    std::vector<std::unique_ptr<DirectoryLock>> locks;
    if (std::optional<std::string> why = scratchInTheWay(s, target.value, locks)) {
        return report.refuse(shown + " was not restored: " + *why);
    }

    const std::optional<FileDate> current = fileDate(target.value);
    const Exchange exchange = exchangeWithPrevious(target.value);
    switch (exchange.outcome) {
        case ExchangeOutcome::done:
        case ExchangeOutcome::notDurable: break;
        case ExchangeOutcome::noPrevious: return report.refuse(shown + " has no previous version to restore");
        case ExchangeOutcome::notExchangeable:
            return report.refuse(shown + " and its previous version cannot be swapped in one step here (a file "
                                 "system without that, or two file systems); nothing was changed");
        case ExchangeOutcome::failed:
            return report.refuse("cannot restore " + shown + " - " + describeDosError(exchange.error) +
                                 "; nothing was changed");
    }
    report.say(shown + ": the previous version (" + describe(*previous) + ") is back in place.");
    if (current) {
        report.say(shown + ": the version it replaced (" + describe(*current) +
                   ") is now the previous one; --restore " + shown + " again swaps them back.");
    } else {
        report.say(shown + ": there was no current version to keep.");
    }
    if (exchange.outcome == ExchangeOutcome::notDurable) {
        return report.refuse(shown + " was swapped with its previous version, but the swap may not survive a "
                             "crash - " + describeDosError(exchange.error));
    }
    return 0;
}

}  // namespace

int restoreArchive(const ArchiverProfile& profile, const std::string& startDir, const char* name, std::FILE* out,
                   std::FILE* err) {
    NoDisplay display;
    NoInput input;
    NoSpeaker speaker;
    Platform pc(display, input, speaker, DosLayer::fromEnvironment(startDir));
    auto state = std::make_unique<LauncherState>();
    LauncherState& s = *state;
    s.pc = &pc;
    s.profile = &profile;
    const Report report{profile, out, err};
    // The menu file names the work drive, where a scratch directory may be.
    if (!menuFileMissing(s)) {
        try {
            loadMenu(s);
        } catch (const ProgramEnd&) {
            return report.refuse(std::string("cannot read ") + profile.menuFileName);
        }
    } else {
        s.homeDir.assign(pc.dos.currentDirectory());
    }
    if (name == nullptr) return listPreviousGenerations(s, startDir, report);
    return restoreOne(s, startDir, name, report);
}

}  // namespace qlb
