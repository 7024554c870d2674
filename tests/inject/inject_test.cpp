// Every host call of every ending fails in turn (an I/O error, no space, access denied), and
// the process dies at every one of them in turn. Each run must end as the failure table says:
// status 1 and exactly one report, or, where the design absorbs that failure, the normal run;
// the user file old or exactly the new sorted content; no run file left but where a refused or
// failed deletion leaves the scratch file; after a crash the next run still works.
//
// What each failed call must give is a table of rules (below, beside the failure numbers), each
// with the reason where the design absorbs the failure.
//
// A user file with a second link cannot be replaced and is always rewritten in place; there a
// failure or a crash after the cut leaves the file holding the start of the new content (no
// protection is possible without a second copy). That scenario checks exactly that, and that
// nothing else but a start of the new content is ever there.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_kit.h"
#include "inject_binary.h"
#include "inject_run.h"
#include "run_kavro.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* UserName = "BBS\\USERLIST.BBS";
const std::string Scratch = "ZZ000466";
const std::string NewFile = "KV000466.NEW";
const std::string RecoveryPart = "KV000466.RCV";  // the recovery copy while it is written
const std::string Recovery = "USERLIST.RCV";

// --- Running the injecting build -------------------------------------------------------------

using testhost::Call;

struct Outcome {
    std::string combined;  // standard output and standard error as they interleaved
    int status = -1;
    int signal = 0;
    Trace trace;
};

// Runs the injecting build in `cwd` with `input` on standard input and both output streams on
// one file, so their order shows. `box` holds the streams and the trace, outside `cwd`. Input
// comes from a file so that the console reads, and so the calls counted, are the same in every
// run.
Outcome run_inject(const fs::path& box, const fs::path& cwd, const std::string& input,
                   const std::string& inject) {
    fs::remove(box / "trace");
    RunResult r = run_process(inject_process({.binary = inject_binary(),
                                              .directory = cwd,
                                              .box = box,
                                              .input = input,
                                              .inject = inject}));
    Outcome o;
    o.status = r.status;
    o.signal = r.signal;
    o.combined = read_file(box / "out");
    o.trace = read_trace(box / "trace");
    return o;
}

// --- Scenarios --------------------------------------------------------------------------------

std::string aged(const std::string& name, int age, int index) {
    return aged_record(name, age, static_cast<char>('A' + index % 26));
}

// How a scenario's normal run leaves the user file.
enum class Rewrite {
    none,      // untouched
    replaced,  // by a new file beside it
    in_place,  // cut and rewritten where it is: it has a second link, so it cannot be replaced
};

struct Scenario {
    std::string name;
    std::string input;
    bool has_board = true;
    std::string board;  // the user file before the run
    std::string after;  // and after a run that ends normally
    Rewrite rewrite = Rewrite::none;
    std::string ending;      // the normal run's output ends with this
    std::string own_report;  // the normal run's own failure report, if it stops with one
};

Scenario sorted_scenario() {
    // The kept users are more than one buffer's worth, so the scratch file and the new file
    // take several writes.
    const Board b = make_board(users_to_sort(), 30);
    return {"sorted",          "BBS\r\n30\r\n", true, b.file, sorted_kept(b),
            Rewrite::replaced, "I'm done!\r\n", ""};
}

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = [] {
        std::vector<Scenario> v;
        v.push_back({"not_found", "BBS\r\n30\r\n", false, "", "", Rewrite::none,
                     not_found_lines("BBS"), ""});

        Scenario many{"too_many", "BBS\r\n30\r\n", true, "", "", Rewrite::none, TooManyLines, ""};
        many.board = aged("SYSOP", 400, 0);
        for (int i = 2; i <= 1002; ++i)
            many.board += aged("USER " + std::to_string(i), i == 500 ? 100 : 5, i);
        many.after = many.board;  // 1001 kept: the sort is abandoned
        v.push_back(many);

        Scenario nothing{"nothing_to_do", "BBS\r\n30\r\n",  true, "", "",
                         Rewrite::none,   NothingToDoLines, ""};
        for (int i = 1; i <= 6; ++i)
            nothing.board += aged("USER " + std::to_string(i), i == 1 ? 400 : i, i);
        nothing.after = nothing.board;
        v.push_back(nothing);

        v.push_back(sorted_scenario());
        Scenario linked = sorted_scenario();
        linked.name = "sorted_in_place";
        linked.rewrite = Rewrite::in_place;
        v.push_back(linked);

        Scenario stop{"dialogue_stop", "BBS\r\nabc\r\n", true, nothing.board,
                      nothing.board,   Rewrite::none,    "",   report(6101, "READ", "CON")};
        v.push_back(stop);
        return v;
    }();
    return all;
}

const Scenario& scenario(const std::string& name) {
    for (const Scenario& s : scenarios()) {
        if (s.name == name) return s;
    }
    throw std::runtime_error("no scenario " + name);
}

// A fresh board folder: `box/run` is the current directory, the board is `run/BBS`.
struct BoardBox {
    TempDir box;
    fs::path run = box / "run";
    fs::path bbs = run / "BBS";
    BoardBox(bool has_board, const std::string& bytes, bool linked = false) {
        fs::create_directories(bbs);
        if (has_board) write_file(bbs / "USERLIST.BBS", bytes);
        if (linked) fs::create_hard_link(bbs / "USERLIST.BBS", box / "second-link");
    }
    explicit BoardBox(const Scenario& s)
        : BoardBox(s.has_board, s.board, s.rewrite == Rewrite::in_place) {}
};

// --- The normal run of each scenario -----------------------------------------------------------

struct Reference {
    Outcome run;
    std::string report;            // the scenario's own failure report, if it has one
    std::string out;               // `run.combined` without it
    std::size_t report_at = 0;     // indexes (from 1) of landmark calls; 0 when absent
    std::size_t purge_end_at = 0;  // the user file closed after the purge
    std::size_t create_scratch_at = 0;
    std::size_t delete_scratch_at = 0;
    std::size_t create_new_at = 0;
    std::size_t replace_at = 0;       // the exchange of the new file with the user file
    std::size_t old_gone_at = 0;      // after it: the deletion of the old one, under the new name
    std::size_t final_check_end = 0;  // the first call past that last look
    std::size_t final_check_at = 0;   // the look at the user file's name just before the rewrite
    std::size_t cut_at = 0;           // in place: the cut to the new length
    std::size_t last_write_at = 0;    // in place: the last write of the new content
    // In place: the recovery copy made, renamed whole, the user file's first write, the copy
    // deleted.
    std::size_t copy_create_at = 0;
    std::size_t copy_rename_at = 0;
    std::size_t seek_at = 0;
    std::size_t first_write_at = 0;
    std::size_t copy_delete_at = 0;
    std::size_t lock_probe_at = 0;  // the first open of the user file
};

