#include "platform/host/cp437.h"

#include <gtest/gtest.h>

namespace qlb {
namespace {

struct GlyphCase {
    uint8_t character;
    char32_t unicode;
    char ascii;
};

// The glyphs the launcher's screens are made of, and the corners of the table.
const GlyphCase kGlyphCases[] = {
    {0x00, U' ', ' '},       {0x01, U'\u263A', 'o'},  {0x1B, U'\u2190', '<'},
    {0x20, U' ', ' '},       {'A', U'A', 'A'},         {'~', U'~', '~'},
    {0x7F, U'\u2302', '^'},  {0x80, U'\u00C7', 'C'},  {0x82, U'\u00E9', 'e'},
    {0xB0, U'\u2591', '#'},  {0xB1, U'\u2592', '#'},  {0xB2, U'\u2593', '#'},
    {0xB3, U'\u2502', '|'},  {0xBA, U'\u2551', '|'},  {0xBB, U'\u2557', '+'},
    {0xBC, U'\u255D', '+'},  {0xC4, U'\u2500', '-'},  {0xC8, U'\u255A', '+'},
    {0xC9, U'\u2554', '+'},  {0xCD, U'\u2550', '='},  {0xDA, U'\u250C', '+'},
    {0xDB, U'\u2588', '#'},  {0xE1, U'\u00DF', 'B'},  {0xE3, U'\u03C0', 'p'},
    {0xFE, U'\u25A0', '#'},  {0xFF, U'\u00A0', ' '},
};

TEST(Cp437, GlyphsAndLookAlikes) {
    for (const GlyphCase& c : kGlyphCases) {
        EXPECT_EQ(static_cast<uint32_t>(cp437ToUnicode(c.character)), static_cast<uint32_t>(c.unicode))
            << "byte " << int(c.character);
        EXPECT_EQ(cp437ToAscii(c.character), c.ascii) << "byte " << int(c.character);
    }
}

TEST(Cp437, LookAlikesArePrintableAscii) {
    for (int c = 0; c < 256; ++c) {
        const char a = cp437ToAscii(static_cast<uint8_t>(c));
        EXPECT_GE(a, 0x20) << c;
        EXPECT_LE(a, 0x7E) << c;
    }
}

// Typed characters find their way back: every upper glyph is unique and
// maps to its own byte; ASCII and the control-range glyphs map to nothing.
TEST(Cp437, UnicodeBackToUpperHalf) {
    for (int c = 0x80; c <= 0xFF; ++c) {
        EXPECT_EQ(unicodeToCp437(cp437ToUnicode(static_cast<uint8_t>(c))), c) << c;
    }
    EXPECT_EQ(unicodeToCp437(U'A'), -1);
    EXPECT_EQ(unicodeToCp437(U'\u263A'), -1);
    EXPECT_EQ(unicodeToCp437(U'\u20AC'), -1);  // the euro came after code page 437
}

TEST(Cp437, Utf8Encoding) {
    const struct {
        char32_t unicode;
        const char* utf8;
    } cases[] = {
        {U'A', "A"}, {U'\u00E9', "\xc3\xa9"}, {U'\u2554', "\xe2\x95\x94"}, {U'\U0001F600', "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        appendUtf8(out, c.unicode);
        EXPECT_EQ(out, std::string("x") + c.utf8);
    }
}

}  // namespace
}  // namespace qlb
