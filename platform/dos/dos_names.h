// DOS names for host names, and the pieces of a DOS path: pure functions,
// no file system. DOS sees names upper-cased and in 8.3 form; a host name
// that is not a valid 8.3 name, or that has a case twin, is seen through an
// alias of the NAME~K3Q.EXT kind made from that host name alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qlb {

// Characters DOS accepts in a file name besides letters and digits.
inline constexpr std::string_view kDosNameSymbols = "!#$%&'()-@^_`{}~";

// DOS folds the case of ASCII letters only; every other byte stays as it is.
std::string toUpperAscii(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// True for a letter, a digit or one of kDosNameSymbols (any case).
bool isDosNameChar(char c);

// A name of 1 to 8 name characters, optionally followed by a dot and 1 to 3
// more. "." and "..", a second dot, a trailing dot, blanks and wildcards are
// not valid.
bool isValidShortName(std::string_view name);

// The DOS names of the entries of one directory, parallel to `hostNames`
// (distinct names, in any order). Valid 8.3 names that no other name in the
// directory equals regardless of case are their own DOS names (upper-cased).
// Every other name gets an alias made of the first characters of its stem,
// '~' and three characters of a hash of the whole host name, so that an
// alias does not change when other files come and go and a menu entry keeps
// naming the same archive. Names that meet on one alias are told apart by
// hashing again, and the alias they met on is given to neither of them.
// Past 46656 names of one stem and extension there are no aliases left:
// the rest get an empty DOS name, and DOS does not see them.
std::vector<std::string> makeDosNames(const std::vector<std::string>& hostNames);

// The same, noting which names took part in a contest: a case twin, an
// alias wanted by another name too, a DOS name that an alias of another
// name ran into, a crowded stem. A name that took part in none can come or
// go without changing the DOS name of any other entry of the directory.
struct DosNames {
    std::vector<std::string> names;
    std::vector<bool> contested;
};
DosNames makeDosNamesNoting(const std::vector<std::string>& hostNames);

// The alias `hostName` asks for at one level of that process (0 first).
std::string aliasCandidate(std::string_view hostName, int level);

// The alias stem of one host name: up to 8 and 3 DOS characters taken from
// its base and its extension (the text after the last dot), upper-cased.
// Blanks and further dots are dropped, other characters DOS refuses become
// '_'. "_" stands for an empty base.
struct AliasStem {
    std::string base;
    std::string extension;
};
AliasStem aliasStem(std::string_view hostName);

// DOS wildcard matching as the directory search does it: name and pattern
// are each spread over an 8-character and a 3-character field padded with
// blanks; '*' fills the rest of its field with '?', which matches any one
// character including the padding. Case is ignored. So "*.*" matches every
// name, "*" only names without an extension.
bool matchesWildcard(std::string_view pattern, std::string_view name);
bool hasWildcard(std::string_view name);

// A DOS path taken apart. `drive` is -1 when the path names none (0 = A).
// Both '\' and '/' separate components; empty components (as in "C:\\GAME")
// are dropped, "." and ".." are kept for the resolver.
struct DosPath {
    int drive = -1;
    bool absolute = false;
    std::vector<std::string> components;
    // The path ended in a separator (or named only a drive): no last name.
    bool endsWithSeparator = false;
};
DosPath parseDosPath(std::string_view path);

// "C:\GAMES\*.EXE" -> "C:\GAMES\" and "*.EXE"; "X:NAME" -> "X:" and "NAME".
struct DirectoryAndName {
    std::string directory;
    std::string name;
};
DirectoryAndName splitDirectoryAndName(std::string_view path);

// The extension of a name's last component, without the dot ("" for none).
std::string_view extensionOf(std::string_view name);

}  // namespace qlb
