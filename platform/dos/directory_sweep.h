// The last pass of a clean-up, on the host: whatever the DOS commands could
// not reach (names DOS never shows, paths too long for a command line) is
// removed here when the caller allows it, and what stays is named.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qlb {

// Told of each entry that is not a directory: its host path, and whether it
// is a plain file. True lets it go.
using SweepPermit = std::function<bool(const std::string& hostPath, bool plainFile)>;

// Goes through the tree below `hostDir` (which itself stays), never through
// a link, and removes every entry `mayGo` permits; a folder left empty goes
// too. `spare` at the top of the tree is neither removed nor named. Returns
// what stays, as paths relative to `hostDir` ('/'-separated), deepest
// folders' entries in the order met: files, links and other entries, and
// folders that could not be removed although nothing stayed in them.
std::vector<std::string> sweepDirectory(const std::string& hostDir, const SweepPermit& mayGo,
                                        std::string_view spare);

}  // namespace qlb