const Reference& reference(const std::string& name) {
    static std::mutex lock;
    static std::map<std::string, Reference> cache;
    std::lock_guard<std::mutex> hold(lock);
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    const Scenario& s = scenario(name);
    BoardBox b(s);
    Reference ref;
    ref.run = run_inject(b.box.path(), b.run, s.input, "count");
    const Trace& t = ref.run.trace;
    ref.out = ref.run.combined;
    ref.report_at = t.find(Call::write_stream, "error");
    if (ref.report_at != 0) {
        std::size_t at = ref.out.find("\r\nrun-time error");
        std::size_t end = ref.out.find(")\r\n\r\n", at);
        if (at != std::string::npos && end != std::string::npos) {
            ref.report = ref.out.substr(at, end + 5 - at);
            ref.out.erase(at, ref.report.size());
        }
    }
    // The purge ends at the read that finds the end of the user file; the file stays held (and
    // is read again at the last look, after the scratch file's rewind).
    const std::size_t rewind_at = t.find(Call::seek_file, Scratch);
    for (std::size_t i = t.find(Call::read_file, UserName);
         i != 0 && (rewind_at == 0 || i < rewind_at); i = t.find(Call::read_file, UserName, i))
        ref.purge_end_at = i;
    ref.lock_probe_at = t.find(Call::open_in, UserName);
    ref.create_scratch_at = t.find(Call::create_file, Scratch);
    ref.delete_scratch_at = t.find(Call::delete_file, Scratch);
    ref.create_new_at = t.find(Call::create_in, NewFile);
    ref.replace_at = t.find(Call::exchange_in, NewFile);
    if (ref.replace_at != 0) ref.old_gone_at = t.find(Call::delete_in, NewFile, ref.replace_at);
    ref.cut_at = t.find(Call::truncate_file, UserName);
    if (ref.delete_scratch_at != 0) {
        ref.final_check_at = t.find(Call::query_entry, UserName, ref.delete_scratch_at);
    }
    ref.copy_create_at = t.find(Call::create_in, RecoveryPart);
    ref.copy_rename_at = t.find(Call::rename_in, RecoveryPart);
    if (ref.copy_rename_at != 0) {
        ref.seek_at = t.find(Call::seek_file, UserName, ref.copy_rename_at);
        ref.first_write_at = t.find(Call::write_file, UserName, ref.copy_rename_at);
    }
    ref.copy_delete_at = t.find(Call::delete_in, Recovery);
    // The last look ends where the new file's name is looked at, or the recovery copy is begun
    // (its folder asked whether it keeps its entries).
    if (ref.final_check_at != 0) {
        ref.final_check_end = ref.replace_at != 0
                                  ? t.find(Call::query_entry, NewFile, ref.final_check_at)
                                  : ref.copy_create_at - 1;
    }
    for (std::size_t i = t.find(Call::write_file, UserName); i != 0;
         i = t.find(Call::write_file, UserName, i))
        ref.last_write_at = i;
    return cache.emplace(name, std::move(ref)).first->second;
}

// The normal run over a board that already holds `bytes`.
const Outcome& run_over(const std::string& bytes) {
    static std::mutex lock;
    static std::map<std::string, Outcome> cache;
    std::lock_guard<std::mutex> hold(lock);
    auto it = cache.find(bytes);
    if (it != cache.end()) return it->second;
    BoardBox b(true, bytes);
    return cache.emplace(bytes, run_inject(b.box.path(), b.run, "BBS\r\n30\r\n", "")).first->second;
}

// --- The failure table ------------------------------------------------------------------------

// The numbers a refused open or a failed write is reported with, by the error the host gave.
int open_number(const std::string& error) {
    static const std::map<std::string, int> numbers =
        {
            {"access_denied", 6414}, {"not_found", 6416}, {"exists", 6415},
            {"too_many_open", 6417}, {"invalid", 6412},   {"no_memory", 6700},
            {"no_space", 6422},  // an open refused for lack of space
        };
    auto it = numbers.find(error);
    return it == numbers.end() ? 6412 : it->second;  // 6412 for causes the table does not list
}

int write_number(const std::string& error) {
    return error == "access_denied" ? 6421 : 6422;
}

// --- The oracle: what a failed call must give -----------------------------------------------
//
// One row per rule, the first row that matches a call decides: its name, the file it is made on,
// the part of the run it is made in, and the error injected.

// The file or stream a call is made on.
enum class On {
    any,
    user_file,
    scratch_file,
    new_file,
    recovery_part,
    recovery,
    console,
    output,
    error
};

On on(const std::string& target) {
    if (target == UserName) return On::user_file;
    if (target == Scratch) return On::scratch_file;
    if (target == NewFile) return On::new_file;
    if (target == RecoveryPart) return On::recovery_part;
    if (target == Recovery) return On::recovery;
    if (target == "CON") return On::console;
    if (target == "output") return On::output;
    if (target == "error") return On::error;
    return On::any;  // another scratch or new-file name, tried and passed over
}

// Parts of the run a call falls in, as bits.
enum Phase : unsigned {
    any_phase = 0,
    purge = 1,              // up to the user file's close after the purge
    reload = 2,             // from there to the deletion of the scratch file
    rewrite = 4,            // after it
    final_write = 8,        // in place: the last write of the new content, made by the close
    after_own_report = 16,  // after the scenario's own report went out
    final_check = 32,       // the last look at the user file, up to the replace or the cut
    after_replace = 64,     // past the exchange
    copy_made = 128,        // in place: the recovery copy whole, the user file not yet touched
    written = 256,          // in place: the new content written, the file not yet cut
    cut = 512,              // in place: the file cut and synced, the copy not yet gone
    scratch_cut = 1024,     // the scratch file cut to nothing before its close and deletion
    lock_probe = 2048,      // the open for reading alone that takes the lock first
    existence_test = 4096,  // before the user file's first open: whether it is there at all
    before_rewrite = purge | reload,
};

