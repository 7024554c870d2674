// The preview opens the list as the run does, but for reading alone and under a shared lock (a
// run starting meanwhile finds the board busy); judges a recovery copy by the run's own
// judgement; counts with the purge's own rule; and, for a run that would sort, makes the
// rewrite's first checks: the list could be written, and the lease can be had (it is let go at
// once). Before that it judges, as the account the run acts as and in the run's own functions,
// what the run refuses before its purge: the log, the backups folder, and whether the board
// folder takes the run's files, asking the host for rights rather than making anything. It
// makes no scratch file, removes nothing and copies nothing.
#include "nightly/preview.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "ageing/ageing.h"
#include "driver/purge.h"
#include "failure/failure.h"
#include "nightly/copies.h"
#include "nightly/fitting.h"
#include "nightly/log.h"
#include "nightly/restore.h"
#include "protocols/accounts.h"
#include "userfile/record.h"
#include "userfile/recovery.h"
#include "userfile/rewrite.h"
#include "userfile/scratch_file.h"

namespace kavro::nightly {
namespace {

const Board* previewed = nullptr;

std::string status_text(Ending ending) {
    return " (status " + std::to_string(ending.status) + ").\n";
}

// A failure stop met by the run's checks: the run would have ended so.
void stopped(failure::FailureNumber number, failure::OperationWord word, std::string_view target,
             platform::OsError cause) {
    Ending ending = stop_ending(number, target, word == failure::OperationWord::open, cause);
    std::string report = report_line(number, static_cast<std::uint8_t>(word), target);
    std::string what = ending.name == BusyEnding.name     ? "find the board busy"
                       : ending.name == DeniedEnding.name ? "be refused the list"
                                                          : "fail";
    complain("A run now would " + what + ": " + report +
             refused_file_note(*previewed, number, target, cause) + acting_note(*previewed) +
             status_text(ending));
    finish(ending.status);
}

std::string user_line(std::int32_t record, std::int32_t age, const userfile::UserRecord& user) {
    std::string_view name(user.name.data(), user.name.size());
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "%7ld %7ld  ", static_cast<long>(record),
                  static_cast<long>(age));
    return numbers + printable(name) + "\n";
}

// A copy the run would stop at stops the preview the same way; one it would remove is told of,
// and the preview goes on to the ending the run would then reach.
void tell_recovery_copy() {
    const userfile::RecoveryJudgement copy = userfile::judge_recovery_copy();
    switch (copy.state) {
        case userfile::RecoveryCopyState::none:
            return;
        case userfile::RecoveryCopyState::pending:
            userfile::refuse_recovery_copy(copy);
        case userfile::RecoveryCopyState::stale:
            say("A run now would first remove the recovery copy " + printable(copy.name) +
                ": the list is as it was before the rewrite that left it.\n");
            return;
        case userfile::RecoveryCopyState::finished:
            say("A run now would first remove the recovery copy " + printable(copy.name) +
                ": the list holds it already.\n");
            return;
    }
}

// A refusal or failure the run meets before its purge, in the run's words and with its status.
[[noreturn]] void stops_before_purge(Ending ending, const std::string& why) {
    failure::close_what_is_open();
    complain("A run now would " +
             std::string(ending.name == RefusedEnding.name ? "refuse" : "fail") + ": " + why +
             acting_note(*previewed) + status_text(ending));
    finish(ending.status);
}

// The list held as the run would hold it, read-only; the run's stops where it is not there or
// not to be purged in a folder its group may write.
void hold_list_to_preview(driver::Purge& purge, const Board& board) {
    if (!purge.open(ListLeaf)) {
        say("A run now would find no " + std::string(ListLeaf) + " in " + board.shown +
            status_text(NotFoundEnding));
        finish(NotFoundEnding.status);
    }
    if (std::string why = held_list_refusal(board, purge.list(), purge.folder()); !why.empty()) {
        stops_before_purge(RefusedEnding, why);
    }
}

// Root's run acts as the board folder's owner from its first step on, and so does the preview.
void tell_account(const Board& board) {
    platform::Platform& os = platform::installed_host();
    std::string name = board.account;
    std::uint64_t id = board.owner;
    if (name.empty()) {
        if (os.running_account() != 0) return;
        id = 0;
        platform::AccountResult root = protocols::find_account(os, 0);
        name =
            root.error == platform::OsError::none ? std::string(root.account.name_view()) : "root";
    }
    say("A run now would act as account " + printable(name) + " (uid " + std::to_string(id) +
        ").\n");
}

// The run's steps between holding the list and its purge, in its order: the log it makes
// (where it can read the list, or for a restore in any case), then the dated copy, only where
// it can read the list.
void judge_log_and_copy(const driver::Purge& purge, bool log_always = false) {
    if (!purge.readable() && !log_always) return;
    if (std::string why = log_refusal(true); !why.empty()) stops_before_purge(FailureEnding, why);
    if (!purge.readable()) return;
    if (std::string why = backups_refusal(); !why.empty()) {
        stops_before_purge(backups_refused() ? RefusedEnding : FailureEnding, why);
    }
}

// The users the run would delete, as the pass decides, and the ages the fitting day count is
// judged by.
class Listing final : public AgesWatch {
  public:
    Listing(const Options& options, std::string_view days) : options_(options), days_(days) {}
    void deleted(std::int32_t record, const userfile::UserRecord& user, std::int32_t age) override {
        AgesWatch::deleted(record, user, age);
        if (options_.summary) return;
        if (!listed_)
            say("Users whose last call is " + std::string(days_) + " days ago or more:\n");
        listed_ = true;
        say(user_line(record, age, user));
    }
    [[nodiscard]] bool listed() const { return listed_; }

