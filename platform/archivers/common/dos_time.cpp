#include "platform/archivers/common/dos_time.h"

namespace qlb {

namespace {

constexpr int kDosFirstYear = 1980;
constexpr int kDosLastYear = kDosFirstYear + 127;
// struct tm counts years from 1900 and months from 0.
constexpr int kTmFirstYear = 1900;

}  // namespace

DosDateTime dosDateTimeOf(time_t t) {
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) return {};
    const int year = local.tm_year + kTmFirstYear;
    if (year < kDosFirstYear) return {};
    if (year > kDosLastYear) return {kDosLastDate, kDosLastTime};
    DosDateTime stamp;
    stamp.date = static_cast<uint16_t>(((year - kDosFirstYear) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    stamp.time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return stamp;
}

std::optional<time_t> hostTimeOf(DosDateTime stamp) {
    const int month = (stamp.date >> 5) & 0x0F;
    const int day = stamp.date & 0x1F;
    const int hour = stamp.time >> 11;
    const int minute = (stamp.time >> 5) & 0x3F;
    const int second = (stamp.time & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    struct tm local {};
    local.tm_year = (stamp.date >> 9) + kDosFirstYear - kTmFirstYear;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;  // the zone's rules say whether summer time applied
    const time_t t = mktime(&local);
    // mktime carries a day past the month's end into the next month.
    if (t == static_cast<time_t>(-1) || local.tm_mday != day) return std::nullopt;
    return t;
}

}  // namespace qlb