unsigned phases_of(const Reference& ref, std::size_t k) {
    unsigned p = purge;
    if (ref.delete_scratch_at != 0 && k > ref.delete_scratch_at) {
        p = rewrite;
    } else if (k > ref.purge_end_at) {
        p = reload;
    }
    if (k == ref.last_write_at) p |= final_write;
    if (k == ref.lock_probe_at) p |= lock_probe;
    if (ref.lock_probe_at == 0 || k < ref.lock_probe_at) p |= existence_test;
    // Its seek and cut, then its close.
    if (ref.delete_scratch_at > 3 && k + 3 >= ref.delete_scratch_at &&
        k + 1 < ref.delete_scratch_at) {
        p |= scratch_cut;
    }
    if (ref.final_check_at != 0 && k >= ref.final_check_at && k < ref.final_check_end) {
        p |= final_check;
    }
    if (ref.first_write_at != 0 && k > ref.first_write_at && k < ref.cut_at) p |= written;
    if (ref.cut_at != 0 && k > ref.cut_at && k < ref.copy_delete_at) p |= cut;
    if (ref.replace_at != 0 && k > ref.replace_at) p |= after_replace;
    if (ref.copy_rename_at != 0 && k > ref.copy_rename_at && k < ref.seek_at) p |= copy_made;
    if (ref.report_at != 0 && k > ref.report_at) p |= after_own_report;
    return p;
}

enum class Ending {
    absorbed,          // the normal run's output and status
    report,            // status 1 and this one report, the output before it the normal run's
    report_lost,       // the report itself could not be written: status 1, nothing else differs
    not_found_ending,  // the run takes the not-found ending (status 0, user file untouched)
    own_report,        // the scenario's own report, not another
};

constexpr int OpenNumber = -1;   // the number an open refused with the injected error gets
constexpr int WriteNumber = -2;  // the number a write failing with it gets

struct Rule {
    std::optional<Call> call{};  // none: any call
    On on = On::any;
    unsigned phases = any_phase;  // any of these; 0: any part of the run
    const char* error = "";       // empty: any error
    bool in_place_only = false;
    bool rewriting_only = false;  // only in scenarios whose normal run rewrites the user file
    Ending ending = Ending::absorbed;
    int number = 0;  // the report's number, OpenNumber or WriteNumber
    const char* word = "";
    On reported = On::any;  // the report names this; any: the file the call was made on
    bool scratch_left = false;
    bool new_left = false;   // the new file's name is left (holding the old content)
    bool keeps_old = false;  // the user file is the old one, whatever the point
    bool noted = false;      // the file of the failed call is named on standard error, left
    const char* why = "";
};

