/*
 * Builds the sweep as data, ending at 5980 Hz; nothing sounds here.
 */
#include "platform/pc/speaker_sweep.h"

namespace qlb {

std::vector<ToneStep> speakerSweep() {
    std::vector<ToneStep> steps;
    for (int f = 20; f < 6000; f += 40) steps.push_back({f, 1});
    return steps;
}

}  // namespace qlb
