// Code page 437, the PC's character set in text mode, and how its glyphs
// reach a terminal: as Unicode where the locale can show it, else as ASCII
// look-alikes.
#pragma once

#include <cstdint>
#include <string>

namespace qlb {

// The Unicode character the PC shows for a CP437 byte. The control range
// 0x00-0x1F and 0x7F are the PC's glyphs (smileys, arrows, the house), not
// controls; 0x00 shows as a blank, as on the PC.
char32_t cp437ToUnicode(uint8_t character);

// A printable ASCII stand-in for a CP437 byte, for terminals whose locale is
// not UTF-8: box drawing as + - | =, shades and blocks as #, accented letters
// as their base letter.
char cp437ToAscii(uint8_t character);

// The CP437 byte 0x80-0xFF that shows `unicode`, or -1 when code page 437
// has no such glyph above ASCII. Used for typed non-ASCII characters; the
// control-range glyphs are left out so that a typed arrow never becomes a
// control key.
int unicodeToCp437(char32_t unicode);

// Appends the UTF-8 encoding of `unicode` to `out`.
void appendUtf8(std::string& out, char32_t unicode);

}  // namespace qlb
