// Shrink (method 1). The options byte sets the encrypted flag with bit 7.
#include "legacy_decoding_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qlb::fuzz::LegacyInput input;
    if (!qlb::fuzz::splitLegacyInput(data, size, input)) return 0;
    const uint16_t flags = (input.options & 0x80) ? qlb::kZipFlagEncrypted : 0;
    qlb::fuzz::checkLegacyDecoding(qlb::kZipMethodShrink, flags, input);
    return 0;
}