// clang-format off
const Rule Rules[] = {
    {.phases = after_own_report, .ending = Ending::own_report,
     .why = "past the scenario's own report a further failure is not reported again"},
    {.call = Call::seek_file, .on = On::scratch_file, .phases = scratch_cut,
     .why = "a cut that fails: the scratch file goes all the same"},
    {.call = Call::truncate_file, .on = On::scratch_file, .phases = scratch_cut,
     .why = "a cut that fails: the scratch file goes all the same"},
    {.call = Call::write_stream, .on = On::error, .ending = Ending::report_lost,
     .why = "the report cannot be written"},
    {.call = Call::write_stream, .ending = Ending::report, .number = WriteNumber, .word = "WRITE",
     .reported = On::console},
    {.call = Call::read_console, .ending = Ending::report, .number = 6500, .word = "READ",
     .reported = On::console},
    {.call = Call::query_entry, .on = On::recovery, .phases = cut, .ending = Ending::report,
     .number = 6404, .word = "CLOSE", .reported = On::recovery,
     .why = "a copy that cannot be shown to be the run's own is not deleted, and the operator "
            "hears of it"},
    {.call = Call::query_entry, .on = On::recovery, .error = "access_denied",
     .ending = Ending::report, .number = 6414, .word = "OPEN", .reported = On::recovery,
     .why = "a look refused cannot tell whether a copy is there"},
    {.call = Call::query_entry, .on = On::recovery,
     .why = "a look failing otherwise finds nothing there, as the host's own look does; the "
            "listing that follows finds a copy that is there"},
    {.call = Call::list_folder, .ending = Ending::report, .number = OpenNumber, .word = "OPEN",
     .reported = On::recovery,
     .why = "a folder that cannot be listed is reported as what the listing met, not as a copy"},
    {.call = Call::create_in, .on = On::recovery_part, .error = "exists",
     .why = "a name that exists: the next name is taken"},
    {.call = Call::create_in, .on = On::recovery_part, .ending = Ending::report,
     .number = OpenNumber, .word = "OPEN", .reported = On::recovery,
     .why = "the copy goes beside the list or nowhere: the list is not touched"},
    {.call = Call::query_folder, .phases = rewrite, .in_place_only = true, .ending = Ending::report,
     .number = 6414, .word = "OPEN", .reported = On::recovery,
     .why = "a folder that may keep the copy for ever takes none"},
    {.call = Call::query_file, .on = On::recovery_part, .ending = Ending::report,
     .number = WriteNumber, .word = "WRITE", .reported = On::recovery},
    {.call = Call::write_file, .on = On::recovery_part, .ending = Ending::report,
     .number = WriteNumber, .word = "WRITE", .reported = On::recovery},
    {.call = Call::set_note, .why = "a copy without its record: a later run stops at it, as it must"},
    {.call = Call::sync_file, .on = On::recovery_part, .ending = Ending::report,
     .number = WriteNumber, .word = "WRITE", .reported = On::recovery},
    {.call = Call::rename_in, .on = On::recovery_part, .ending = Ending::report,
     .number = WriteNumber, .word = "WRITE", .reported = On::recovery},
    {.call = Call::sync_folder, .phases = copy_made, .ending = Ending::report,
     .number = WriteNumber, .word = "WRITE", .reported = On::recovery,
     .why = "the copy's name must be durable before the user file is touched"},
    {.call = Call::sync_file, .on = On::user_file, .phases = rewrite, .in_place_only = true,
     .ending = Ending::report, .number = WriteNumber, .word = "WRITE"},
    {.call = Call::delete_in, .on = On::recovery, .ending = Ending::report, .number = 6404,
     .word = "CLOSE", .reported = On::recovery,
     .why = "a copy left would stop later runs: the operator hears of it"},
    {.call = Call::query_entry, .on = On::user_file, .phases = existence_test,
     .ending = Ending::not_found_ending,
     .why = "a user file that cannot be looked at counts as missing"},
    {.call = Call::query_entry, .on = On::scratch_file, .error = "access_denied",
     .why = "a scratch name the look is refused for counts as taken: the next is tried"},
    {.call = Call::query_entry, .on = On::scratch_file,
     .why = "a scratch name whose look fails otherwise counts as free: the exclusive creation "
            "that follows is the test"},
    {.call = Call::open_folder, .on = On::user_file, .error = "access_denied",
     .rewriting_only = true, .ending = Ending::report, .number = 6414, .word = "OPEN",
     .reported = On::recovery,
     .why = "reached by its name, the list can neither be replaced nor get a copy beside it"},
    {.call = Call::open_folder, .on = On::user_file, .error = "access_denied",
     .why = "the file is reached by its name, which is all the purge needs"},
    {.call = Call::open_folder, .on = On::user_file, .ending = Ending::report,
     .number = OpenNumber, .word = "OPEN"},
    {.call = Call::open_in, .on = On::user_file, .phases = lock_probe, .error = "access_denied",
     .why = "a list the run may not read is locked through its own open alone"},
    {.call = Call::open_in, .on = On::user_file, .phases = lock_probe, .error = "not_found",
     .why = "gone since the existence test: the run's own open makes it anew"},
    {.call = Call::open_in, .on = On::user_file, .error = "not_found", .ending = Ending::report,
     .number = 6415, .word = "OPEN",
     .why = "gone since the existence test, it is made anew; but it is there, and the exclusive "
            "creation is refused"},
    {.call = Call::open_in, .on = On::user_file, .error = "access_denied", .rewriting_only = true,
     .ending = Ending::report, .number = 6421, .word = "WRITE",
     .why = "opened for reading only, and held so: the purge runs, the cut is refused"},
    {.call = Call::open_in, .on = On::user_file, .error = "access_denied",
     .why = "opened for reading only, which is all the purge needs"},
    {.call = Call::open_in, .on = On::user_file, .ending = Ending::report, .number = OpenNumber,
     .word = "OPEN"},
    {.call = Call::lock_file, .on = On::user_file, .ending = Ending::report, .number = OpenNumber,
     .word = "OPEN", .why = "a lock refused other than as busy or unsupported"},
    {.call = Call::query_file, .on = On::user_file, .phases = purge, .ending = Ending::report,
     .number = 6500, .word = "READ", .why = "the identity noted before the first read"},
    {.call = Call::query_entry, .on = On::user_file, .phases = purge, .ending = Ending::report,
     .number = 6414, .word = "OPEN",
     .why = "the name does not show the file locked: another run may have replaced it"},
    {.call = Call::query_entry, .on = On::user_file, .phases = final_check, .error = "not_found",
     .ending = Ending::report, .number = 6416, .word = "WRITE"},
    {.call = Call::query_entry, .on = On::user_file, .phases = final_check, .ending = Ending::report,
     .number = WriteNumber, .word = "WRITE"},
    {.call = Call::query_file, .on = On::user_file, .phases = final_check, .ending = Ending::report,
     .number = 6430, .word = "WRITE", .why = "the held file cannot be shown unchanged"},
    {.call = Call::seek_file, .on = On::user_file, .phases = final_check | cut,
     .ending = Ending::report, .number = 6500, .word = "READ",
     .why = "the content cannot be read again to be shown as it should be"},
    {.call = Call::query_file, .on = On::user_file, .phases = written, .ending = Ending::report,
     .number = WriteNumber, .word = "WRITE",
     .why = "the written file's length cannot be shown unchanged: the copy stays"},
    {.call = Call::lease_state, .on = On::user_file, .phases = written | cut,
     .ending = Ending::report, .number = 6430, .word = "WRITE",
     .why = "the lease lost while the list is written in place: the board got in, and the "
            "copy stays"},
    {.call = Call::lease_state, .on = On::user_file, .phases = after_replace,
     .ending = Ending::report, .number = 6430, .word = "WRITE", .keeps_old = true,
     .why = "a writer's break during the exchange: the old file is put back"},
    {.call = Call::take_lease, .why = "no lease to be had: only the identity checks run"},
    {.call = Call::release_lease, .why = "the lease goes with the held file at the end anyway"},
    {.call = Call::query_entry, .on = On::new_file, .phases = after_replace, .new_left = true,
     .why = "not shown to be the old list, it is not deleted: the list is the new one"},
    {.call = Call::query_entry, .on = On::new_file, .ending = Ending::report, .number = 6430,
     .word = "WRITE", .reported = On::user_file,
     .why = "the new file's name not shown to lead to the file written: nothing is swapped in"},
    {.call = Call::delete_in, .on = On::new_file, .phases = after_replace, .new_left = true,
     .why = "the old content stays under the new file's name; the list is the new one"},
    {.call = Call::create_file, .on = On::scratch_file, .ending = Ending::report,
     .number = OpenNumber, .word = "OPEN"},
    {.call = Call::read_file, .on = On::user_file, .ending = Ending::report, .number = 6500,
     .word = "READ"},
    {.call = Call::read_file, .on = On::scratch_file, .ending = Ending::report, .number = 6500,
     .word = "READ"},
    {.call = Call::write_file, .on = On::scratch_file, .phases = purge, .ending = Ending::report,
     .number = WriteNumber, .word = "WRITE", .why = "appends go out when the buffer fills"},
    {.call = Call::write_file, .on = On::scratch_file, .ending = Ending::report,
     .number = WriteNumber, .word = "REWIND",
     .why = "what is pending goes out at the rewind, right after the user file is closed"},
    {.call = Call::seek_file, .on = On::scratch_file, .ending = Ending::report,
     .number = WriteNumber, .word = "REWIND"},
    {.call = Call::lock_file, .on = On::new_file, .ending = Ending::report, .number = OpenNumber,
     .word = "OPEN", .reported = On::user_file,
     .why = "the new list's lock refused other than as unsupported: nothing is swapped in"},
    {.call = Call::seek_file, .on = On::user_file, .phases = rewrite, .in_place_only = true,
     .ending = Ending::report, .number = WriteNumber, .word = "WRITE"},
    {.call = Call::truncate_file, .on = On::user_file, .phases = rewrite, .in_place_only = true,
     .ending = Ending::report, .number = WriteNumber, .word = "WRITE"},
    {.call = Call::write_file, .on = On::user_file, .phases = final_write, .in_place_only = true,
     .ending = Ending::report, .number = WriteNumber, .word = "CLOSE",
     .why = "the last write is the close writing out what is pending"},
    {.call = Call::write_file, .on = On::user_file, .phases = rewrite, .in_place_only = true,
     .ending = Ending::report, .number = WriteNumber, .word = "WRITE"},
    {.call = Call::close_file, .on = On::user_file, .phases = rewrite, .in_place_only = true,
     .ending = Ending::report, .number = WriteNumber, .word = "CLOSE"},
    {.call = Call::close_file,
     .why = "a file only read (the user file after the purge or once the new file is written, "
            "the scratch file after the reload): nothing of it is pending"},
    {.call = Call::delete_file, .on = On::scratch_file, .error = "access_denied",
     .ending = Ending::report, .number = 6404, .word = "CLOSE", .scratch_left = true},
    {.call = Call::delete_file, .on = On::scratch_file, .error = "not_found", .scratch_left = true,
     .why = "a deletion that finds the name gone has nothing to name"},
    {.call = Call::delete_file, .on = On::scratch_file, .scratch_left = true, .noted = true,
     .why = "a deletion failing other than with access denied ends the run as it would; the file "
            "stays, and standard error names it"},
    {.call = Call::query_file, .why = "the file is cut and rewritten in place instead"},
    {.call = Call::query_folder, .why = "the file is cut and rewritten in place instead"},
    {.call = Call::sync_folder, .why = "the new content is in place already"},
    {.call = Call::close_folder, .why = "the new content is in place already"},
    {.call = Call::read_attribute, .why = "the file is cut and rewritten in place instead"},
    {.call = Call::remove_attribute, .why = "the file is cut and rewritten in place instead"},
    {.call = Call::list_attributes, .why = "the file is cut and rewritten in place instead"},
    {.call = Call::set_attribute, .why = "the file is cut and rewritten in place instead"},
    {.call = Call::set_owner, .why = "the file is cut and rewritten in place instead"},
    {.call = Call::set_mode, .why = "the file is cut and rewritten in place instead"},
    {.call = Call::create_in, .on = On::new_file, .error = "access_denied",
     .why = "the file is cut and rewritten in place instead"},
    {.call = Call::create_in, .on = On::new_file, .error = "exists",
     .why = "a name that exists: the next name is taken"},
    {.call = Call::create_in, .on = On::new_file, .ending = Ending::report,
     .number = OpenNumber, .word = "OPEN", .reported = On::user_file},
    {.call = Call::write_file, .on = On::new_file, .ending = Ending::report, .number = WriteNumber,
     .word = "WRITE", .reported = On::user_file},
    {.call = Call::sync_file, .on = On::new_file, .ending = Ending::report, .number = WriteNumber,
     .word = "WRITE", .reported = On::user_file},
    {.call = Call::exchange_in, .on = On::new_file, .error = "access_denied",
     .why = "the file is cut and rewritten in place instead"},
    {.call = Call::exchange_in, .on = On::new_file, .error = "not_found", .ending = Ending::report,
     .number = 6416, .word = "WRITE", .reported = On::user_file},
    {.call = Call::exchange_in, .on = On::new_file, .ending = Ending::report,
     .number = WriteNumber, .word = "WRITE", .reported = On::user_file},
    {.call = Call::rename_in, .on = On::new_file, .error = "access_denied",
     .why = "the file is cut and rewritten in place instead"},
    {.call = Call::rename_in, .on = On::new_file, .ending = Ending::report,
     .number = WriteNumber, .word = "WRITE", .reported = On::user_file},
};
// clang-format on

