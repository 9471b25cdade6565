// `lha`, `pkunzip` and `pkzip` on the command line: their arguments read as
// the DOS tools read them, DOS paths turned into host paths through the DOS
// layer, and the work handed to the archiver stand-ins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace qlb {

// The exit code when `word` names one of the archivers (case ignored, with or
// without .EXE or .COM), nothing when it names another program.
std::optional<int> runArchiverCommand(Platform& pc, std::string_view word,
                                      const std::vector<std::string>& arguments);

// The archive name with `extension` added when its last component has none.
std::string withDefaultExtension(std::string_view archive, std::string_view extension);

}  // namespace qlb
