// Reduce (methods 2 to 5). The options byte's low two bits pick the factor.
#include "legacy_decoding_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qlb::fuzz::LegacyInput input;
    if (!qlb::fuzz::splitLegacyInput(data, size, input)) return 0;
    const int32_t method = qlb::kZipMethodReduce1 + (input.options & 3);
    qlb::fuzz::checkLegacyDecoding(method, 0, input);
    return 0;
}