const Rule* rule_for(const Scenario& s, const TracedCall& c, unsigned phases,
                     const std::string& error) {
    for (const Rule& r : Rules) {
        if (r.call && c.call != *r.call) continue;
        if (r.on != On::any && on(c.target) != r.on) continue;
        if (r.phases != any_phase && (r.phases & phases) == 0) continue;
        if (*r.error != '\0' && error != r.error) continue;
        if (r.in_place_only && s.rewrite != Rewrite::in_place) continue;
        if (r.rewriting_only && s.rewrite == Rewrite::none) continue;
        return &r;
    }
    return nullptr;
}

// The recovery copy is named in full: the board folder `bbs` as the host has it, or, where the
// run reaches the list by its name alone, the folder as the run names it.
std::string target_name(On on, const std::string& call_target, const fs::path& bbs, bool by_name) {
    switch (on) {
        case On::user_file:
            return UserName;
        case On::scratch_file:
            return Scratch;
        case On::new_file:
            return NewFile;
        case On::recovery_part:
        case On::recovery:
            return by_name ? "BBS\\" + Recovery : (fs::canonical(bbs) / Recovery).string();
        case On::console:
            return "CON";
        default:
            return call_target;
    }
}

// What the user file holds after a run that stopped at call k (failed or died there).
// Torn: rewritten in place and stopped in the middle; then a whole recovery copy is there.
enum class UserState { old_content, new_content, torn };

UserState user_state(const Reference& ref, std::size_t k) {
    if (ref.replace_at != 0) {
        return k > ref.replace_at ? UserState::new_content : UserState::old_content;
    }
    if (ref.first_write_at == 0 || k <= ref.first_write_at) return UserState::old_content;
    return k > ref.cut_at ? UserState::new_content : UserState::torn;
}

// Whether a failure at call k leaves the recovery copy, as the operator's.
bool copy_kept_after_failure(const Reference& ref, std::size_t k) {
    return ref.seek_at != 0 && k >= ref.seek_at && k <= ref.copy_delete_at;
}

struct Expected {
    const Rule* rule = nullptr;
    std::string report;
    UserState user = UserState::old_content;
};

// What failing call k of scenario `s` with `error` must give; no rule when none matches.
Expected expect_failure(const Scenario& s, const Reference& ref, std::size_t k,
                        const std::string& error, const fs::path& bbs) {
    const TracedCall& c = ref.run.trace.calls[k - 1];
    Expected x;
    x.rule = rule_for(s, c, phases_of(ref, k), error);
    if (x.rule == nullptr) return x;
    // As the normal run leaves it.
    x.user = s.after != s.board ? UserState::new_content : UserState::old_content;
    switch (x.rule->ending) {
        case Ending::report: {
            int number = x.rule->number == OpenNumber    ? open_number(error)
                         : x.rule->number == WriteNumber ? write_number(error)
                                                         : x.rule->number;
            x.report =
                report(number, x.rule->word,
                       target_name(x.rule->reported, c.target, bbs, c.call == Call::open_folder));
            x.user = x.rule->keeps_old ? UserState::old_content : user_state(ref, k);
            break;
        }
        case Ending::own_report:
            x.report = ref.report;
            break;
        case Ending::not_found_ending:
            x.user = UserState::old_content;
            break;
        case Ending::absorbed:
        case Ending::report_lost:
            break;
    }
    return x;
}

// --- Checks --------------------------------------------------------------------------------

