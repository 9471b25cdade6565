#include "platform/archivers/lzh_member_encoder.h"

#include "platform/archivers/lh5_encoder.h"

namespace qlb {

// As LHA 2.x: -lh5-, unless that is no smaller than the bytes themselves
// (already packed data, tiny files, empty files), which are stored -lh0-.
LzhEncoding encodeLzhMember(std::span<const uint8_t> original) {
    std::vector<uint8_t> packed = compressLh5(original);
    if (packed.size() >= original.size()) return LzhEncoding{"-lh0-", {}, true};
    return LzhEncoding{"-lh5-", std::move(packed), false};
}

}  // namespace qlb
