#include "driver/run.h"

#include <algorithm>
#include <string_view>

#include "ageing/ageing.h"
#include "console/console.h"
#include "ordering/ordering.h"
#include "userfile/user_file.h"

namespace kavro::driver {

using namespace console;

namespace {
constexpr int NormalEnding = 0;
}  // namespace

FileSpec compose_file_spec(const DirectoryAnswer& answer) {
    constexpr std::string_view Appended = "\\USERLIST.BBS";
    std::size_t length = answer.size();
    while (length > 0 && answer[length - 1] == ' ')
        --length;
    FileSpec file_spec;
    file_spec.fill(' ');
    std::string_view tail = Appended;
    if (length == 0) tail.remove_prefix(1);  // the user list in the current directory
    std::copy_n(answer.begin(), length, file_spec.begin());
    std::size_t room = file_spec.size() - length;
    std::copy_n(tail.begin(), std::min(room, tail.size()), file_spec.begin() + length);
    return file_spec;
}

int run_utility() {
    open_console();
    show_banner_lines();
    show_path_instruction_lines();
    show_path_prompt();
    const DirectoryAnswer directory = ask_directory();
    show_empty_line();
    show_days_instruction_lines();
    show_days_prompt();
    const std::int32_t day_limit = ask_day_limit(0);
    show_empty_line();
    static_cast<void>(run_purge(directory, day_limit));
    return NormalEnding;
}

RunOutcome run_purge(const DirectoryAnswer& directory, std::int32_t day_limit, Approval approve) {
    const ageing::CalendarDate today = ageing::read_system_date();
    const ageing::DayNumber today_number = ageing::day_number(today.year, today.month, today.day);
    const FileSpec file_spec = compose_file_spec(directory);
    show_processing_line(view(file_spec));
    show_base_date_line(today.month, today.day, today.year);
    show_empty_line();

    userfile::name_user_file(view(file_spec));
    if (!userfile::user_file_exists()) {
        show_not_found_lines(view(file_spec));
        return {RunEnding::not_found, {}};
    }
    userfile::open_user_file();
    userfile::settle_recovery_copy();
    userfile::create_scratch_file();
    const ageing::PurgeTotals totals = ageing::purge_pass(today_number, day_limit);
    userfile::close_user_file();
    userfile::rewind_scratch_file();

    if (totals.kept > userfile::MaxKeptRecords) {
        show_too_many_lines();
        return {RunEnding::too_many, totals};
    }
    if (totals.deleted <= 0) {
        show_nothing_to_do_lines();
        return {RunEnding::nothing_to_do, totals};
    }
    if (approve != nullptr && !approve(totals)) {
        userfile::close_scratch_file();
        return {RunEnding::declined, totals};
    }
    show_reload_line();
    show_sort_start_lines(totals.kept);
    userfile::KeptTable& table = userfile::kept_table();
    userfile::reload_kept_records(table, totals.kept);
    userfile::close_scratch_file();
    ordering::exchange_sort(table.name_part, table.mid_part, table.tail_part, totals.kept);
    show_writing_line();
    flush_console();  // the operator's screen is up to date before the board's file changes
    userfile::rewrite_user_file(table, totals.kept);
    show_done_line();
    return {RunEnding::sorted, totals};
}

}  // namespace kavro::driver
