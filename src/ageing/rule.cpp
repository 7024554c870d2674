/*
 * Turns a packed last-call date into an age in days and tests it against the limit, working in
 * unsigned arithmetic so that overflow wraps.
 */
#include "ageing/ageing.h"

namespace kavro::ageing {

std::int32_t wrapped_sum(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t wrapped_difference(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

std::int32_t age_of(DayNumber today, PackedDate last_call) {
    CalendarDate last = unpack_date(last_call);
    // A last call dated after today gives a negative age, which is under any positive limit.
    return wrapped_difference(today, day_number(last.year, last.month, last.day));
}

bool keeps(std::int32_t record, std::int32_t age, std::int32_t day_limit) {
    return age < day_limit || record == 1;
}

}  // namespace kavro::ageing
