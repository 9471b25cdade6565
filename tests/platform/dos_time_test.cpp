// DOS dates and times from host times and back, in the zones that show
// their corners: the ends of the DOS range in local time, odd seconds, and
// the hours that summer time skips or repeats.
#include "platform/archivers/common/dos_time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

namespace qlb {

void PrintTo(const DosDateTime& stamp, std::ostream* out) {
    char text[24];
    std::snprintf(text, sizeof text, "date %04X time %04X", stamp.date, stamp.time);
    *out << text;
}

namespace {

// POSIX zone rules, so that no time zone files are needed.
constexpr const char* kUtc = "UTC0";
constexpr const char* kNewYork = "EST5";
constexpr const char* kTokyo = "JST-9";
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// A DOS date and time spelled out, read from the words by their layout.
struct Fields {
    int year, month, day, hour, minute, second;
    bool operator==(const Fields&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Fields& f) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                  f.second);
    return out << text;
}

Fields fieldsOf(DosDateTime stamp) {
    return {1980 + (stamp.date >> 9), (stamp.date >> 5) & 0xF, stamp.date & 0x1F,
            stamp.time >> 11,         (stamp.time >> 5) & 0x3F, (stamp.time & 0x1F) * 2};
}

// Runs a test in the zone `zone` and puts the process's zone back after it.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        hadZone_ = old != nullptr;
        if (hadZone_) oldZone_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        if (hadZone_) ::setenv("TZ", oldZone_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    bool hadZone_ = false;
    std::string oldZone_;
};

struct DosTimeCase {
    const char* what;
    const char* zone;
    time_t host;     // seconds since 1970, UTC
    Fields dos;      // what DOS would date the file, in the zone's local time
    time_t back;     // the host time of that DOS date and time
};

void PrintTo(const DosTimeCase& c, std::ostream* out) { *out << c.what << " (" << c.zone << ")"; }

class DosTimeConversion : public ::testing::TestWithParam<DosTimeCase> {};

TEST_P(DosTimeConversion, GivesTheLocalDosTimeAndBack) {
    const DosTimeCase& c = GetParam();
    ZoneScope zone(c.zone);
    const DosDateTime stamp = dosDateTimeOf(c.host);
    EXPECT_EQ(fieldsOf(stamp), c.dos);
    const std::optional<time_t> back = hostTimeOf(stamp);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.back);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DosTimeConversion,
    ::testing::Values(
        DosTimeCase{"the first DOS time", kUtc, 315532800, {1980, 1, 1, 0, 0, 0}, 315532800},
        DosTimeCase{"an odd second is dropped", kUtc, 951831959, {2000, 2, 29, 13, 45, 58}, 951831958},
        DosTimeCase{"the last second of 2107", kUtc, 4354819199, {2107, 12, 31, 23, 59, 58}, 4354819198},
        DosTimeCase{"after 2107 is the last DOS time", kUtc, 4369204800, {2107, 12, 31, 23, 59, 58}, 4354819198},
        DosTimeCase{"before 1980 is the first DOS time", kUtc, 315532799, {1980, 1, 1, 0, 0, 0}, 315532800},
        DosTimeCase{"before 1970 is the first DOS time", kUtc, -1, {1980, 1, 1, 0, 0, 0}, 315532800},
        // 1980-01-01 03:00 UTC is still 1979 in New York.
        DosTimeCase{"1980 in UTC, 1979 in local time", kNewYork, 315543600, {1980, 1, 1, 0, 0, 0}, 315550800},
        // 1979-12-31 20:00 UTC is already 1980 in Tokyo.
        DosTimeCase{"1979 in UTC, 1980 in local time", kTokyo, 315518400, {1980, 1, 1, 5, 0, 0}, 315518400},
        DosTimeCase{"the last second of 2107 in local time", kTokyo, 4354786799, {2107, 12, 31, 23, 59, 58},
                    4354786798},
        // Summer time begins at 02:00 CET on 2024-03-31: the clock goes
        // from 01:59:59 to 03:00:00.
        DosTimeCase{"the last second before summer time", kBerlin, 1711846799, {2024, 3, 31, 1, 59, 58},
                    1711846798},
        DosTimeCase{"the first second of summer time", kBerlin, 1711846800, {2024, 3, 31, 3, 0, 0}, 1711846800}));

TEST(DosTimeTest, HoldsTheWordsDosAndLhaStore) {
    ZoneScope zone(kUtc);
    EXPECT_EQ(dosDateTimeOf(315532800), (DosDateTime{0x0021, 0x0000}));
    EXPECT_EQ(dosDateTimeOf(315532800).packed(), 0x00210000u);
    EXPECT_EQ(dosDateTimeOf(4369204800).packed(), 0xFF9FBF7Du);
    // 2024-03-31 00:59:58: year 44, month 3, day 31; hour 0, minute 59, second 29 * 2.
    EXPECT_EQ(dosDateTimeOf(1711846798), (DosDateTime{(44 << 9) | (3 << 5) | 31, (59 << 5) | 29}));
}

// Summer time ends at 03:00 CEST on 2024-10-27: 02:30 happens twice, and
// both instants are the same DOS time, which can only go back to one of them.
TEST(DosTimeTest, TheHourRepeatedAtTheEndOfSummerTimeIsOneDosTime) {
    ZoneScope zone(kBerlin);
    const time_t summer = 1729989000;  // 00:30 UTC, 02:30 CEST
    const time_t winter = summer + 3600;  // 01:30 UTC, 02:30 CET
    EXPECT_EQ(fieldsOf(dosDateTimeOf(summer)), (Fields{2024, 10, 27, 2, 30, 0}));
    EXPECT_EQ(dosDateTimeOf(winter), dosDateTimeOf(summer));
    const std::optional<time_t> back = hostTimeOf(dosDateTimeOf(summer));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == summer || *back == winter) << *back;
}

TEST(DosTimeTest, FieldsThatNameNoDayOrTimeHaveNoHostTime) {
    ZoneScope zone(kUtc);
    struct Case {
        const char* what;
        DosDateTime stamp;
    };
    const uint16_t noon = 12 << 11;
    const Case cases[] = {
        {"month 0", {(20 << 9) | (0 << 5) | 1, noon}},
        {"month 13", {(20 << 9) | (13 << 5) | 1, noon}},
        {"day 0", {(20 << 9) | (6 << 5) | 0, noon}},
        {"30 February", {(20 << 9) | (2 << 5) | 30, noon}},
        {"31 April", {(20 << 9) | (4 << 5) | 31, noon}},
        {"hour 24", {(20 << 9) | (6 << 5) | 1, 24 << 11}},
        {"minute 60", {(20 << 9) | (6 << 5) | 1, 60 << 5}},
        {"second 60", {(20 << 9) | (6 << 5) | 1, 30}},
    };
    for (const Case& c : cases) EXPECT_FALSE(hostTimeOf(c.stamp).has_value()) << c.what;
    // 29 February of a leap year is a day.
    EXPECT_TRUE(hostTimeOf({(20 << 9) | (2 << 5) | 29, noon}).has_value());
}

}  // namespace
}  // namespace qlb
