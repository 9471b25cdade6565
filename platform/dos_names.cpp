#include "platform/dos_names.h"

#include <map>
#include <set>

namespace qlb {

namespace {

constexpr size_t kBaseLength = 8;
constexpr size_t kExtensionLength = 3;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isValidPart(std::string_view part, size_t maxLength) {
    if (part.empty() || part.size() > maxLength) return false;
    for (char c : part) {
        if (!isDosNameChar(c)) return false;
    }
    return true;
}

// One name or pattern spread over the 8 + 3 fields of a DOS directory entry.
// The first dot ends the name field, as the DOS file-control-block parser
// reads it; characters past a field's width are ignored.
std::string spreadIntoFields(std::string_view text) {
    std::string fields(kBaseLength + kExtensionLength, ' ');
    size_t dot = text.find('.');
    std::string_view parts[2] = {text.substr(0, dot),
                                 dot == std::string_view::npos ? std::string_view{}
                                                               : text.substr(dot + 1)};
    size_t offsets[2] = {0, kBaseLength};
    size_t widths[2] = {kBaseLength, kExtensionLength};
    for (int field = 0; field < 2; ++field) {
        for (size_t i = 0; i < widths[field] && i < parts[field].size(); ++i) {
            char c = parts[field][i];
            if (c == '*') {
                for (size_t j = i; j < widths[field]; ++j) fields[offsets[field] + j] = '?';
                break;
            }
            fields[offsets[field] + i] = upper(c);
        }
    }
    return fields;
}

// Keeps the characters of `text` DOS accepts (upper-cased), up to `maxLength`;
// blanks and dots vanish, anything else DOS refuses becomes '_'.
std::string aliasCharacters(std::string_view text, size_t maxLength) {
    std::string out;
    for (char c : text) {
        if (out.size() == maxLength) break;
        if (c == ' ' || c == '.') continue;
        out += isDosNameChar(c) ? upper(c) : '_';
    }
    return out;
}

}  // namespace

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper(c);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

bool isDosNameChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && kDosNameSymbols.find(c) != std::string_view::npos;
}

bool isValidShortName(std::string_view name) {
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) return isValidPart(name, kBaseLength);
    return isValidPart(name.substr(0, dot), kBaseLength) &&
           isValidPart(name.substr(dot + 1), kExtensionLength);
}

AliasStem aliasStem(std::string_view hostName) {
    // Leading dots belong to the (hidden) name, not to an extension.
    size_t first = hostName.find_first_not_of('.');
    std::string_view name = first == std::string_view::npos ? std::string_view{}
                                                             : hostName.substr(first);
    size_t dot = name.rfind('.');
    AliasStem stem;
    if (dot == std::string_view::npos) {
        stem.base = aliasCharacters(name, kBaseLength);
    } else {
        stem.base = aliasCharacters(name.substr(0, dot), kBaseLength);
        stem.extension = aliasCharacters(name.substr(dot + 1), kExtensionLength);
    }
    if (stem.base.empty()) stem.base = "_";
    return stem;
}

std::vector<std::string> makeDosNames(const std::vector<std::string>& hostNames) {
    std::map<std::string, int> caseFoldedCount;
    for (const std::string& name : hostNames) ++caseFoldedCount[toUpperAscii(name)];

    std::vector<std::string> dosNames(hostNames.size());
    std::set<std::string> taken;
    for (size_t i = 0; i < hostNames.size(); ++i) {
        std::string folded = toUpperAscii(hostNames[i]);
        if (isValidShortName(hostNames[i]) && caseFoldedCount[folded] == 1) {
            dosNames[i] = folded;
            taken.insert(folded);
        }
    }
    // Numbers continue per stem, so a crowded directory costs no rescans.
    std::map<std::string, int> nextNumber;
    for (size_t i = 0; i < hostNames.size(); ++i) {
        if (!dosNames[i].empty()) continue;
        AliasStem stem = aliasStem(hostNames[i]);
        std::string key = stem.base + "." + stem.extension;
        int& number = nextNumber.try_emplace(key, 1).first->second;
        for (;; ++number) {
            std::string suffix = "~" + std::to_string(number);
            std::string candidate = stem.base.substr(0, kBaseLength - suffix.size()) + suffix;
            if (!stem.extension.empty()) candidate += "." + stem.extension;
            if (taken.insert(candidate).second) {
                dosNames[i] = candidate;
                ++number;
                break;
            }
        }
    }
    return dosNames;
}

bool matchesWildcard(std::string_view pattern, std::string_view name) {
    if (name.empty()) return false;
    std::string p = spreadIntoFields(pattern);
    std::string n = spreadIntoFields(name);
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '?' && p[i] != n[i]) return false;
    }
    return true;
}

bool hasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

DosPath parseDosPath(std::string_view path) {
    DosPath parsed;
    if (path.size() >= 2 && path[1] == ':') {
        char letter = upper(path[0]);
        if (letter >= 'A' && letter <= 'Z') {
            parsed.drive = letter - 'A';
            path.remove_prefix(2);
        }
    }
    parsed.absolute = !path.empty() && isSeparator(path.front());
    parsed.endsWithSeparator = path.empty() || isSeparator(path.back());
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        if (end > start) parsed.components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parsed;
}

DirectoryAndName splitDirectoryAndName(std::string_view path) {
    size_t cut = path.find_last_of("\\/");
    if (cut == std::string_view::npos && path.size() >= 2 && path[1] == ':') cut = 1;
    if (cut == std::string_view::npos) return {"", std::string(path)};
    return {std::string(path.substr(0, cut + 1)), std::string(path.substr(cut + 1))};
}

std::string_view extensionOf(std::string_view name) {
    size_t cut = name.find_last_of("\\/:");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

}  // namespace qlb
