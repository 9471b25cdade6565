#include "maintenance/entry_editor.h"

#include <algorithm>
#include <string>
#include <vector>

#include "maintenance/archive_scan.h"
#include "maintenance/entries.h"
#include "maintenance/file_name_entry.h"
#include "maintenance/letter_case.h"
#include "maintenance/prompts.h"
#include "platform/archivers/archive_contents.h"
#include "platform/dos/dos_names.h"
#include "screen/pages.h"

namespace qlb {

namespace {

// Compares the first archiveName.size() characters, letter case ignored, as
// the entry's closing line feed stands where the found name has its '.'.
bool sameArchive(std::string_view comparison, std::string_view archiveName) {
    for (size_t i = 0; i < archiveName.size(); ++i) {
        const char found = i < comparison.size() ? comparison[i] : '\0';
        if (upcaseLetter(static_cast<unsigned char>(found)) !=
            upcaseLetter(static_cast<unsigned char>(archiveName[i]))) {
            return false;
        }
    }
    return true;
}

bool onMenu(const LauncherState& s, std::string_view foundName) {
    std::string comparison(foundName);
    const size_t dot = comparison.find('.');
    if (dot != std::string::npos) comparison[dot] = '\n';
    for (int i = 0; i < s.entryCount; ++i) {
        if (sameArchive(comparison, s.entries[i].archiveName.view())) return true;
    }
    return false;
}

constexpr int kNoticeRow = 22;

bool isProgramName(std::string_view name) {
    const std::string_view extension = extensionOf(name);
    return equalsIgnoringCase(extension, "EXE") || equalsIgnoringCase(extension, "COM") ||
           equalsIgnoringCase(extension, "BAT");
}

// A typed program name that the archive does not hold may still be a command
// on PATH, so it is only pointed out, on the scan's row, together with the
// programs the archive does hold. Says nothing when the archive cannot be
// read. True when the warning is shown.
bool warnIfNotInArchive(LauncherState& s) {
    DosResult<std::vector<std::string>> members = archiveMemberNames(s.pc->dos, s.nameInput.view());
    if (!members.ok()) return false;
    const std::string typed(s.entries[s.editIndex].programName.view());
    std::vector<std::string> listed;
    for (const std::string& member : members.value) {
        if (equalsIgnoringCase(member, typed)) return false;
        if (isProgramName(member)) listed.push_back(member);
    }
    // Host programs come after the DOS ones, in the archive's order.
    DosResult<std::vector<HostProgramMember>> hostPrograms = archiveHostPrograms(s.pc->dos, s.nameInput.view());
    for (const HostProgramMember& program : hostPrograms.value) {
        if (std::find(listed.begin(), listed.end(), program.dosName) == listed.end()) listed.push_back(program.dosName);
    }
    std::string programs;
    for (const std::string& name : listed) programs += " " + name;
    std::string warning = "Not in the archive!";
    warning += programs.empty() ? " It holds no program." : " Programs inside:" + programs;
    constexpr size_t kWidth = 62;
    if (warning.size() > kWidth) warning = warning.substr(0, kWidth - 3) + "...";
    Console& c = s.console();
    clearRow(s, kNoticeRow);
    moveCursor(c, 10 + static_cast<int>((kWidth - warning.size()) / 2), kNoticeRow);
    setForeground(c, kRed);
    writeText(c, warning);
    setForeground(c, kLightBlue);
    return true;
}

}  // namespace

bool findArchives(LauncherState& s) {
    DosResult<std::vector<std::string>> found = s.pc->dos.findFiles(s.profile->archivePattern, 0);
    const size_t count = found.ok() ? std::min<size_t>(found.value.size(), kMaxFoundArchives) : 0;
    for (size_t i = 0; i < count; ++i) s.foundArchives[i].assign(found.value[i]);
    s.foundCount = static_cast<int16_t>(count);
    return count > 0;
}

int16_t offerFoundArchives(LauncherState& s) {
    Console& c = s.console();
    for (int slot = 0; slot < s.foundCount; ++slot) {
        NameText& name = s.foundArchives[slot];
        if (onMenu(s, name.view())) {
            name.clear();
        } else if (s.entryCount > 0) {
            name.truncate(std::min(name.find('.'), name.size()));
        }
    }
    // Only the names of this search are offered: a slot behind them may still
    // hold a name of an earlier search, never compared with the menu and
    // perhaps no longer in the directory.
    for (int slot = 0; slot < s.foundCount; ++slot) {
        NameText& name = s.foundArchives[slot];
        if (name.empty()) continue;
        beep(s);
        setForeground(c, kBrown);
        clearRow(s, kPageRow);
        moveCursor(c, 27, kPageRow);
        writeFormatted(c, s.profile->foundFormat, name.bytes.data());
        setForeground(c, kLightBlue);
        clearRow(s, kMessageRow);
        moveCursor(c, 22, kMessageRow);
        writeText(c, "Install this file on the menu? ( Y/N ) Y\b");
        if (askYesNo(s)) {
            showPageNumber(s);
            setForeground(c, kLightBlue);
            return static_cast<int16_t>(slot);
        }
        name.clear();
    }
    showPageNumber(s);
    promptRow(s);
    writeText(c, "End Of Available Zips   Press A Key... ");
    readKey(c);
    return kNothingAccepted;
}

EntryNamesResult editEntryNames(LauncherState& s) {
    Console& c = s.console();
    for (;;) {
        bool autofind = false;
        int accepted = 0;
        beep(s);
        if (!s.changeMode) {
            clearRow(s, kMessageRow);
            moveCursor(c, 25, kMessageRow);
            writeText(c, s.profile->autofindPrompt);
            if (askYesNo(s)) {
                autofind = true;
                if (!findArchives(s)) {
                    showArchiveNotFound(s);
                    return EntryNamesResult::abandoned;
                }
                accepted = offerFoundArchives(s);
            }
        }
        if (accepted == kNothingAccepted) {
            clearRow(s, kMessageRow);
            setForeground(c, kLightBlue);
            return EntryNamesResult::abandoned;
        }
        if (!autofind) {
            promptRow(s);
            writeText(c, s.profile->archiveNamePrompt);
            const FileNameResult typed = readFileName(s, FileNameKind::archiveName);
            if (typed == FileNameResult::escPressed) {
                clearRow(s, kMessageRow);
                setForeground(c, kLightBlue);
                return EntryNamesResult::abandoned;
            }
            if (typed == FileNameResult::invalid) {
                beep(s);
                showIllegalFileName(s);
                continue;
            }
        } else {
            s.nameInput.assign(s.foundArchives[accepted].view());
        }

        // Always the base name: the archive is opened with the build's own
        // extension, so a typed one is ignored.
        MenuEntry& entry = s.entries[s.editIndex];
        s.nameInput.truncate(std::min(s.nameInput.find('.'), s.nameInput.size()));
        entry.archiveName.assign(s.nameInput.view());
        entry.archiveName.append("\n");
        upcaseArchiveName(s);
        promptRow(s);

        bool useFound = false;
        switch (findProgramInArchive(s)) {
        case ArchiveScanResult::cannotOpen:
            showArchiveNotFound(s);
            return EntryNamesResult::abandoned;
        case ArchiveScanResult::found:
            promptRow(s);
            writeFormatted(c, "%s found! Use this file? ( Y/N ) Y\b", entry.programName.bytes.data());
            useFound = askYesNo(s);
            break;
        case ArchiveScanResult::notFound:
            break;
        }
        if (!useFound) {
            promptRow(s);
            writeText(c, "Enter the EXE file name --> ");
            const FileNameResult typed = readFileName(s, FileNameKind::programName);
            if (typed == FileNameResult::invalid) {
                beep(s);
                showIllegalFileName(s);
                continue;
            }
            if (typed == FileNameResult::escPressed) {
                clearRow(s, kMessageRow);
                setForeground(c, kLightBlue);
                return EntryNamesResult::abandoned;
            }
            const bool warned = warnIfNotInArchive(s);
            beep(s);
            // Over the first 27 columns of the prompt, so the typed name stays in view.
            moveCursor(c, 23, kMessageRow);
            writeText(c, "Is this correct? ( Y/N )  Y\b");
            const bool correct = askYesNo(s);
            if (warned) {
                clearRow(s, kNoticeRow);
                setForeground(c, kLightBlue);
            }
            if (!correct) {
                clearRow(s, kMessageRow);
                return EntryNamesResult::abandoned;
            }
        }
        entry.programName.append("\n");
        s.namesTerminated = true;
        beep(s);
        clearRow(s, kMessageRow);
        return EntryNamesResult::named;
    }
}

}  // namespace qlb