struct Problems {
    std::vector<std::string> list;
    void check(bool ok, const std::string& what) {
        if (!ok) list.push_back(what);
    }
};

std::string shown(const std::string& bytes) {
    std::string s;
    for (char ch : bytes.substr(0, 400)) {
        if (ch == '\r') {
            s += "\\r";
        } else if (ch == '\n') {
            s += "\\n";
        } else {
            s += ch;
        }
    }
    return s + (bytes.size() > 400 ? "..." : "");
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

void check_calls_match(Problems& p, const Trace& got, const Reference& ref, std::size_t k) {
    p.check(got.calls.size() >= k, "the run made fewer calls than " + std::to_string(k));
    for (std::size_t i = 0; i < k && i < got.calls.size(); ++i) {
        const TracedCall& a = got.calls[i];
        const TracedCall& b = ref.run.trace.calls[i];
        if (a.call != b.call || a.target != b.target) {
            p.check(false, "call " + std::to_string(i + 1) + " was " +
                               std::string(testhost::name_of(a.call)) + " " + a.target +
                               ", in the normal run " + std::string(testhost::name_of(b.call)) +
                               " " + b.target);
            return;
        }
    }
}

void check_files(Problems& p, const Scenario& s, const BoardBox& b, UserState user,
                 const std::set<std::string>& run_extra, const std::set<std::string>& bbs_extra) {
    std::set<std::string> run_expect = run_extra;
    run_expect.insert("BBS");
    std::set<std::string> bbs_expect = bbs_extra;
    if (s.has_board) bbs_expect.insert("USERLIST.BBS");
    if (bbs_expect.contains(Recovery)) {
        p.check(read_file(b.bbs / Recovery) == s.after, "the recovery copy is not whole");
    }
    std::vector<std::string> run_list = list_dir(b.run), bbs_list = list_dir(b.bbs);
    p.check(std::set<std::string>(run_list.begin(), run_list.end()) == run_expect,
            "current directory holds other files than expected");
    p.check(std::set<std::string>(bbs_list.begin(), bbs_list.end()) == bbs_expect,
            "board directory holds other files than expected");
    if (!s.has_board) return;
    std::string now = read_file(b.bbs / "USERLIST.BBS");
    if (user == UserState::torn) {
        p.check(bbs_expect.contains(Recovery), "a torn user file without a recovery copy");
        return;
    }
    const bool user_new = user == UserState::new_content;
    const std::string& want = user_new ? s.after : s.board;
    if (now != want) {
        p.check(false, std::string("user file is ") +
                           (now == s.board   ? "the old content"
                            : now == s.after ? "the new content"
                                             : "neither old nor new (" +
                                                   std::to_string(now.size()) + " bytes)") +
                           ", expected the " + (user_new ? "new" : "old"));
    }
}

std::string failure_walk_point(const Scenario& s, std::size_t k, const std::string& error) {
    const Reference& ref = reference(s.name);
    Problems p;
    BoardBox b(s);
    Expected x = expect_failure(s, ref, k, error, b.bbs);
    const TracedCall& c = ref.run.trace.calls[k - 1];
    if (x.rule == nullptr) {
        return "no rule for call " + std::string(testhost::name_of(c.call)) + " " + c.target;
    }
    Outcome r = run_inject(b.box.path(), b.run, s.input, "fail:" + std::to_string(k) + ":" + error);
    check_calls_match(p, r.trace, ref, k);
    p.check(r.trace.calls.size() >= k && r.trace.calls[k - 1].failed,
            "call " + std::to_string(k) + " was not the one failed");
    p.check(r.signal == 0, "ended by signal " + std::to_string(r.signal));
    const std::string noted =
        x.rule->noted ? "kavro: could not remove " + c.target + "\r\n" : std::string();
    switch (x.rule->ending) {
        case Ending::absorbed:
            p.check(r.status == ref.run.status, "status " + std::to_string(r.status));
            p.check(r.combined == ref.run.combined + noted,
                    "output differs from the normal run: " + shown(r.combined));
            break;
        case Ending::not_found_ending:
            p.check(r.status == 0, "status " + std::to_string(r.status));
            p.check(r.combined == reference("not_found").run.combined,
                    "not the not-found ending: " + shown(r.combined));
            break;
        case Ending::report_lost:
            p.check(r.status == 1, "status " + std::to_string(r.status));
            p.check(r.combined == ref.out, "output differs: " + shown(r.combined));
            break;
        case Ending::report:
        case Ending::own_report: {
            p.check(r.status == 1, "status " + std::to_string(r.status));
            p.check(count_of(r.combined, "run-time error") == 1,
                    "not exactly one report: " + shown(r.combined));
            std::size_t at = r.combined.find(x.report);
            if (at == std::string::npos) {
                p.check(false, "expected report " + shown(x.report) + " in " + shown(r.combined));
                break;
            }
            std::string before = r.combined.substr(0, at);
            std::string after = r.combined.substr(at + x.report.size());
            p.check(ref.out.starts_with(before),
                    "output before the report is not the normal run's: " + shown(before));
            p.check(after == noted || after == "\r\n" + noted,
                    "after the report: " + shown(after) + " (only the owed line end may follow)");
            break;
        }
    }
    std::set<std::string> left, beside;
    if (x.rule->scratch_left) left.insert(Scratch);
    if (x.rule->new_left) beside.insert(NewFile);
    if (x.rule->ending == Ending::report && copy_kept_after_failure(ref, k)) {
        beside.insert(Recovery);
    }
    check_files(p, s, b, x.user, left, beside);
    std::string all;
    for (const std::string& line : p.list)
        all += "\n    " + line;
    if (!all.empty() && *x.rule->why != '\0')
        all += "\n    (the rule: " + std::string(x.rule->why) + ")";
    return all;
}

std::string crash_walk_point(const Scenario& s, std::size_t k) {
    const Reference& ref = reference(s.name);
    Problems p;
    BoardBox b(s);
    Outcome r = run_inject(b.box.path(), b.run, s.input, "crash:" + std::to_string(k));
    check_calls_match(p, r.trace, ref, k);
    p.check(r.signal == SIGKILL, "not killed at call " + std::to_string(k));
    p.check(r.trace.calls.size() == k && r.trace.calls.back().crashed,
            "did not die at call " + std::to_string(k));
    p.check(ref.run.combined.starts_with(r.combined),
            "output is not a prefix of the normal run's: " + shown(r.combined));
    const UserState user = user_state(ref, k);
    const bool scratch_left = ref.create_scratch_at != 0 && k > ref.create_scratch_at &&
                              (ref.delete_scratch_at == 0 || k <= ref.delete_scratch_at);
    // Past the exchange the old content is under the new file's name until it is deleted.
    const std::size_t new_gone_at = ref.old_gone_at != 0 ? ref.old_gone_at : ref.replace_at;
    const bool new_left = ref.create_new_at != 0 && k > ref.create_new_at && k <= new_gone_at;
    const bool part_left =
        ref.copy_create_at != 0 && k > ref.copy_create_at && k <= ref.copy_rename_at;
    const bool copy_left =
        ref.copy_rename_at != 0 && k > ref.copy_rename_at && k <= ref.copy_delete_at;
    std::set<std::string> run_left, bbs_left;
    if (scratch_left) run_left.insert(Scratch);
    if (new_left) bbs_left.insert(NewFile);
    if (part_left) bbs_left.insert(RecoveryPart);
    if (copy_left) bbs_left.insert(Recovery);
    check_files(p, s, b, user, run_left, bbs_left);

    // The next run over what the crash left: it passes over the dead run's files and leaves
    // them; a recovery copy it judges by the list: gone and the run as usual over an old or a
    // new list, or the run refused before anything is written over a torn one.
    const std::string left_behind = read_file(b.bbs / "USERLIST.BBS");
    Outcome again = run_inject(b.box.path(), b.run, s.input, "");
    bbs_left.erase(Recovery);
    if (copy_left && user == UserState::torn) {
        p.check(again.status == 1, "the next run's status is " + std::to_string(again.status));
        const std::string refusal = report(6431, "OPEN", recovery_copy_name(b.bbs / Recovery));
        p.check(count_of(again.combined, "run-time error") == 1 &&
                    again.combined.find(refusal) != std::string::npos &&
                    ref.run.combined.starts_with(
                        again.combined.substr(0, again.combined.find(refusal))),
                "the next run did not refuse with F6431: " + shown(again.combined));
        p.check(read_file(b.bbs / "USERLIST.BBS") == left_behind,
                "the refusing run changed the user file");
        bbs_left.insert(Recovery);
        check_files(p, s, b, user, run_left, bbs_left);
    } else {
        const Outcome& want = user == UserState::old_content ? ref.run : run_over(left_behind);
        p.check(again.status == want.status,
                "the next run's status is " + std::to_string(again.status));
        p.check(again.combined == want.combined,
                "the next run's output differs: " + shown(again.combined));
        UserState next = UserState::old_content;
        if (s.after != s.board) next = UserState::new_content;
        check_files(p, s, b, next, run_left, bbs_left);
    }
    std::string all;
    for (const std::string& line : p.list)
        all += "\n    " + line;
    return all;
}

// Runs `point` for k = 1 to n on a few threads; returns the problems found at each k.
template <typename Point>
std::vector<std::string> walk(std::size_t n, Point point) {
    std::vector<std::string> found(n + 1);
    std::atomic<std::size_t> next{1};
    unsigned threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (std::size_t k = next++; k <= n; k = next++) {
                try {
                    found[k] = point(k);
                } catch (const std::exception& e) {
                    found[k] = std::string("\n    ") + e.what();
                }
            }
        });
    }
    for (std::thread& t : pool)
        t.join();
    return found;
}

