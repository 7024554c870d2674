#include "ageing/ageing.h"
#include "platform/platform.h"

namespace kavro::ageing {
namespace {

// Days before months 13, 14 and 15 of a year: they run on into the next year as days past a
// month's end do, so 13 is the January after, 14 the February after and 15 the March after.
constexpr std::array<std::int16_t, 3> DaysBeforeRunOnMonth = {365, 396, 424};

std::int32_t days_before(std::int16_t month) {
    if (month <= 0) return DaysBeforeMonth[0];
    if (month <= 12) return DaysBeforeMonth[static_cast<std::size_t>(month)];
    if (month <= 15) return DaysBeforeRunOnMonth[static_cast<std::size_t>(month - 13)];
    return DaysBeforeRunOnMonth[2];
}

bool is_leap_year(std::int32_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

CalendarDate read_system_date() {
    platform::LocalDate today = platform::installed_host().local_date();
    return {static_cast<std::int16_t>(today.year), static_cast<std::int16_t>(today.month),
            static_cast<std::int16_t>(today.day)};
}

CalendarDate unpack_date(PackedDate date) {
    return {static_cast<std::int16_t>(1980 + (date >> 9)),
            static_cast<std::int16_t>((date >> 5) & 0x0F), static_cast<std::int16_t>(date & 0x1F)};
}

DayNumber day_number(std::int16_t year, std::int16_t month, std::int16_t day) {
    std::int32_t y = year;
    std::int32_t n = days_before(month) + day + y / 4 + 365 * y + 1 - y / 100 + y / 400;
    if (month <= 2 && is_leap_year(y)) --n;
    return n;
}

}  // namespace kavro::ageing
