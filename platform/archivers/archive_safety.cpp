#include "platform/archivers/archive_safety.h"

#include <algorithm>
#include <cctype>

namespace qlb {

namespace {

constexpr size_t kMaxDisplayedNameBytes = 80;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<std::string> reduceMemberName(std::string_view storedPath) {
    if (storedPath.size() > kMaxStoredNameBytes) return std::nullopt;
    // DOS drive prefix: a letter and a colon at the very start.
    if (storedPath.size() >= 2 && storedPath[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(storedPath[0]))) {
        storedPath.remove_prefix(2);
    }
    auto separator = std::find_if(storedPath.rbegin(), storedPath.rend(), isSeparator);
    std::string_view last = storedPath.substr(static_cast<size_t>(storedPath.rend() - separator));
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    if (last.size() > kMaxMemberNameBytes) return std::nullopt;
    if (last.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(last);
}

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.size() > kMaxMemberNameBytes) return false;
    return std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; });
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::string displayName(std::string_view name) {
    std::string shown;
    for (char c : name.substr(0, kMaxDisplayedNameBytes)) {
        auto byte = static_cast<unsigned char>(c);
        shown += (byte < 0x20 || byte == 0x7F) ? '?' : c;
    }
    if (name.size() > kMaxDisplayedNameBytes) shown += "...";
    return shown;
}

}  // namespace qlb
