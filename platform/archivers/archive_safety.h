// Names that come out of an archive are outside input: a member may be
// stored as "..\..\AUTOEXEC.BAT", "/etc/passwd" or "C:\COMMAND.COM". The
// stand-ins extract without paths, as `lha e` and PKUNZIP without -d do, so
// every stored name is cut down to its last component before it touches the
// host, and what is left must be a plain name inside the target directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qlb {

// Longest host name component the stand-ins create (POSIX NAME_MAX).
inline constexpr size_t kMaxMemberNameBytes = 255;
// Longest stored name read from an archive header before it is rejected.
inline constexpr size_t kMaxStoredNameBytes = 4096;

// The last component of a stored member path, with '/' and '\' both taken
// as separators and a drive prefix ("C:") dropped. Returns nothing for a name
// that cannot be a plain file of the target directory: empty, ".", "..", one
// holding a NUL byte, or longer than kMaxMemberNameBytes.
std::optional<std::string> reduceMemberName(std::string_view storedPath);

// A file name handed to an add command must already be a plain name of the
// source directory: no separator, not "." or "..", not empty.
bool isPlainFileName(std::string_view name);

// DOS compares file names without regard to case (ASCII letters only).
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

// A name as it may be shown on one output line: control characters (a
// member named with ESC sequences or a line feed) become '?', and overlong
// names are cut.
std::string displayName(std::string_view name);

}  // namespace qlb
