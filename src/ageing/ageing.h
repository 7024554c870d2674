// Calendar day numbers and the rule that keeps or drops each user by the age of their last
// call.
#pragma once

#include <array>
#include <cstdint>

namespace kavro::ageing {

using PackedDate = std::uint16_t;
using DayNumber = std::int32_t;

struct CalendarDate {
    std::int16_t year = 0;
    std::int16_t month = 0;
    std::int16_t day = 0;
};

inline constexpr std::array<std::int16_t, 13> DaysBeforeMonth = {0,   0,   31,  59,  90,  120, 151,
                                                                 181, 212, 243, 273, 304, 334};

CalendarDate read_system_date();
CalendarDate unpack_date(PackedDate date);
// Months 13 to 15 (only a damaged date holds them) run on into the next year; other months
// outside 0 to 15 are taken as the nearest of them.
DayNumber day_number(std::int16_t year, std::int16_t month, std::int16_t day);

struct PurgeTotals {
    std::int32_t processed = 0;
    std::int32_t deleted = 0;
    std::int32_t kept = 0;
};

// Counters wrap as signed 32-bit values do on the machine, without undefined behaviour,
// however long the file.
std::int32_t wrapped_sum(std::int32_t a, std::int32_t b);
std::int32_t wrapped_difference(std::int32_t a, std::int32_t b);

// The purge's rule: the age of a last call, wrapping as the run's counters do, and whether
// record `record` of that age is kept.
std::int32_t age_of(DayNumber today, PackedDate last_call);
bool keeps(std::int32_t record, std::int32_t age, std::int32_t day_limit);

}  // namespace kavro::ageing
