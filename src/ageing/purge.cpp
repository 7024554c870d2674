/*
 * Numbers the user records from 1 and reads them until a read fails, keeping or dropping each by
 * the age of its last call. Each read fills the one shared working record, so its date, name and
 * kept entry are taken before the next read. The totals are shown once the loop ends.
 */
#include "ageing/ageing.h"
#include "console/console.h"
#include "userfile/user_file.h"

namespace kavro::ageing {
namespace {

// Counters wrap as signed 32-bit values do on the machine, without undefined behaviour, however
// long the file.
std::int32_t plus(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t minus(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

std::int32_t age_of(DayNumber today, PackedDate last_call) {
    CalendarDate last = unpack_date(last_call);
    return minus(today, day_number(last.year, last.month, last.day));
}

bool keeps(std::int32_t record, std::int32_t age, std::int32_t day_limit) {
    // The limit itself is too old: with 96 days, an age of 95 is kept and 96 deleted. Record 1
    // stays at any age.
    return age < day_limit || record == 1;
}

PurgeTotals purge_pass(DayNumber today, std::int32_t day_limit) {
    userfile::UserRecord& record = userfile::working_record();
    std::int32_t deleted = 0;
    std::int32_t n = 0;
    for (;;) {
        n = plus(n, 1);
        if (!userfile::read_user_record(n, record)) break;
        std::int32_t age = age_of(today, userfile::last_call_date(record));
        if (keeps(n, age, day_limit)) {
            userfile::append_kept_record(record);
            console::show_kept_line(n, record.name.data(), age);
        } else {
            console::show_deleted_line(n, record.name.data(), age);
            deleted = plus(deleted, 1);
        }
    }
    // The failed read was counted too: after three records n is 4, and an empty file gives 0.
    std::int32_t processed = minus(n, 1);
    console::show_totals_lines(processed, deleted);
    return {processed, deleted, minus(processed, deleted)};
}

}  // namespace kavro::ageing
