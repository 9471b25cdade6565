// BIOS key words of the PC keyboard: scan code in the high byte, character
// in the low byte. Keys without a character have character 0.
#pragma once

#include <cstdint>

namespace qlb {

constexpr uint16_t keyWord(int scanCode, int character) {
    return static_cast<uint16_t>(((scanCode & 0xFF) << 8) | (character & 0xFF));
}

// The characters of the keys that type a control character: what readKey
// delivers for them, and the low byte of their key words.
constexpr int kCharCtrlC = 3;
constexpr int kCharBackspace = 8;
constexpr int kCharTab = 9;
constexpr int kCharEnter = 13;
constexpr int kCharEsc = 27;

// Scan codes: the high byte of a key word, and what readKey delivers after
// the 0 of a key without a character.
constexpr int kScanEsc = 1;
constexpr int kScanBackspace = 14;
constexpr int kScanTab = 15;
constexpr int kScanEnter = 28;
constexpr int kScanF1 = 59;  // F1..F10 are 59..68
constexpr int kScanHome = 71;
constexpr int kScanUp = 72;
constexpr int kScanPgUp = 73;
constexpr int kScanLeft = 75;
constexpr int kScanRight = 77;
constexpr int kScanEnd = 79;
constexpr int kScanDown = 80;
constexpr int kScanPgDn = 81;
constexpr int kScanInsert = 82;
constexpr int kScanDelete = 83;

constexpr int scanCodeOf(uint16_t key) { return key >> 8; }
constexpr int characterOf(uint16_t key) { return key & 0xFF; }

constexpr uint16_t kKeyEnter = keyWord(kScanEnter, kCharEnter);
constexpr uint16_t kKeyEsc = keyWord(kScanEsc, kCharEsc);
constexpr uint16_t kKeyBackspace = keyWord(kScanBackspace, kCharBackspace);
constexpr uint16_t kKeyTab = keyWord(kScanTab, kCharTab);
constexpr uint16_t kKeyPgUp = keyWord(kScanPgUp, 0);
constexpr uint16_t kKeyPgDn = keyWord(kScanPgDn, 0);
constexpr uint16_t kKeyUp = keyWord(kScanUp, 0);
constexpr uint16_t kKeyDown = keyWord(kScanDown, 0);
constexpr uint16_t kKeyLeft = keyWord(kScanLeft, 0);
constexpr uint16_t kKeyRight = keyWord(kScanRight, 0);
constexpr uint16_t kKeyHome = keyWord(kScanHome, 0);
constexpr uint16_t kKeyEnd = keyWord(kScanEnd, 0);
constexpr uint16_t kKeyInsert = keyWord(kScanInsert, 0);
constexpr uint16_t kKeyDelete = keyWord(kScanDelete, 0);
constexpr uint16_t kKeyF1 = keyWord(kScanF1, 0);

// The scan code of the US PC key that types `character` (0-127), with the
// Ctrl letters on their letter's key; 0 when no key types it.
int pcScanCode(uint8_t character);

// The key word a terminal byte stands for, as the BIOS would deliver it.
uint16_t keyWordForCharacter(uint8_t character);

}  // namespace qlb
