#pragma once

#include <vector>

#include "platform/pc/devices.h"

namespace qlb {

// The launcher's rising sweep: 150 tones of 1 ms, 20 Hz upward in steps of
// 40 while below 6000 Hz, each stopped before the next.
std::vector<ToneStep> speakerSweep();

}  // namespace qlb