  private:
    const Options& options_;
    std::string_view days_;
    bool listed_ = false;
};

// The users a restore would put back, as the purge's preview lists those it would delete.
class RestoreListing final : public RestoredWatch {
  public:
    RestoreListing(bool summary, ageing::DayNumber today) : summary_(summary), today_(today) {}
    void restored(std::int32_t number, const userfile::UserRecord& user) override {
        if (summary_) return;
        if (!listed_) say("Users a restore now would put back (record in the copy, age, name):\n");
        listed_ = true;
        say(user_line(number, ageing::age_of(today_, userfile::last_call_date(user)), user));
    }

  private:
    bool summary_;
    ageing::DayNumber today_;
    bool listed_ = false;
};

// A restore's preview: the run's steps to its rewrite, by the run's own functions.
[[noreturn]] void preview_restore(const Options& options, const Board& board) {
    say("Preview of a restore of " + joined(board.shown, ListLeaf) + " from " +
        printable(options.restore) + "; nothing of the board is changed.\n");
    tell_account(board);
    if (std::string why = log_refusal(false); !why.empty()) stops_before_purge(RefusedEnding, why);
    if (std::string why = list_refusal(board); !why.empty()) stops_before_purge(RefusedEnding, why);
    if (std::string why = open_restore_copy(options, board); !why.empty()) {
        const Ending ending = restore_refusal_ending();
        complain("A run now would " +
                 std::string(ending.status == NotFound           ? "not find the copy"
                             : ending.name == RefusedEnding.name ? "refuse"
                                                                 : "fail") +
                 ": " + why + acting_note(board) + status_text(ending));
        finish(ending.status);
    }
    switch (restore_note()) {
        case NoteVerdict::this_board:
            break;
        case NoteVerdict::other_board:
            say("The copy " + std::string(restore_shown()) +
                " is of another board; --other-board takes it all the same.\n");
            break;
        case NoteVerdict::none:
            say("The copy " + std::string(restore_shown()) +
                " carries no note of its board: whether it is a copy of this one cannot be "
                "told.\n");
            break;
    }
    driver::Purge purge(driver::Purge::Use::preview);
    hold_list_to_preview(purge, board);
    judge_log_and_copy(purge, true);
    const ageing::CalendarDate today = ageing::read_system_date();
    tell_recovery_copy();
    const RestoreCount count = count_restore(purge);
    static RestoreListing listing(options.summary,
                                  ageing::day_number(today.year, today.month, today.day));
    each_restored(listing);
    say("The list holds " + std::to_string(count.listed) + " users, the copy " +
        std::to_string(count.offered) + ": " + std::to_string(count.restored) +
        " would come back.\n");
    std::string outcome;
    Ending ending = RestoredEnding;
    if (count.restored == 0) {
        ending = NothingToRestoreEnding;
        outcome = "A run now would change nothing: the list holds every user of the copy " +
                  std::string(options.restore_all ? "" : "the purge after it deleted ") +
                  "already" + status_text(ending);
    } else {
        userfile::probe_rewrite();
        outcome = "A run now would put back " + std::string(options.summary ? "" : "these ") +
                  std::to_string(count.restored) + " users after the list's " +
                  std::to_string(count.listed) + " records" + status_text(ending);
    }
    failure::close_what_is_open();
    say(outcome);
    finish(ending.status);
}

}  // namespace

