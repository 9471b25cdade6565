// -lh5- compression of any bytes decodes back to them (liblhasa's decoder
// is the reference), and the member encoder stores a member -lh0- exactly
// when compression would not make it smaller.
#include <algorithm>
#include <vector>

#include "fuzz_checks.h"
#include "platform/archivers/codecs/lh5_encoder.h"
#include "platform/archivers/lzh/lzh_member_encoder.h"
#include "platform/liblhasa_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> original(data, data + size);
    const std::vector<uint8_t> stream = qlb::compressLh5(original);
    QLB_FUZZ_REQUIRE(original.empty() == stream.empty(), "only empty data gives an empty stream");
    // Static Huffman blocks can grow incompressible data only a little.
    QLB_FUZZ_REQUIRE(stream.size() <= size + size / 8 + 64, "the stream stays near the input's size");
    QLB_FUZZ_REQUIRE(qlb::test::decodeLh5(stream, size) == original, "the stream decodes to the input");

    const qlb::LzhEncoding member = qlb::encodeLzhMember(original);
    if (member.method == "-lh5-") {
        QLB_FUZZ_REQUIRE(!member.storedAsIs && member.packed.size() < size, "-lh5- only when smaller");
        QLB_FUZZ_REQUIRE(qlb::test::decodeLh5(member.packed, size) == original, "the member decodes to the input");
    } else {
        QLB_FUZZ_REQUIRE(member.method == "-lh0-", "members are -lh5- or -lh0-");
        QLB_FUZZ_REQUIRE(member.storedAsIs || member.packed == original, "-lh0- holds the bytes as they are");
        QLB_FUZZ_REQUIRE(stream.size() >= size, "-lh0- only when compression does not help");
    }
    return 0;
}
