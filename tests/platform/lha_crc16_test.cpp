#include "platform/archivers/codecs/lha_crc16.h"

#include <gtest/gtest.h>

#include "platform/archiver_test_support.h"
#include "platform/lzh_test_archives.h"

namespace qlb {
namespace {

std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(LhaCrc16, MatchesTheBitwiseDefinitionAtEveryLengthAndSplit) {
    const std::string data = test::noiseBytes(1000, 9);
    for (size_t length : {0, 1, 2, 3, 4, 5, 7, 8, 9, 63, 64, 65, 999, 1000}) {
        const std::string piece = data.substr(0, length);
        SCOPED_TRACE(length);
        EXPECT_EQ(lhaCrc16(bytesOf(piece)), test::referenceLhaCrc16(piece));
        // Fed in two uneven parts, the running CRC is the same.
        LhaCrc16 running;
        running.update(bytesOf(piece.substr(0, length / 3)));
        running.update(bytesOf(piece.substr(length / 3)));
        EXPECT_EQ(running.value(), test::referenceLhaCrc16(piece));
    }
    // The check value of CRC-16/ARC, which this CRC is.
    EXPECT_EQ(lhaCrc16(bytesOf("123456789")), 0xBB3D);
}

}  // namespace
}  // namespace qlb
