// Implode (method 6). The options byte's bits 1 and 2 are the general
// purpose flags that pick the 8 KiB window and the literal tree.
#include "legacy_decoding_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qlb::fuzz::LegacyInput input;
    if (!qlb::fuzz::splitLegacyInput(data, size, input)) return 0;
    const uint16_t flags = input.options & (qlb::kZipFlagImplode8kWindow | qlb::kZipFlagImplodeLiteralTree);
    qlb::fuzz::checkLegacyDecoding(qlb::kZipMethodImplode, flags, input);
    return 0;
}