void run_preview(const Options& options, const Board& board) {
    // The run's checks report what they meet through the failure stop; the preview tells it.
    quiet_console(true, true);
    // What it shows is all it does: a preview that could not be written failed.
    insist_on_output();
    previewed = &board;
    failure::observe_stop(stopped);
    if (!options.restore.empty()) preview_restore(options, board);
    const std::string days = std::to_string(options.days);
    say("Preview of " + joined(board.shown, ListLeaf) + " with " + days +
        " days; nothing of the board is changed.\n");
    tell_account(board);

    // The run refuses a log that is there and not fit before anything else.
    if (std::string why = log_refusal(false); !why.empty()) stops_before_purge(RefusedEnding, why);
    if (std::string why = list_refusal(board); !why.empty()) {
        complain("A run now would refuse: " + why + acting_note(board) +
                 status_text(RefusedEnding));
        finish(RefusedEnding.status);
    }
    driver::Purge purge(driver::Purge::Use::preview);
    hold_list_to_preview(purge, board);
    judge_log_and_copy(purge);
    const ageing::CalendarDate today = ageing::read_system_date();
    tell_recovery_copy();
    // The purge makes its scratch file before it reads a user.
    userfile::probe_scratch_file();

    static Listing listing(options, days);
    const ageing::PurgeTotals totals =
        purge.count(ageing::day_number(today.year, today.month, today.day), options.days, listing);
    const SmallestAges& smallest = listing.smallest();
    const bool listed = listing.listed();
    const std::int32_t processed = totals.processed;
    const std::int32_t deleted = totals.deleted;
    const std::int32_t kept = totals.kept;
    say("Processed " + std::to_string(processed) + " users: " + std::to_string(deleted) +
        " old enough to delete, " + std::to_string(kept) + " to keep (record 1 included).\n");

    Ending ending = SortedEnding;
    std::string outcome;
    const driver::CountVerdict verdict = driver::verdict_of(totals);
    if (verdict == driver::CountVerdict::too_many) {
        ending = TooManyEnding;
        outcome = "A run now would change nothing: " + std::to_string(kept) +
                  " users would stay, more than 1000" + status_text(ending);
        if (smallest.full() && smallest.largest() >= 1) {
            outcome += "The largest day count that keeps at most 1000 is " +
                       std::to_string(smallest.largest()) + ".\n";
        } else {
            outcome +=
                "No day count keeps at most 1000: 1000 or more users besides record 1 "
                "last called today or on a later date.\n";
        }
    } else if (verdict == driver::CountVerdict::nothing_to_do) {
        ending = NothingEnding;
        outcome = "A run now would change nothing: nobody is old enough" + status_text(ending);
    } else if (!within(options.max_delete, deleted, processed)) {
        ending = OverLimitEnding;
        outcome = "A run now would refuse: it would delete " + std::to_string(deleted) + " of " +
                  std::to_string(processed) + " users, more than --max-delete " +
                  limit_text(options.max_delete) + " allows" + status_text(ending);
    } else {
        userfile::probe_rewrite();
        outcome = "A run now would delete " + std::string(listed ? "these " : "") +
                  std::to_string(deleted) + " users and write the " + std::to_string(kept) +
                  " others back sorted" + status_text(ending);
    }
    failure::close_what_is_open();
    say(outcome);
    finish(ending.status);
}

}  // namespace kavro::nightly
