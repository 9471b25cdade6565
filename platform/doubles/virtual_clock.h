// Time for tests: it moves only when a double says that time has passed, so
// a test of a 150 ms sweep takes no time at all.
#pragma once

#include <cstdint>

namespace qlb {

struct VirtualClock {
    int64_t now_ms = 0;
    void advance(int64_t duration_ms) { now_ms += duration_ms; }
};

}  // namespace qlb
