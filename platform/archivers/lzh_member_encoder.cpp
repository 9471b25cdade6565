#include "platform/archivers/lzh_member_encoder.h"

namespace qlb {

// Every member is stored for now; the -lh5- encoder takes its place here
// (compress, and keep -lh0- when the result is not smaller).
LzhEncoding encodeLzhMember(std::span<const uint8_t> /*original*/) {
    return LzhEncoding{"-lh0-", {}, true};
}

}  // namespace qlb
