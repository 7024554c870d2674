// kavro-nightly's run: a purge of a MOLTRAX board's user list that runs unattended (cron, a
// systemd timer, the Task Scheduler), with a dated copy first and a log line for every ending;
// or a preview of one. The purge is kavro's own, run in this process by the same modules; see
// kavro-nightly(1).
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/purge.h"
#include "driver/run.h"
#include "failure/failure.h"
#include "nightly/copies.h"
#include "nightly/fitting.h"
#include "nightly/log.h"
#include "nightly/nightly.h"
#include "nightly/options.h"
#include "nightly/preview.h"
#include "nightly/restore.h"
#include "platform/platform.h"
#include "protocols/standard_streams.h"
#include "protocols/termination.h"
#include "userfile/record.h"

#ifndef KAVRO_VERSION
#define KAVRO_VERSION "unknown"
#endif

namespace kavro::nightly {
namespace {

using platform::OsError;

// The line a termination request writes, made ready before the request can come: the handler
// only puts the request's name and status between its two halves and writes it once.
struct Prepared {
    std::array<char, 256> head{};
    std::size_t head_length = 0;
    std::array<char, 16384> tail_kept{};  // ... copy=<the copy> board=...
    std::size_t tail_kept_length = 0;
    std::array<char, 16384> tail_none{};  // ... copy=none board=...
    std::size_t tail_none_length = 0;
    std::array<char, 16384> message{};  // for standard error, after the request's name
    std::size_t message_length = 0;
    std::array<char, 40000> line{};
};

struct RunState {
    Options options;
    Board board;
    std::string days;
    // The list as the run reaches it, and what it was when copied.
    platform::FolderHandle list_folder;
    platform::HostName list_leaf;
    platform::FileIdentity copied;
    bool copying = false;  // the copy is under way or made, of the list as `copied` says
    // The purge's counts, once it has counted.
    ageing::PurgeTotals totals;
    bool counted = false;
    bool over_limit = false;
    bool uncopied = false;            // refused its rewrite for want of a copy
    bool changed_since_copy = false;  // refused its rewrite: the purge read another list
    bool committed = false;           // the purge rewrote the list
    // A restore instead of a purge, and its counts once it has counted.
    bool restoring = false;
    RestoreCount restored;
    Prepared prepared;
};
RunState run;

std::size_t put(std::array<char, 16384>& into, std::string_view text) {
    std::size_t n = std::min(text.size(), into.size());
    std::memcpy(into.data(), text.data(), n);
    return n;
}

Fields first_fields(Ending ending) {
    Fields f;
    if (!run.restoring) f.number("days", run.options.days);
    f.text("ending", ending.name).number("status", ending.status);
    return f;
}

// The copy a restore takes its users from, as the log names it.
std::string restore_from() {
    return restore_shown().empty() ? printable(run.options.restore) : std::string(restore_shown());
}

// A restore's counts: who came back, or would have, and the list's records before it.
void add_restored(Fields& f, Ending ending) {
    if (run.counted) {
        const bool put_back = ending.status == Sorted;
        f.number("restored", put_back ? run.restored.restored : 0)
            .number("listed", run.restored.listed);
        if (!put_back && run.restored.restored > 0)
            f.number("would-restore", run.restored.restored);
    }
    f.text("from", restore_from());
}

// What the list lost and holds after the run: only a sorted run deleted anyone. Where users
// would have gone but did not, they are counted apart, so that a sum of `deleted` is true.
void add_totals(Fields& f, Ending ending) {
    if (run.restoring) return add_restored(f, ending);
    if (!run.counted) return;
    const bool purged = ending.status == Sorted;
    f.number("processed", run.totals.processed)
        .number("deleted", purged ? run.totals.deleted : 0)
        .number("kept", purged ? run.totals.kept : run.totals.processed);
    if (!purged && run.totals.deleted > 0) {
        f.number("would-delete", run.totals.deleted).number("would-keep", run.totals.kept);
    }
}

void add_account(Fields& f) {
    if (!run.board.account.empty()) f.text("account", run.board.account);
}

void add_place(Fields& f) {
    add_account(f);
    f.text("copy", copy_shown()).text("board", run.board.shown);
}

// Readies the termination line for what is known now: called at the start and again once the
// copy exists, with termination requests held meanwhile.
void prepare_interrupted() {
    Prepared& p = run.prepared;
    std::string head = stamp(platform::installed_host().wall_clock()) +
                       (run.restoring ? std::string() : " days=" + run.days) +
                       " ending=interrupted status=";
    p.head_length = std::min(head.size(), p.head.size());
    std::memcpy(p.head.data(), head.data(), p.head_length);
    Fields kept;
    if (run.restoring) kept.text("from", restore_from());
    add_place(kept);
    Fields none;
    if (run.restoring) none.text("from", restore_from());
    add_account(none);
    none.text("copy", "none").text("board", run.board.shown);
    p.tail_kept_length = put(p.tail_kept, " " + kept.str() + "\n");
    p.tail_none_length = put(p.tail_none, " " + none.str() + "\n");
    p.message_length =
        put(p.message, std::string(Program) + ": " + run.board.shown + ": interrupted by ");
}

void append(std::size_t& at, std::string_view text) {
    std::array<char, 40000>& line = run.prepared.line;
    std::size_t n = std::min(text.size(), line.size() - at);
    std::memcpy(line.data() + at, text.data(), n);
    at += n;
}

std::string_view digits_of(int value, std::array<char, 16>& room) {
    bool negative = value < 0;
    unsigned long v =
        negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    std::size_t at = room.size();
    do {
        room[--at] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative) room[--at] = '-';
    return {room.data() + at, room.size() - at};
}

// Runs in the termination handler, after kavro's own closers have put the list back whole:
// the copy settled, the prepared line written with one write. Plain file calls only.
void close_on_request() {
    platform::TerminationRequest request = protocols::termination_request();
    if (run.copying) settle_copy(run.list_folder, run.list_leaf, run.copied);
    const Prepared& p = run.prepared;
    std::array<char, 16> room{};
    std::size_t at = 0;
    append(at, {p.head.data(), p.head_length});
    append(at, digits_of(request.status, room));
    append(at, " signal=");
    append(at, request.name);
    if (copy_kept()) {
        append(at, {p.tail_kept.data(), p.tail_kept_length});
    } else {
        append(at, {p.tail_none.data(), p.tail_none_length});
    }
    write_log_raw({run.prepared.line.data(), at});
    at = 0;
    append(at, {p.message.data(), p.message_length});
    append(at, request.name);
    append(at, "\n");
    complain({run.prepared.line.data(), at});
}

void settle() {
    if (run.copying) settle_copy(run.list_folder, run.list_leaf, run.copied);
    if (!copy_kept()) return;
    // The copy a restore of `latest` takes stays while it is that: this run's own, once it
    // purged, which is never pruned; else the one the log names.
    std::string latest;
    if (!run.committed || run.restoring)
        latest = latest_copy(parse_log(read_log()), run.board.shown, backups_shown());
    prune_copies(run.options.keep, latest);
}

// Logs the ending, tells standard error of those that need attention, and ends.
[[noreturn]] void conclude(Ending ending, Fields f, std::string_view detail) {
    if (log_open() && !write_log(f.str())) {
        complain(std::string(Program) + ": cannot write the log " + std::string(log_shown()) +
                 "\n");
        if (ending.status == Sorted || ending.status == NothingToDo) ending.status = Failure;
    }
    if (ending.status != Sorted && ending.status != NothingToDo) {
        std::string line = std::string(Program) + ": " + run.board.shown + ": " +
                           std::string(ending.name) + " (status " + std::to_string(ending.status) +
                           ")";
        if (!detail.empty()) line += ": " + std::string(detail);
        complain(line + acting_note(run.board) + "\n");
    }
    finish(ending.status);
}

// The failure stop of the purge, once it has closed what was open.
void run_stopped(failure::FailureNumber number, failure::OperationWord word,
                 std::string_view target, platform::OsError cause) {
    protocols::TerminationHold hold;
    Ending ending = stop_ending(number, target, word == failure::OperationWord::open, cause);
    std::string report = report_line(number, static_cast<std::uint8_t>(word), target);
    // Stopped at the list's open (busy, refused, a recovery copy in the way): the log is made
    // as for any board whose list is there.
    if (!log_open() &&
        platform::installed_host()
                .query_entry(run.board.folder, list_leaf(), platform::Links::not_followed)
                .error == OsError::none) {
        static_cast<void>(open_log(true));
    }
    const std::string told = report + refused_file_note(run.board, number, target, cause);
    settle();
    // The board's field stays last; the report goes before it.
    Fields line = first_fields(ending);
    add_totals(line, ending);
    add_account(line);
    line.text("copy", copy_shown()).text("report", report).text("board", run.board.shown);
    conclude(ending, line, told);
}

// Whether the counted purge may rewrite the list: within --max-delete, and of the very list
// its copy holds.
bool approve(const driver::Purge& purge, const ageing::PurgeTotals& totals) {
    run.over_limit = !within(run.options.max_delete, totals.deleted, totals.processed);
    // No copy, no purge: a list the copy could not read (open for writing alone, or made anew
    // when it went before the open) is not rewritten.
    run.uncopied = !run.over_limit && !copy_kept();
    // Nor a purge of another list than the one copied (written meanwhile): its copy would not
    // hold the users the purge deletes.
    if (!run.over_limit && !run.uncopied) {
        platform::InfoResult now = purge.look();
        run.changed_since_copy = now.error != OsError::none || now.info.identity != run.copied;
    }
    return !run.over_limit && !run.uncopied && !run.changed_since_copy;
}

// Where the copy fails, or the log cannot be made: nothing of the list has changed.
[[noreturn]] void stop_before_purge(Ending ending, const std::string& why) {
    protocols::TerminationHold hold;
    failure::close_what_is_open();
    settle();
    Fields f = first_fields(ending);
    add_totals(f, ending);
    add_account(f);
    f.text("copy", copy_shown()).text("report", why).text("board", run.board.shown);
    conclude(ending, f, why);
}

// The dated copy, from the purge's own handle before the purge reads it: no copy, no purge.
// From its first file on, a termination request finds what the copy module has made, and the
// list as copied.
void copy_list(platform::FileHandle list) {
    platform::Platform& os = platform::installed_host();
    platform::InfoResult before = os.query_file(list);
    {
        protocols::TerminationHold hold;
        run.copied = before.info.identity;
        run.copying = before.error == OsError::none;
    }
    std::string why = before.error != OsError::none
                          ? "cannot examine the list: " + std::string(error_text(before.error))
                          : make_copy(list, os.wall_clock(), prepare_interrupted);
    platform::InfoResult after = os.query_file(list);
    if (why.empty() &&
        (after.error != OsError::none || before.info.identity != after.info.identity)) {
        // What was copied may be half of each: not a copy to keep.
        discard_copy();
        why = "the list changed while it was copied";
    }
    if (!why.empty()) stop_before_purge(backups_refused() ? RefusedEnding : FailureEnding, why);
}

// The list's folder as the purge reaches it, held by the run to its very end (the purge lets
// its own go when it closes what it opened) for the copy's settling; else, a folder refused to
// the account, the board folder and the leaf found there.
void hold_list(const driver::Purge& purge) {
    platform::Platform& os = platform::installed_host();
    protocols::TerminationHold hold;
    platform::FolderResult found = {};
    if (purge.folder().is_open()) found = os.open_folder_in(purge.folder(), os.leaf_name("."));
    if (purge.folder().is_open() && found.error == OsError::none) {
        run.list_folder = found.folder;
        run.list_leaf = purge.leaf();
    } else {
        run.list_folder = run.board.folder;
        run.list_leaf = list_leaf();
    }
}

// The list as the purge holds it, judged as its name was, then the log made and the dated copy
// taken from it: no copy, no purge. The log is made only for a board whose list is there to
// read (a mistyped folder gets none); a restore makes it in any case.
void hold_and_copy(const driver::Purge& purge) {
    hold_list(purge);
    if (std::string why = held_list_refusal(run.board, purge.list(), purge.folder());
        !why.empty()) {
        static_cast<void>(open_log(true));
        stop_before_purge(RefusedEnding, why);
    }
    if (!purge.readable() && !run.restoring) return;
    if (std::string why = open_log(true); !why.empty()) {
        failure::close_what_is_open();
        complain(std::string(Program) + ": " + run.board.shown + ": failure (status 1): " + why +
                 "\n");
        finish(Failure);
    }
    if (purge.readable()) copy_list(purge.list());
}

// The ages the largest fitting day count is judged by, should too many stay.
AgesWatch ages;

// A restore's steps after the dated copy: who comes back, then the list rewritten with them,
// under the checks a purge's rewrite passes.
driver::RunEnding restore_list(driver::Purge& purge) {
    const RestoreCount count = count_restore(purge);
    {
        protocols::TerminationHold hold;
        run.restored = count;
        run.counted = true;
    }
    if (count.restored == 0) return driver::RunEnding::nothing_to_do;
    if (!approve(purge, {})) return driver::RunEnding::declined;
    commit_restore(purge);
    run.committed = true;
    return driver::RunEnding::sorted;
}

// What a restore tells standard output, as the purge shows its lines.
void tell_restore(Ending ending) {
    if (run.options.summary) return;
    if (ending.name == RestoredEnding.name) {
        say("Put back " + std::to_string(run.restored.restored) + " users from " + restore_from() +
            " after the list's " + std::to_string(run.restored.listed) + " records.\n");
    } else if (ending.name == NothingToRestoreEnding.name) {
        say("Nothing to put back from " + restore_from() + ": the list holds every user of it " +
            (run.options.restore_all ? std::string("") : "the purge after it deleted ") +
            "already.\n");
    }
}

[[noreturn]] void run_nightly() {
    platform::Platform& os = platform::installed_host();
    // The line is whole before a request can write it: one that came while it was made would
    // write what was there, with no line end for the next run's line.
    prepare_interrupted();
    failure::observe_termination(close_on_request);
    if (std::string why = open_log(false); !why.empty()) {
        complain(std::string(Program) + ": " + run.board.shown + ": refused (status 1): " + why +
                 acting_note(run.board) + "\n");
        finish(Failure);
    }
    if (std::string why = list_refusal(run.board); !why.empty()) {
        // The board folder is safe by now: the log may be made there to tell of it.
        static_cast<void>(open_log(true));
        stop_before_purge(RefusedEnding, why);
    }
    if (run.restoring) {
        if (std::string why = open_restore_copy(run.options, run.board); !why.empty()) {
            static_cast<void>(open_log(true));
            stop_before_purge(restore_refusal_ending(), why);
        }
        protocols::TerminationHold hold;
        prepare_interrupted();
    }
    failure::observe_stop(run_stopped);
    // A restore shows none of kavro's purge lines.
    quiet_console(run.options.summary || run.restoring, false);
    console::open_console();
    driver::DirectoryAnswer here;
    here.fill(' ');
    driver::Purge purge(driver::Purge::Use::run);
    driver::Started started;
    if (run.restoring) {
        started.found = purge.open(ListLeaf);
    } else {
        started = driver::start_purge(purge, here);
    }
    driver::RunOutcome outcome;
    if (started.found && run.restoring) {
        hold_and_copy(purge);
        outcome.ending = restore_list(purge);
    } else if (started.found) {
        hold_and_copy(purge);
        outcome.totals = driver::count_purge(purge, started, run.options.days, &ages);
        {
            protocols::TerminationHold hold;
            run.totals = outcome.totals;
            run.counted = true;
        }
        outcome.ending = driver::ending_of(outcome.totals);
        if (outcome.ending == driver::RunEnding::sorted && !approve(purge, outcome.totals)) {
            outcome.ending = driver::RunEnding::declined;
            purge.decline();
        }
        if (outcome.ending == driver::RunEnding::sorted) {
            driver::commit_purge(purge, outcome.totals);
            run.committed = true;
        }
    }
    // No request cuts the ending short from here; one that comes waits for the end.
    protocols::hold_termination(os);
    failure::close_what_is_open();
    settle();
    Ending ending = SortedEnding;
    std::string detail;
    switch (outcome.ending) {
        case driver::RunEnding::sorted:
            if (run.restoring) ending = RestoredEnding;
            break;
        case driver::RunEnding::nothing_to_do:
            ending = run.restoring ? NothingToRestoreEnding : NothingEnding;
            break;
        case driver::RunEnding::too_many:
            ending = TooManyEnding;
            detail = std::to_string(run.totals.kept) + " users would stay, more than 1000" +
                     fitting_text(ages.smallest());
            break;
        case driver::RunEnding::not_found:
            ending = NotFoundEnding;
            detail = "no " + std::string(ListLeaf) + " in " + run.board.shown;
            break;
        case driver::RunEnding::declined:
            if (run.uncopied) {
                ending = FailureEnding;
                detail = "no copy of the list could be made before its purge; it is unchanged";
                break;
            }
            if (run.changed_since_copy) {
                ending = FailureEnding;
                detail = "the list changed between its copy and its purge; it is unchanged";
                break;
            }
            ending = OverLimitEnding;
            detail = std::to_string(run.totals.deleted) + " of " +
                     std::to_string(run.totals.processed) +
                     " users would be deleted, more than --max-delete " +
                     limit_text(run.options.max_delete) + " allows";
            break;
    }
    Fields f = first_fields(ending);
    add_totals(f, ending);
    if (ending.status == OverLimit) f.text("max-delete", limit_text(run.options.max_delete));
    add_account(f);
    f.text("copy", copy_shown());
    if (run.uncopied || run.changed_since_copy) f.text("report", detail);
    f.text("board", run.board.shown);
    if (run.options.summary) say(f.str() + "\n");
    if (run.restoring) tell_restore(ending);
    conclude(ending, f, detail);
}

[[noreturn]] void usage_error(const std::string& message) {
    complain(std::string(Program) + ": " + printable(message) + "\n" + "Try '" +
             std::string(Program) + " --help'.\n");
    finish(Usage);
}

}  // namespace

void run_program(int argc, char** argv) {
    // Before anything is opened: no file of the run may take a closed stream's number.
    protocols::guard_standard_streams(platform::installed_host());
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    Parsed parsed = parse_options(arguments);
    switch (parsed.request) {
        case Request::help:
            insist_on_output();
            say(usage_text());
            finish(Sorted);
        case Request::version:
            insist_on_output();
            say(std::string(Program) + " (KAVRO) " KAVRO_VERSION "\n");
            finish(Sorted);
        case Request::wrong:
            usage_error(parsed.error);
        case Request::run:
            break;
    }
    run.options = parsed.options;
    run.days = std::to_string(run.options.days);
    run.restoring = !run.options.restore.empty();
    failure::name_program(Program);
    install_console_filter();
    failure::close_on_termination();
    HeldBoard held = hold_board(run.options);
    if (!held.held) {
        if (held.ending.status == Usage) usage_error(held.why);
        // A log given outside the board hears of it, where it is there already.
        if (!run.options.log.empty() && !run.options.preview) {
            run.board.shown = printable(run.options.board);
            locate_log(run.options, run.board);
            if (open_log(false).empty() && log_open()) {
                Fields f = first_fields(held.ending);
                f.text("copy", "none").text("report", held.why).text("board", run.board.shown);
                static_cast<void>(write_log(f.str()));
            }
        }
        complain(std::string(Program) + ": " + printable(run.options.board) + ": " +
                 std::string(held.ending.name) + " (status " + std::to_string(held.ending.status) +
                 "): " + held.why + "\n");
        finish(held.ending.status);
    }
    run.board = held.board;
    // Paths given on the command line are taken from where the run started.
    locate_log(run.options, run.board);
    locate_backups(run.options, run.board);
    locate_restore(run.options, run.board);
    if (run.options.copies) run_copies(run.options, run.board);
    if (platform::installed_host().enter_folder(run.board.folder) != OsError::none) {
        complain(std::string(Program) + ": " + run.board.shown +
                 ": failure (status 1): cannot "
                 "make it the current folder\n");
        finish(Failure);
    }
    if (run.options.preview) run_preview(run.options, run.board);
    run_nightly();
}

}  // namespace kavro::nightly