// --- A host that cannot exchange ------------------------------------------------------------

// The exchange unsupported and the rename over the list refused, with the list held and again
// without (as Windows refuses it): the list is rewritten in place instead, opened anew, held,
// leased and checked as before. (The fallback once asked the handle it had closed for its
// lease, and stopped the run with F6414.)
TEST(RenameRefused, WithoutExchangeTheListIsRewrittenInPlace) {
    const Scenario& s = scenario("sorted");
    const Reference& ref = reference("sorted");
    const std::size_t exchange = ref.run.trace.find(Call::exchange_in, NewFile);
    ASSERT_NE(exchange, 0u);
    // The exchange, the new list's lock let go, the rename with the list held, the list's
    // close, the rename without it.
    const std::string inject =
        "fail:" + std::to_string(exchange) + ":unsupported,fail:" + std::to_string(exchange + 2) +
        ":access_denied,fail:" + std::to_string(exchange + 4) + ":access_denied";
    BoardBox b(s);
    Outcome r = run_inject(b.box.path(), b.run, s.input, inject);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.combined == ref.run.combined) << shown(r.combined);
    EXPECT_TRUE(read_file(b.bbs / "USERLIST.BBS") == s.after);
    EXPECT_EQ(list_dir(b.bbs), std::vector<std::string>{"USERLIST.BBS"});
    EXPECT_EQ(list_dir(b.run), std::vector<std::string>{"BBS"});
    const Trace& t = r.trace;
    ASSERT_GT(t.calls.size(), exchange + 3);
    // The new list's lock let go first: Windows renames no file that is open.
    EXPECT_EQ(t.calls[exchange].call, Call::close_file);
    EXPECT_EQ(t.calls[exchange + 1].call, Call::rename_in);
    EXPECT_EQ(t.calls[exchange + 2].call, Call::close_file);
    EXPECT_EQ(t.calls[exchange + 3].call, Call::rename_in);
    EXPECT_NE(t.find(Call::open_in, UserName, exchange), 0u) << "the list was not opened anew";
    EXPECT_NE(t.find(Call::truncate_file, UserName, exchange), 0u) << "not rewritten in place";
}

// --- The board's folder refused --------------------------------------------------------------

// The board's folder failing to open, and the look for a recovery copy failing, each with an
// access error and an input/output error: a failure is reported by the failure table's number
// for what failed, the same whether the run holds the folder or reaches the list by its name,
// never as a copy that may be there. A look refused for access cannot tell; one failing
// otherwise finds nothing, as the host's own look does, and in a held folder the listing after
// it still finds a copy that is there. A folder refused for access alone leaves the list
// reached by its name, and the run goes on as far as that allows (it gets no recovery copy, so
// it stops before the list changes).
struct FolderCase {
    const char* name;
    const char* folder_error;  // for the open of the board's folder; empty: it opens
    const char* look_error;    // for the first look for USERLIST.RCV; empty: none there
    int number;                // 0: the run ends as it does with nothing failed
    bool names_copy;           // else the list
    bool copy_there = false;   // a copy of another run's, without its record, beside the list
};

class BoardFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(BoardFolder, AFailureIsReportedAsWhatFailed) {
    const FolderCase& c = GetParam();
    const Scenario& s = scenario("nothing_to_do");
    const Reference& ref = reference("nothing_to_do");
    const std::size_t folder = ref.run.trace.find(Call::open_folder, UserName);
    ASSERT_NE(folder, 0u);
    std::string inject;
    if (*c.folder_error != '\0') inject = "fail:" + std::to_string(folder) + ":" + c.folder_error;
    if (*c.look_error != '\0') {
        // Where the folder is refused the look is by the copy's name, else in the folder.
        BoardBox counted(s);
        Outcome first =
            run_inject(counted.box.path(), counted.run, s.input, inject.empty() ? "count" : inject);
        std::size_t look = first.trace.find(Call::query_entry, Recovery);
        if (look == 0) look = first.trace.find(Call::query_entry, "BBS\\" + Recovery);
        ASSERT_NE(look, 0u) << "no look for the copy";
        inject += (inject.empty() ? "fail:" : ",fail:") + std::to_string(look) + ":" + c.look_error;
    }
    BoardBox b(s);
    if (c.copy_there) write_file(b.bbs / Recovery, s.board);
    Outcome r = run_inject(b.box.path(), b.run, s.input, inject);
    const std::string named =
        c.copy_there   ? recovery_copy_name(b.bbs / Recovery)
        : c.names_copy ? (*c.folder_error != '\0' ? "BBS\\" + Recovery
                                                  : (fs::canonical(b.bbs) / Recovery).string())
                       : std::string(UserName);
    if (c.number == 0) {
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.combined == ref.run.combined) << shown(r.combined);
    } else {
        EXPECT_EQ(r.status, 1) << shown(r.combined);
        EXPECT_NE(r.combined.find(report(c.number, "OPEN", named)), std::string::npos)
            << shown(r.combined);
    }
    EXPECT_TRUE(read_file(b.bbs / "USERLIST.BBS") == s.board);
    const std::vector<std::string> left = c.copy_there
                                              ? std::vector<std::string>{"USERLIST.BBS", Recovery}
                                              : std::vector<std::string>{"USERLIST.BBS"};
    EXPECT_EQ(list_dir(b.bbs), left);
    EXPECT_EQ(list_dir(b.run), std::vector<std::string>{"BBS"});
}

INSTANTIATE_TEST_SUITE_P(
    Failures, BoardFolder,
    ::testing::Values(FolderCase{"FolderRefused", "access_denied", "", 0, false},
                      FolderCase{"FolderIo", "io", "", 6412, false},
                      FolderCase{"FolderRefusedLookRefused", "access_denied", "access_denied", 6414,
                                 true},
                      FolderCase{"FolderRefusedLookIo", "access_denied", "io", 0, false},
                      FolderCase{"LookRefused", "", "access_denied", 6414, true},
                      FolderCase{"LookIo", "", "io", 0, false},
                      FolderCase{"LookIoOverACopy", "", "io", 6431, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Figures ---------------------------------------------------------------------------------

struct Figures {
    std::mutex lock;
    std::map<std::string, std::map<std::string, std::pair<std::size_t, bool>>> walks;
    void record(const std::string& scenario, const std::string& mode, std::size_t points,
                bool held) {
        std::lock_guard<std::mutex> hold(lock);
        walks[scenario][mode] = {points, held};
    }
};

Figures& figures() {
    static Figures f;
    return f;
}

class PrintFigures : public ::testing::Environment {
  public:
    void TearDown() override {
        std::lock_guard<std::mutex> hold(figures().lock);
        for (const auto& [name, modes] : figures().walks) {
            std::printf("%-14s", name.c_str());
            for (const auto& [mode, figure] : modes) {
                std::printf("  %s: %zu points, %s", mode.c_str(), figure.first,
                            figure.second ? "all held" : "NOT ALL HELD");
            }
            std::printf("\n");
        }
    }
};

const auto* const figures_printer = ::testing::AddGlobalTestEnvironment(new PrintFigures);

// --- The walks -------------------------------------------------------------------------------

struct WalkCase {
    std::string scenario;
    std::string mode;  // an error to inject, or "crash"
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.scenario << " " << c.mode;
}

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, EveryCallInTurn) {
    const Scenario& s = scenario(GetParam().scenario);
    const std::string& mode = GetParam().mode;
    const Reference& ref = reference(s.name);

    // The normal run itself: its ending, its file, nothing left behind.
    ASSERT_FALSE(ref.run.trace.calls.empty());
    ASSERT_TRUE(ref.run.trace.ended);
    ASSERT_EQ(ref.run.trace.end_count, ref.run.trace.calls.size());
    if (s.own_report.empty()) {
        EXPECT_EQ(ref.run.status, 0);
        EXPECT_EQ(count_of(ref.run.combined, "run-time error"), 0u);
    } else {
        EXPECT_EQ(ref.run.status, 1);
        EXPECT_EQ(ref.report, s.own_report);
    }
    switch (s.rewrite) {
        case Rewrite::none:
            ASSERT_EQ(ref.replace_at, 0u);
            ASSERT_EQ(ref.cut_at, 0u);
            break;
        case Rewrite::replaced:
            ASSERT_NE(ref.replace_at, 0u);
            break;
        case Rewrite::in_place:
            ASSERT_EQ(ref.replace_at, 0u);
            ASSERT_NE(ref.cut_at, 0u);
            break;
    }
    EXPECT_TRUE(ref.run.combined.ends_with(s.ending)) << shown(ref.run.combined);

    const std::size_t n = ref.run.trace.calls.size();
    std::vector<std::string> found =
        mode == "crash" ? walk(n, [&](std::size_t k) { return crash_walk_point(s, k); })
                        : walk(n, [&](std::size_t k) { return failure_walk_point(s, k, mode); });
    bool held = true;
    for (std::size_t k = 1; k <= n; ++k) {
        if (found[k].empty()) continue;
        held = false;
        const TracedCall& c = ref.run.trace.calls[k - 1];
        ADD_FAILURE() << s.name << ", " << mode << " at call " << k << " ("
                      << testhost::name_of(c.call) << " " << c.target << "):" << found[k];
    }
    figures().record(s.name, mode == "crash" ? "crash points" : mode, n, held);
}

std::vector<WalkCase> all_walks() {
    std::vector<WalkCase> v;
    for (const Scenario& s : scenarios()) {
        for (const char* mode : {"io", "no_space", "access_denied", "not_found", "exists",
                                 "invalid", "no_memory", "too_many_open", "crash"})
            v.push_back({s.name, mode});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Walk, ::testing::ValuesIn(all_walks()),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                             return info.param.scenario + "_" + info.param.mode;
                         });

}  // namespace
}  // namespace kavro::testing
