// Where an archiver's lines go: one call a line, in the archiver's own words.
#pragma once

#include <functional>
#include <string_view>

namespace qlb {

using ArchiverOutput = std::function<void(std::string_view line)>;

}  // namespace qlb
