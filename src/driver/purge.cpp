/*
 * Drives the user file, scratch file and sorting modules through one purge; the list, the working
 * record and the kept table live there, not in the Purge object. A run goes from open to count,
 * then to sort_kept and replace, or to decline. Kept records travel through the scratch file into
 * the table that replace writes out. A restore uses read_all and replace_with instead.
 */
#include "driver/purge.h"

#include "ordering/ordering.h"
#include "userfile/recovery.h"
#include "userfile/rewrite.h"
#include "userfile/scratch_file.h"
#include "userfile/user_file.h"

namespace kavro::driver {

CountVerdict verdict_of(const ageing::PurgeTotals& totals) {
    // Tested first, so a list with too many kept users ends here even when nobody was deleted;
    // exactly MaxKeptRecords still passes.
    if (totals.kept > userfile::MaxKeptRecords) return CountVerdict::too_many;
    if (totals.deleted <= 0) return CountVerdict::nothing_to_do;
    return CountVerdict::rewrite;
}

Purge::Purge(Use use) : use_(use) {}

bool Purge::open(std::string_view name) {
    userfile::name_user_file(name);
    if (!userfile::user_file_exists()) return false;
    if (use_ == Use::preview) {
        userfile::open_user_file_to_preview();
    } else {
        userfile::open_user_file();
        userfile::settle_recovery_copy();
    }
    open_ = true;
    return true;
}

platform::FileHandle Purge::list() const {
    return userfile::held_user_handle();
}

platform::FolderHandle Purge::folder() const {
    return userfile::held_user_folder();
}

const platform::HostName& Purge::leaf() const {
    return userfile::held_user_leaf();
}

bool Purge::readable() const {
    return open_ && userfile::user_file_was_readable();
}

platform::InfoResult Purge::look() const {
    return platform::installed_host().query_file(list());
}

ageing::PurgeTotals Purge::count(ageing::DayNumber today, std::int32_t day_limit,
                                 PurgeWatch& watch) {
    const bool keeping = use_ == Use::run;
    if (keeping) userfile::create_scratch_file();
    // One buffer that the next read overwrites, so a watch must copy whatever it needs after its
    // call returns.
    userfile::UserRecord& record = userfile::working_record();
    std::int32_t deleted = 0;
    std::int32_t n = 0;
    for (;;) {
        n = ageing::wrapped_sum(n, 1);
        if (!userfile::read_user_record(n, record)) break;
        const std::int32_t age = ageing::age_of(today, userfile::last_call_date(record));
        if (ageing::keeps(n, age, day_limit)) {
            if (keeping) userfile::append_kept_record(record);
            watch.kept(n, record, age);
        } else {
            watch.deleted(n, record, age);
            deleted = ageing::wrapped_sum(deleted, 1);
        }
    }
    // n is the number whose read failed: when record 4 is not there, processed is 3, and with 1
    // deleted kept is 2.
    const std::int32_t processed = ageing::wrapped_difference(n, 1);
    const ageing::PurgeTotals totals{processed, deleted,
                                     ageing::wrapped_difference(processed, deleted)};
    watch.counted(totals);
    userfile::close_user_file();
    if (keeping) userfile::rewind_scratch_file();
    counted_ = true;
    return totals;
}

void Purge::sort_kept(std::int32_t kept) {
    userfile::KeptTable& table = userfile::kept_table();
    // The records must be back in the table before the scratch file goes, and kept must be within
    // the limit verdict_of checks.
    userfile::reload_kept_records(table, kept);
    userfile::close_scratch_file();
    ordering::exchange_sort(table.name_part, table.mid_part, table.tail_part, kept);
}

void Purge::replace(std::int32_t kept) {
    userfile::rewrite_user_file(userfile::kept_table(), kept);
}

std::int32_t Purge::read_all(PurgeWatch& watch) {
    userfile::UserRecord& record = userfile::working_record();
    std::int32_t n = 0;
    // n moves only after a successful read, so it ends as the count itself, 0 for an empty list.
    while (userfile::read_user_record(n + 1, record)) {
        ++n;
        watch.kept(n, record, 0);
    }
    userfile::close_user_file();
    return n;
}

void Purge::replace_with(userfile::RecordSource& source) {
    userfile::rewrite_user_file(source);
}

void Purge::decline() {
    // A preview makes no scratch file, so only a run that has counted has one to close.
    if (use_ == Use::run && counted_) userfile::close_scratch_file();
}

}  // namespace kavro::driver
