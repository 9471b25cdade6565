// Names that come out of an archive are outside input: a member may be
// stored as "..\..\AUTOEXEC.BAT", "/etc/passwd" or "C:\COMMAND.COM". A
// stored path is taken apart into its components before it touches the
// host: the drive, the root and every "." and ".." are dropped, so what is
// left is a path of plain names below the target directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archivers/common/archive_error.h"

namespace qlb {

// Longest host name component the stand-ins create (POSIX NAME_MAX).
inline constexpr size_t kMaxMemberNameBytes = 255;
// Longest stored name read from an archive header before it is rejected.
inline constexpr size_t kMaxStoredNameBytes = 4096;

// A stored member path taken apart: the folders below the target, in
// order, and the file's own name (empty for a folder member).
struct MemberPath {
    std::vector<std::string> folders;
    std::string name;
    bool hidden = false;  // a component begins with '.': DOS has no such names
    // The components joined by '/', as the host path below the target.
    std::string joined() const;
    // The same with DOS's '\', for the archiver's messages.
    std::string shown() const;
};

// What a '\' in a stored path is: a separator, as DOS has it, or a byte of
// a name whose reader turned its real separators into '/' (see
// `shiftJisPath`).
enum class Backslashes { separate, inName };

// Takes `storedPath` apart with '/' and (unless `backslashes` says they are
// in names) '\' both separators. A leading drive ("C:"), empty components,
// "." and ".." are dropped. A file member (`isFolder` false) needs a last
// component that is a name; a folder member may end in a separator and
// becomes a path of folders alone. Fails (invalidData, "not a file name")
// for what is left empty, ends in ".", "..", a separator or a drive, holds a
// NUL byte or is too long.
ArchiveResult<MemberPath> checkMemberPath(std::string_view storedPath, bool isFolder,
                                          Backslashes backslashes = Backslashes::separate);

// Names stored without a character set may be Shift-JIS (CP932), as LHA's
// Japanese users and Japanese Windows store them: a first byte 0x81-0x9F or
// 0xE0-0xFC takes the next one (0x40-0x7E or 0x80-0xFC) with it, and that
// second byte may be 0x5C, '\' (as in 0x95 0x5C), which is then a part of
// the name. When `storedPath` reads as Shift-JIS from its first byte to its
// last and one of its '\' is such a second byte: `storedPath` with every
// other '\' (a separator) turned into '/', for `Backslashes::inName`.
// Otherwise nothing, and each '\' separates: a name that is not Shift-JIS
// (a CP437 "CAF\x90.TXT" has no second byte '.') keeps its separators.
std::optional<std::string> shiftJisPath(std::string_view storedPath);

// A file name handed to an add command must already be a plain name of the
// source directory: no separator, not "." or "..", not empty.
bool isPlainFileName(std::string_view name);

// A file of a folder handed to an add command: plain names joined by '/',
// none of them beginning with '.' but a lone plain name (which
// `isPlainFileName` decides).
bool isRelativeFilePath(std::string_view path);

// A host path below a directory as DOS writes it, with '\\' between its
// components, for messages.
std::string withDosSeparators(std::string_view path);

// The key under which DOS finds a path: ASCII letters folded.
std::string foldedPath(std::string_view path);

// A name as it may be shown on one output line: control characters (a
// member named with ESC sequences or a line feed) become '?', and overlong
// names are cut.
std::string displayName(std::string_view name);

}  // namespace qlb
