// Writes down every command line the platform is given, as given, for the
// tests that check what the launcher asked for.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qlb {

class CommandRecorder {
public:
    // What the platform calls with each command line; the recorder must
    // outlive every copy of it.
    std::function<void(std::string_view)> observer() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }

    std::vector<std::string> lines;
};

}  // namespace qlb
