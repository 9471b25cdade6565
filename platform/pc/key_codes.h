// BIOS key words of the PC keyboard: scan code in the high byte, character
// in the low byte. Keys without a character have character 0.
#pragma once

#include <cstdint>

namespace qlb {

constexpr uint16_t keyWord(int scanCode, int character) {
    return static_cast<uint16_t>(((scanCode & 0xFF) << 8) | (character & 0xFF));
}

constexpr uint16_t kKeyEnter = keyWord(28, 13);
constexpr uint16_t kKeyEsc = keyWord(1, 27);
constexpr uint16_t kKeyBackspace = keyWord(14, 8);
constexpr uint16_t kKeyTab = keyWord(15, 9);
constexpr uint16_t kKeyPgUp = keyWord(73, 0);
constexpr uint16_t kKeyPgDn = keyWord(81, 0);
constexpr uint16_t kKeyUp = keyWord(72, 0);
constexpr uint16_t kKeyDown = keyWord(80, 0);
constexpr uint16_t kKeyLeft = keyWord(75, 0);
constexpr uint16_t kKeyRight = keyWord(77, 0);
constexpr uint16_t kKeyHome = keyWord(71, 0);
constexpr uint16_t kKeyEnd = keyWord(79, 0);
constexpr uint16_t kKeyInsert = keyWord(82, 0);
constexpr uint16_t kKeyDelete = keyWord(83, 0);
constexpr uint16_t kKeyF1 = keyWord(59, 0);  // F1..F10 are 59..68

// The scan code of the US PC key that types `character` (0-127), with the
// Ctrl letters on their letter's key; 0 when no key types it.
int pcScanCode(uint8_t character);

// The key word a terminal byte stands for, as the BIOS would deliver it.
uint16_t keyWordForCharacter(uint8_t character);

}  // namespace qlb
