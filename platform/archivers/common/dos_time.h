// File times as DOS keeps them in its directory entries, and as both archive
// formats store them: two 16-bit words in local time, the date (years since
// 1980 in bits 9-15, month 5-8, day 0-4) and the time of day (hours 11-15,
// minutes 5-10, seconds halved 0-4), so a DOS time is always even.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace qlb {

inline constexpr uint16_t kDosFirstDate = (1 << 5) | 1;                 // 1980-01-01
inline constexpr uint16_t kDosLastDate = (127 << 9) | (12 << 5) | 31;   // 2107-12-31
inline constexpr uint16_t kDosLastTime = (23 << 11) | (59 << 5) | 29;   // 23:59:58

struct DosDateTime {
    uint16_t date = kDosFirstDate;
    uint16_t time = 0;

    // As LHA's level 0 and 1 headers hold it: the date in the high word.
    uint32_t packed() const { return static_cast<uint32_t>(date) << 16 | time; }
    bool operator==(const DosDateTime&) const = default;
};

// A host time as DOS would date the file: in local time, an odd second
// dropped. A time before 1980 (or one the C library cannot convert) is the
// first DOS time, 1980-01-01 00:00:00; one after 2107 the last,
// 2107-12-31 23:59:58.
DosDateTime dosDateTimeOf(time_t t);

// The host time of a DOS date and time, read as local time; nothing for
// fields that name no day or time of day (month 13, day 0, 24:00).
std::optional<time_t> hostTimeOf(DosDateTime stamp);

}  // namespace qlb
