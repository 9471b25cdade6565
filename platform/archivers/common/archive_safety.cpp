/*
 * Takes stored member paths apart into plain components and prepares names for matching and
 * display, by string work alone, without touching the host's files. A path that may be Shift-JIS
 * goes through shiftJisPath first; its result is meant for checkMemberPath with
 * Backslashes::inName, which then splits at '/' only. The resulting MemberPath yields the host
 * path through joined and the form for messages through shown.
 */
#include "platform/archivers/common/archive_safety.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace qlb {

namespace {

constexpr size_t kMaxDisplayedNameBytes = 80;

bool isShiftJisFirstByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool isShiftJisSecondByte(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }
// Bytes that stand alone: ASCII and the half-width katakana.
bool isShiftJisSingleByte(unsigned char c) { return c < 0x80 || (c >= 0xA1 && c <= 0xDF); }

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string MemberPath::joined() const {
    std::string path;
    for (const std::string& folder : folders) path += folder + "/";
    return path + name;
}

std::string MemberPath::shown() const {
    std::string path;
    for (const std::string& folder : folders) path += folder + "\\";
    // A folder member has no name, so the loop leaves a '\' at the end: folders A and B show as
    // "A\B".
    if (name.empty() && !path.empty()) path.pop_back();
    return path + name;
}

ArchiveResult<MemberPath> checkMemberPath(std::string_view storedPath, bool isFolder, Backslashes backslashes) {
    const auto isSeparator = [backslashes](char c) {
        return c == '/' || (c == '\\' && backslashes == Backslashes::separate);
    };
    auto notAName = [] { return archiveError("not a file name"); };
    if (storedPath.size() > kMaxStoredNameBytes || storedPath.find('\0') != std::string_view::npos) return notAName();
    // DOS drive prefix: a letter and a colon at the very start.
    if (storedPath.size() >= 2 && storedPath[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(storedPath[0]))) {
        // "C:\COMMAND.COM" becomes "\COMMAND.COM"; the root's separator then yields an empty
        // component, which the loop drops.
        storedPath.remove_prefix(2);
    }
    std::vector<std::string> components;
    bool endsInName = false;
    for (;;) {
        auto separator = std::find_if(storedPath.begin(), storedPath.end(), isSeparator);
        std::string_view component = storedPath.substr(0, static_cast<size_t>(separator - storedPath.begin()));
        // After the loop this tells of the last component alone: "sub/" ends in an empty one, so
        // it is refused for a file but gives the folder "sub". A ".." is dropped without going up
        // a level: "A/../B" becomes "A/B".
        endsInName = !component.empty() && component != "." && component != "..";
        if (endsInName) components.emplace_back(component);
        if (separator == storedPath.end()) break;
        storedPath.remove_prefix(component.size() + 1);
    }
    bool tooLong = std::any_of(components.begin(), components.end(),
                               [](const std::string& c) { return c.size() > kMaxMemberNameBytes; });
    // "sub/.." names no file: the member would have had to be a folder.
    if (tooLong || components.empty() || (!isFolder && !endsInName)) return notAName();
    MemberPath path;
    path.hidden =
        std::any_of(components.begin(), components.end(), [](const std::string& c) { return c.front() == '.'; });
    if (!isFolder) {
        // endsInName has held here, so the last component kept is also the last one stored, and
        // back() exists.
        path.name = std::move(components.back());
        components.pop_back();
    }
    path.folders = std::move(components);
    return path;
}

std::optional<std::string> shiftJisPath(std::string_view storedPath) {
    std::string path(storedPath);
    bool backslashInName = false;
    for (size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (isShiftJisFirstByte(c)) {
            if (i + 1 == path.size() || !isShiftJisSecondByte(static_cast<unsigned char>(path[i + 1]))) {
                return std::nullopt;
            }
            // The pair is skipped as one character, so the 0x5C of 0x95 0x5C never reaches the
            // separator branch below.
            backslashInName = backslashInName || path[i + 1] == '\\';
            ++i;
        } else if (!isShiftJisSingleByte(c)) {
            return std::nullopt;
        } else if (c == '\\') {
            path[i] = '/';
        }
    }
    // Without such a '\' the caller needs no converted path, even if the bytes are valid
    // Shift-JIS: splitting at each '\' is then right.
    if (!backslashInName) return std::nullopt;
    return path;
}

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.size() > kMaxMemberNameBytes) return false;
    return std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; });
}

bool isRelativeFilePath(std::string_view path) {
    if (path.find('/') == std::string_view::npos) return isPlainFileName(path);
    for (;;) {
        size_t slash = path.find('/');
        std::string_view component = path.substr(0, slash);
        // The plain name test comes first because front() needs a non-empty component; it also
        // refuses "/A", "A//B" and "A/".
        if (!isPlainFileName(component) || component.front() == '.') return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

std::string withDosSeparators(std::string_view path) {
    std::string dos(path);
    std::replace(dos.begin(), dos.end(), '/', '\\');
    return dos;
}

std::string foldedPath(std::string_view path) {
    std::string folded(path);
    for (char& c : folded) c = lowerAscii(c);
    return folded;
}

std::string displayName(std::string_view name) {
    std::string shown;
    // The limit counts bytes, so a long name shows as 80 bytes and "...", 83 in all.
    for (char c : name.substr(0, kMaxDisplayedNameBytes)) {
        auto byte = static_cast<unsigned char>(c);
        shown += (byte < 0x20 || byte == 0x7F) ? '?' : c;
    }
    if (name.size() > kMaxDisplayedNameBytes) shown += "...";
    return shown;
}

}  // namespace qlb
