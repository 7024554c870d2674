/*
 * Leads the operator through the two questions, then purges the list while showing its progress on
 * the console. run_purge takes one Purge through start_purge, count_purge, ending_of and
 * commit_purge, and stops early when the list is not found or the counts rule out a rewrite. The
 * day number found at the start travels in Started to the count, and the totals choose the ending.
 * open_console must run before any line is shown.
 */
#include "driver/run.h"

#include <algorithm>
#include <string_view>

#include "ageing/ageing.h"
#include "console/console.h"
#include "userfile/record.h"

namespace kavro::driver {

using namespace console;

namespace {
constexpr int NormalEnding = 0;
}  // namespace

// Trailing blanks of the answer are dropped before the file name is joined on: C:\BBS has length
// 6, takes the 13 characters of \USERLIST.BBS, and gives 19 characters followed by 13 blanks.
// Blanks inside the answer stay.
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
    // Keeps the copy inside the 32 characters: an answer of 25 leaves room for 7, so only \USERLI
    // is added.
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
    // An answer that holds no value leaves the limit at 0.
    const std::int32_t day_limit = ask_day_limit(0);
    show_empty_line();
    static_cast<void>(run_purge(directory, day_limit));
    return NormalEnding;
}

namespace {

// kavro's lines for the users as the pass decides.
class ConsoleLines final : public PurgeWatch {
  public:
    // The pointer may be null; otherwise the watch must outlive the pass, because only its address
    // is held.
    explicit ConsoleLines(PurgeWatch* also) : also_(also) {}
    void kept(std::int32_t record, const userfile::UserRecord& user, std::int32_t age) override {
        show_kept_line(record, user.name.data(), age);
        if (also_ != nullptr) also_->kept(record, user, age);
    }
    void deleted(std::int32_t record, const userfile::UserRecord& user, std::int32_t age) override {
        show_deleted_line(record, user.name.data(), age);
        if (also_ != nullptr) also_->deleted(record, user, age);
    }
    void counted(const ageing::PurgeTotals& totals) override {
        show_totals_lines(totals.processed, totals.deleted);
        if (also_ != nullptr) also_->counted(totals);
    }

  private:
    PurgeWatch* also_;
};

}  // namespace

Started start_purge(Purge& purge, const DirectoryAnswer& directory) {
    // Read once, so the base date shown and the ages counted rest on the same day even if midnight
    // passes during the run.
    const ageing::CalendarDate today = ageing::read_system_date();
    Started started{false, ageing::day_number(today.year, today.month, today.day)};
    const FileSpec file_spec = compose_file_spec(directory);
    show_processing_line(view(file_spec));
    show_base_date_line(today.month, today.day, today.year);
    show_empty_line();
    started.found = purge.open(view(file_spec));
    if (!started.found) show_not_found_lines(view(file_spec));
    return started;
}

ageing::PurgeTotals count_purge(Purge& purge, const Started& started, std::int32_t day_limit,
                                PurgeWatch* also) {
    ConsoleLines lines(also);
    return purge.count(started.today, day_limit, lines);
}

RunEnding ending_of(const ageing::PurgeTotals& totals) {
    switch (verdict_of(totals)) {
        case CountVerdict::too_many:
            show_too_many_lines();
            return RunEnding::too_many;
        case CountVerdict::nothing_to_do:
            show_nothing_to_do_lines();
            return RunEnding::nothing_to_do;
        case CountVerdict::rewrite:
            // Nothing is shown for this ending here, since its lines come from commit_purge as the
            // work proceeds.
            break;
    }
    return RunEnding::sorted;
}

void commit_purge(Purge& purge, const ageing::PurgeTotals& totals) {
    show_reload_line();
    show_sort_start_lines(totals.kept);
    // Fills and sorts the table that replace writes out below, so it has to come first.
    purge.sort_kept(totals.kept);
    show_writing_line();
    flush_console();  // the operator's screen is up to date before the board's file changes
    purge.replace(totals.kept);
    show_done_line();
}

RunOutcome run_purge(const DirectoryAnswer& directory, std::int32_t day_limit) {
    Purge purge(Purge::Use::run);
    const Started started = start_purge(purge, directory);
    if (!started.found) return {RunEnding::not_found, {}};
    const ageing::PurgeTotals totals = count_purge(purge, started, day_limit);
    const RunEnding ending = ending_of(totals);
    if (ending == RunEnding::sorted) commit_purge(purge, totals);
    return {ending, totals};
}

}  // namespace kavro::driver
