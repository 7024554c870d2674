#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ageing/ageing.h"

namespace kavro::ageing {
namespace {

struct DayCase {
    int year, month, day;
    DayNumber expected;
    const char* what = nullptr;  // a name, where the date alone does not tell cases apart
};

class DayNumberTable : public ::testing::TestWithParam<DayCase> {};

void PrintTo(const DayCase& c, std::ostream* os) {
    *os << c.year << "-" << c.month << "-" << c.day;
}

// Each case is named after its date, as in 1991_02_28.
std::string case_name(const ::testing::TestParamInfo<DayCase>& info) {
    const DayCase& c = info.param;
    if (c.what != nullptr) return c.what;
    char name[32];
    std::snprintf(name, sizeof name, "%04d_%02d_%02d", c.year, c.month, c.day);
    return name;
}

TEST_P(DayNumberTable, CountsDays) {
    const DayCase& c = GetParam();
    EXPECT_EQ(day_number(static_cast<std::int16_t>(c.year), static_cast<std::int16_t>(c.month),
                         static_cast<std::int16_t>(c.day)),
              c.expected)
        << c.year << "-" << c.month << "-" << c.day;
}

INSTANTIATE_TEST_SUITE_P(
    Calendar, DayNumberTable,
    ::testing::Values(
        DayCase{1980, 1, 1, 723181}, DayCase{2107, 12, 31, 769931},
        // year boundary and February in common and leap years
        DayCase{1990, 12, 31, 727198}, DayCase{1991, 1, 1, 727199}, DayCase{1991, 2, 28, 727257},
        DayCase{1991, 3, 1, 727258}, DayCase{1992, 2, 28, 727622}, DayCase{1992, 2, 29, 727623},
        DayCase{1992, 3, 1, 727624}, DayCase{2000, 2, 28, 730544}, DayCase{2000, 3, 1, 730546},
        DayCase{2100, 2, 28, 767069}, DayCase{2100, 3, 1, 767070}, DayCase{1999, 12, 31, 730485},
        DayCase{2000, 1, 1, 730486},
        // day 0 is the last day of the month before
        DayCase{1991, 3, 0, 727257}, DayCase{1992, 3, 0, 727623}, DayCase{1991, 1, 0, 727198},
        // days past a month's end run on
        DayCase{1991, 2, 30, 727259}, DayCase{1991, 4, 31, 727319},
        // month 0 counts like January, leap step included
        DayCase{1991, 0, 5, 727203}, DayCase{1992, 0, 5, 727568}),
    case_name);

// A damaged date's months 13 to 15 run on into the next year: they must never index past the
// table, and they count as the January, February and March after.
INSTANTIATE_TEST_SUITE_P(DamagedMonths, DayNumberTable,
                         ::testing::Values(DayCase{1991, 13, 1, 727199 + 365},
                                           DayCase{1991, 14, 1, 727199 + 396},
                                           DayCase{1991, 15, 1, 727199 + 424},
                                           // 1 January 1992 = month 13 of 1991
                                           DayCase{1991, 13, 1, 727564, "Month13IsJanuary1992"},
                                           // the leap step belongs to months up to 2 only
                                           DayCase{1992, 13, 1, 727565 + 365}),
                         case_name);

struct UnpackCase {
    PackedDate word;
    int year, month, day;
    DayNumber number;
};

TEST(UnpackDate, TakesTheThreeBitFields) {
    const UnpackCase cases[] = {
        {0x0021, 1980, 1, 1, 723181},
        {0x159F, 1990, 12, 31, 727198},
        {0x1621, 1991, 1, 1, 727199},
        {0xFF9F, 2107, 12, 31, 769931},
        {0x0000, 1980, 0, 0, 723180},  // 31 December 1979
        {0x01FF, 1980, 15, 31, 723180 + 1 + 424 + 31},
    };
    for (const UnpackCase& c : cases) {
        CalendarDate d = unpack_date(c.word);
        EXPECT_EQ(d.year, c.year) << std::hex << c.word;
        EXPECT_EQ(d.month, c.month) << std::hex << c.word;
        EXPECT_EQ(d.day, c.day) << std::hex << c.word;
        EXPECT_EQ(day_number(d.year, d.month, d.day), c.number) << std::hex << c.word;
    }
}

TEST(DayNumber, AgesAcrossBoundaries) {
    struct Age {
        CalendarDate today, last;
        std::int32_t age;
    };
    const Age cases[] = {
        {{1991, 3, 15}, {1991, 2, 13}, 30}, {{1991, 3, 15}, {1991, 2, 14}, 29},
        {{1991, 1, 1}, {1990, 12, 31}, 1},  {{1991, 3, 1}, {1991, 2, 28}, 1},
        {{1992, 3, 1}, {1992, 2, 29}, 1},   {{1992, 3, 1}, {1992, 2, 28}, 2},
        {{1991, 1, 1}, {1980, 0, 0}, 4019},  // the date word 0
        {{1991, 3, 15}, {1991, 3, 20}, -5},
    };
    for (const Age& c : cases) {
        EXPECT_EQ(day_number(c.today.year, c.today.month, c.today.day) -
                      day_number(c.last.year, c.last.month, c.last.day),
                  c.age);
    }
}

}  // namespace
}  // namespace kavro::ageing
