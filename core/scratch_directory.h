// The scratch directory of a launch: where it is, the commands that enter it
// and pack it back, and the hidden mark that names the archive its files
// belong to, so that they are never packed into another one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/launcher_state.h"

namespace qlb {

inline constexpr const char* kScratchName = "__kq__";

bool sameDosPath(std::string_view a, std::string_view b);
std::string joinDos(std::string_view dir, std::string_view name);

// The archive name of a slot, cut at its line feed, at most 13 characters.
std::string slotArchiveName(const LauncherState& s, int slot);
// In the home directory, or at the root of the separate work drive.
std::string scratchDirectory(const LauncherState& s);
// The add command that packs the current directory into `archive` of the
// home directory.
std::string addCommandFor(const LauncherState& s, const std::string& archive);

// The extraction, the program, the Rezip and the deletes act on the current
// directory; they may only run once it really is the scratch directory.
bool scratchIsCurrent(const LauncherState& s);

// The text of the mark for `archive` of this build and home directory.
std::string scratchMarkFor(const LauncherState& s, const std::string& archive);
// The archive name a mark of this build and this home directory (by its
// DOS path and by the host directory behind it) names, as the menu held it;
// nothing for any other mark.
std::optional<std::string> archiveOfScratchMark(const LauncherState& s, std::string_view mark);
// The same name with the build's extension when it has none.
std::string archiveWithExtension(const LauncherState& s, const std::string& archive);
// The slot whose archive the mark names: this build, this home directory
// (by its DOS path and by the host directory behind it), an entry of the
// menu (whose archive may be missing: its saves then make a new one).
// Nothing when the mark names no such one.
std::optional<int> slotOfScratchMark(const LauncherState& s, std::string_view mark);

}  // namespace qlb
