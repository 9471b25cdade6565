/*
 * Turns a character byte into a BIOS key word through a scan code table built at compile time.
 * keyWordForCharacter settles DEL itself and asks pcScanCode for the rest. A table entry left at
 * zero means that no key types the character.
 */
#include "platform/pc/key_codes.h"

#include <array>
#include <cctype>

namespace qlb {

namespace {

// Scan codes of the US PC keyboard for the printable ASCII characters,
// shifted and unshifted alike.
constexpr std::array<uint8_t, 128> makeScanTable() {
    std::array<uint8_t, 128> t{};
    const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "zxcvbnm,./"};
    const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "ZXCVBNM<>?"};
    // Keys count up from their row's first code: 'e', at index 2 of the row starting at 16, gets
    // 18.
    const uint8_t firstScan[] = {2, 16, 30, 44};
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; rows[r][i] != '\0'; ++i) {
            t[static_cast<uint8_t>(rows[r][i])] = static_cast<uint8_t>(firstScan[r] + i);
            t[static_cast<uint8_t>(shifted[r][i])] = static_cast<uint8_t>(firstScan[r] + i);
        }
    }
    t['\\'] = 43;
    t['|'] = 43;
    t[' '] = 57;
    t[kCharEnter] = kScanEnter;
    t[kCharEsc] = kScanEsc;
    t[kCharBackspace] = kScanBackspace;
    t[127] = kScanBackspace;
    t[kCharTab] = kScanTab;
    return t;
}

constexpr std::array<uint8_t, 128> kScanTable = makeScanTable();

}  // namespace

int pcScanCode(uint8_t character) {
    if (character >= 128) return 0;
    // Backspace, Tab and Enter (8, 9, 13) lie among the Ctrl letters but have keys of their own;
    // Ctrl-C (3) takes the code of 'c', 46.
    if (character >= 1 && character <= 26 && character != kCharBackspace && character != kCharTab &&
        character != kCharEnter) {
        return kScanTable['a' + character - 1];  // Ctrl-A .. Ctrl-Z
    }
    return kScanTable[character];
}

uint16_t keyWordForCharacter(uint8_t character) {
    if (character == 127) return kKeyBackspace;  // terminals send DEL for Backspace
    return keyWord(pcScanCode(character), character);
}

}  // namespace qlb
