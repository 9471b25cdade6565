#include "platform/dos/dos_names.h"

#include <algorithm>
#include <cstdint>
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
    if (stem.base.empty()) stem.base.push_back('_');
    return stem;
}

namespace {

constexpr size_t kAliasLeadLength = 4;  // characters of the name kept before the '~'
constexpr size_t kAliasHashLength = 3;  // base-36 characters after it
constexpr uint32_t kAliasHashValues = 36 * 36 * 36;
// Rounds of re-hashing before a crowded stem falls back to probing.
constexpr int kAliasLevels = 32;

// FNV-1a over the whole host name, and for a level past the first over the
// level too, then a final mix so that the low digits depend on every byte.
uint32_t aliasHash(std::string_view hostName, int level) {
    uint32_t h = 2166136261u;
    auto feed = [&h](unsigned char byte) {
        h ^= byte;
        h *= 16777619u;
    };
    for (char c : hostName) feed(static_cast<unsigned char>(c));
    if (level > 0) {
        feed(0);
        for (int shift = 0; shift < 32; shift += 8) feed(static_cast<unsigned char>(level >> shift));
    }
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

std::string aliasWithHash(const AliasStem& stem, uint32_t value) {
    constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string alias = stem.base.substr(0, kAliasLeadLength) + "~";
    std::string hash(kAliasHashLength, '0');
    value %= kAliasHashValues;
    for (size_t i = kAliasHashLength; i-- > 0; value /= 36) hash[i] = kDigits[value % 36];
    alias += hash;
    if (!stem.extension.empty()) alias += "." + stem.extension;
    return alias;
}

// Names of a stem crowded beyond the levels take the next hash value no
// name holds, in host-name order, so the result still depends on the names
// alone; only here may an alias once in dispute be given out again.
void giveCrowdedAliases(const std::vector<std::string>& hostNames, std::vector<size_t> waiting,
                        const std::set<std::string>& given, std::vector<std::string>& dosNames) {
    std::sort(waiting.begin(), waiting.end(),
              [&](size_t a, size_t b) { return hostNames[a] < hostNames[b]; });
    std::map<std::string, std::vector<bool>> usedByStem;
    for (size_t i : waiting) {
        AliasStem stem = aliasStem(hostNames[i]);
        std::string key = stem.base.substr(0, kAliasLeadLength) + "." + stem.extension;
        auto [at, fresh] = usedByStem.try_emplace(key, kAliasHashValues, false);
        std::vector<bool>& used = at->second;
        if (fresh) {
            for (uint32_t value = 0; value < kAliasHashValues; ++value) {
                used[value] = given.count(aliasWithHash(stem, value)) != 0;
            }
        }
        uint32_t start = aliasHash(hostNames[i], 0) % kAliasHashValues;
        for (uint32_t step = 0; step < kAliasHashValues; ++step) {
            uint32_t value = (start + step) % kAliasHashValues;
            if (used[value]) continue;
            used[value] = true;
            dosNames[i] = aliasWithHash(stem, value);
            break;
        }
    }
}

}  // namespace

std::string aliasCandidate(std::string_view hostName, int level) {
    return aliasWithHash(aliasStem(hostName), aliasHash(hostName, level));
}

DosNames makeDosNamesNoting(const std::vector<std::string>& hostNames) {
    std::map<std::string, int> caseFoldedCount;
    for (const std::string& name : hostNames) ++caseFoldedCount[toUpperAscii(name)];

    DosNames result;
    std::vector<std::string>& dosNames = result.names;
    dosNames.resize(hostNames.size());
    result.contested.assign(hostNames.size(), false);
    // Every DOS name given out (with the name it went to), and every alias
    // two names met on: an alias in dispute is given to neither, so that an
    // entry that named one of them finds nothing rather than the other.
    std::map<std::string, size_t> given;
    std::set<std::string> disputed;
    std::vector<size_t> waiting;
    for (size_t i = 0; i < hostNames.size(); ++i) {
        std::string folded = toUpperAscii(hostNames[i]);
        if (caseFoldedCount[folded] > 1) result.contested[i] = true;
        if (isValidShortName(hostNames[i]) && caseFoldedCount[folded] == 1) {
            dosNames[i] = folded;
            given.emplace(std::move(folded), i);
        } else {
            waiting.push_back(i);
        }
    }
    // Level by level: a name whose alias no other name of the directory
    // wants keeps it, whatever else comes and goes; names that meet move on
    // to the next level's alias together.
    for (int level = 0; level < kAliasLevels && !waiting.empty(); ++level) {
        std::map<std::string, std::vector<size_t>> wanted;
        for (size_t i : waiting) wanted[aliasCandidate(hostNames[i], level)].push_back(i);
        waiting.clear();
        for (auto& [alias, names] : wanted) {
            auto holder = given.find(alias);
            if (names.size() == 1 && holder == given.end() && !disputed.count(alias)) {
                dosNames[names.front()] = alias;
                given.emplace(alias, names.front());
            } else {
                if (holder != given.end()) result.contested[holder->second] = true;
                for (size_t i : names) result.contested[i] = true;
                waiting.insert(waiting.end(), names.begin(), names.end());
                disputed.insert(alias);
            }
        }
    }
    if (!waiting.empty()) {
        std::set<std::string> givenNames;
        for (const auto& entry : given) givenNames.insert(entry.first);
        giveCrowdedAliases(hostNames, waiting, givenNames, dosNames);
        // Probing makes every name of a crowded directory depend on the others.
        result.contested.assign(hostNames.size(), true);
    }
    return result;
}

std::vector<std::string> makeDosNames(const std::vector<std::string>& hostNames) {
    return makeDosNamesNoting(hostNames).names;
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
