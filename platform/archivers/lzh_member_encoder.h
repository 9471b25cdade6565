// How a new or changed LZH member is stored. This is the one place that picks
// the method: LHA 2.x compresses with -lh5- and falls back to -lh0- (stored)
// when compression would not make the member smaller.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qlb {

struct LzhEncoding {
    std::string method;           // "-lh0-", "-lh5-"
    std::vector<uint8_t> packed;  // the member's data, unless `storedAsIs`
    bool storedAsIs = false;      // the data is the original bytes unchanged
};

LzhEncoding encodeLzhMember(std::span<const uint8_t> original);

}  // namespace qlb
