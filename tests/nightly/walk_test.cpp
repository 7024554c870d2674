// kavro-nightly over the injecting host: every call of a run fails in turn, and the process dies
// at every one in turn. A failed run leaves the list old or purged and nothing of its own but a
// file whose own call failed; a killed run leaves its dated copies whole, and the next run
// deletes nothing the dead one made. The counted run shows the order that makes the copy
// durable before the purge begins.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "inject_run.h"
#include "nightly_support.h"
#include "skip_or_fail.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;
using testhost::Call;

// The injecting build of kavro-nightly: KAVRO_NIGHTLY_INJECT_BINARY where it is set (the
// sanitizer stage points it at its own build), else this build's.
std::string nightly_inject_binary() {
    const char* set = std::getenv("KAVRO_NIGHTLY_INJECT_BINARY");
    return set != nullptr && *set != '\0' ? std::string(set)
                                          : std::string(KAVRO_NIGHTLY_INJECT_BINARY);
}

const std::string Part = "KV000466.CPY";  // the copy while it is written, for process 466
constexpr int NothingToDoStatus = 3;
// A restore's source: a dated copy of the board before a purge, laid in its backups folder.
const std::string Source = "USERLIST-19910314-030000Z-01.BBS";

struct WalkCase {
    const char* name;
    int days;
    int status;  // of the run that meets no failure
    // A restore of every user of the source the purged list lacks, instead of a purge.
    bool restore = false;
};

class NightlyWalk : public HostFaultsWith<WalkCase> {
  protected:
    void SetUp() override {
        HostFaultsWith<WalkCase>::SetUp();
        if (IsSkipped()) return;
        if (!runner().empty())
            KAVRO_SKIP_OR_FAIL(platform, "the injecting build is this machine's own");
        lay_out();
        old_ = read_file(list());
        new_ = list_after_kavro(board_, GetParam().days);
        if (GetParam().restore) {
            // The purged list, then what the shipped program's restore makes of it.
            source_ = old_;
            old_ = new_;
            lay_out();
            RunResult r = run_nightly(top_.path(), arguments());
            ASSERT_EQ(r.status, 0) << r.err;
            new_ = read_file(list());
            ASSERT_GT(new_.size(), old_.size());
            lay_out();
        }
    }

    [[nodiscard]] std::vector<std::string> arguments() const {
        if (GetParam().restore) return {"--all", "--restore", Source, board_.string()};
        return {board_.string(), std::to_string(GetParam().days)};
    }

    [[nodiscard]] fs::path list() const { return board_ / "USERLIST.BBS"; }
    [[nodiscard]] fs::path backups() const { return board_ / "kavro-backups"; }

    void lay_out() {
        for (const std::string& name : list_dir(top_.path()))
            fs::remove_all(top_ / name);
        if (source_.empty()) {
            make_sample_board(list(), 6, {"--span", "730"});
            return;
        }
        fs::create_directories(backups());
        fs::permissions(backups(), fs::perms::owner_all);
        write_file(backups() / Source, source_);
        write_file(list(), old_);
    }

    RunResult run(const std::string& inject) {
        fs::remove(box_ / "trace");  // appended to
        RunResult r = run_process(inject_process({.binary = nightly_inject_binary(),
                                                  .directory = top_.path(),
                                                  .box = box_.path(),
                                                  .input = "",
                                                  .arguments = arguments(),
                                                  .inject = inject,
                                                  .joined = false}));
        trace_ = read_trace(box_ / "trace");
        r.err = read_file(box_ / "err");
        return r;
    }

    [[nodiscard]] std::vector<std::string> copies() const {
        return fs::exists(backups()) ? list_dir(backups()) : std::vector<std::string>{};
    }

    // Whether the list was swapped out before call `k` (and back, where it is unchanged): its
    // identity is no longer the one copied.
    [[nodiscard]] bool swapped_before(std::size_t k) const {
        const std::size_t exchanged = trace_.find(Call::exchange_in);
        const std::size_t renamed = trace_.find(Call::rename_in);
        return (exchanged > 0 && exchanged < k) || (renamed > 0 && renamed < k);
    }

    // Whatever the list is, a dated copy holds the old list whole; one of an unchanged list
    // stays only where the look at the list that would have let it go failed, or the list was
    // swapped out and back.
    std::string copies_wrongly(const TracedCall* failed, std::size_t k, bool purged) const {
        std::string found;
        bool kept = false;
        for (const std::string& name : copies()) {
            if (!name.starts_with("USERLIST-")) continue;
            if (!source_.empty() && name == Source) {
                if (read_file(backups() / name) != source_) found += " the source changed";
                continue;
            }
            kept = true;
            if (read_file(backups() / name) != old_) found += " " + name + " is not the old list";
            const bool looked_away =
                failed != nullptr &&
                ((failed->call == Call::query_entry && failed->target == "USERLIST.BBS") ||
                 failed->target == name);
            if (!purged && failed != nullptr && !looked_away && !swapped_before(k)) {
                found += " a copy of an unchanged list kept";
            }
        }
        if (purged && !kept) found += " no copy of the purged list";
        return found;
    }

    // What a run that met the failure left wrongly; empty when nothing.
    std::string left_wrongly(const TracedCall& failed, std::size_t k, const RunResult& r) const {
        std::string found;
        const std::string now = read_file(list());
        const bool purged = now != old_;
        if (now != old_ && now != new_) found += " the list is neither old nor purged";
        if (r.signal != 0) found += " ended by signal " + std::to_string(r.signal);
        if (r.status == GetParam().status && now != new_) found += " its status without the purge";
        if (list_dir(top_.path()) != std::vector<std::string>{"board"}) found += " made outside";
        for (const std::string& name : list_dir(board_)) {
            if (name != "USERLIST.BBS" && name != "kavro-backups" && name != "kavro-nightly.log" &&
                name != failed.target) {
                found += " left " + name;
            }
        }
        for (const std::string& name : copies()) {
            if (!name.starts_with("USERLIST-") && name != failed.target) found += " left " + name;
        }
        found += copies_wrongly(&failed, k, purged);
        // A read that failed is never taken for the end of the list or of the source.
        const bool read = failed.call == Call::read_file || failed.call == Call::read_file_at;
        if (read && (failed.target == "USERLIST.BBS" || failed.target == Source) && r.status != 1)
            found += " a failed read ended with status " + std::to_string(r.status);
        if (fs::exists(board_ / "kavro-nightly.log")) {
            const std::string log = read_file(board_ / "kavro-nightly.log");
            if (log_lines(board_ / "kavro-nightly.log").size() > 1 ||
                (!log.empty() && !log.ends_with("\n"))) {
                found += " the log is more than one whole line";
            }
        }
        return found;
    }

    TempDir top_;
    TempDir box_;
    const fs::path board_ = top_ / "board";
    std::string old_;
    std::string new_;
    std::string source_;  // a restore's
    Trace trace_;
};

// The copy's data is synced before its rename, the rename's folder before the purge begins,
// and a folder made for the copies is synced into its parent before anything goes in it.
TEST_P(NightlyWalk, TheCopyIsDurableBeforeThePurge) {
    RunResult r = run("count");
    ASSERT_EQ(r.status, GetParam().status) << r.err;
    ASSERT_TRUE(trace_.ended);
    const std::size_t made = trace_.find(Call::make_folder_in, "kavro-backups");
    // The board folder, reached by its leaf from the folder above it.
    const std::size_t parent = trace_.find(Call::sync_folder, "board", made);
    const std::size_t created = trace_.find(Call::create_in, Part);
    const std::size_t synced = trace_.find(Call::sync_file, Part);
    const std::size_t renamed = trace_.find(Call::rename_new_in, Part, synced);
    const std::size_t named = trace_.find(Call::sync_folder, "kavro-backups", renamed);
    // The purge's scratch file, or the restore's new list.
    const std::size_t purge = GetParam().restore ? trace_.find(Call::create_in, "KV000466.NEW")
                                                 : trace_.find(Call::create_file, "ZZ000466");
    // A restore's backups folder is there already: it holds the source.
    if (GetParam().restore) {
        EXPECT_TRUE(made == 0 && created > 0) << made << " " << created;
    } else {
        EXPECT_TRUE(made > 0 && parent > made && created > parent) << made << " " << parent;
    }
    EXPECT_TRUE(synced > created && renamed > synced && named > renamed && purge > named)
        << synced << " " << renamed << " " << named << " " << purge;
    EXPECT_EQ(trace_.find(Call::write_file, Part, synced), 0u) << "written after its sync";
}

TEST_P(NightlyWalk, EveryFailedCallLeavesNothingItMade) {
    ASSERT_EQ(run("count").status, GetParam().status);
    const std::size_t calls = trace_.calls.size();
    ASSERT_GT(calls, 40u);
    std::string failures;
    for (const char* error : {"io", "access_denied"}) {
        for (std::size_t k = 1; k <= calls; ++k) {
            lay_out();
            RunResult r = run("fail:" + std::to_string(k) + ":" + error);
            if (k > trace_.calls.size() || !trace_.calls[k - 1].failed) {
                failures += "\n  call " + std::to_string(k) + " was not reached";
                continue;
            }
            const TracedCall& failed = trace_.calls[k - 1];
            if (std::string found = left_wrongly(failed, k, r); !found.empty()) {
                failures += "\n  " + std::string(error) + " at call " + std::to_string(k) + " " +
                            std::string(testhost::name_of(failed.call)) + " " + failed.target +
                            ":" + found;
            }
        }
    }
    EXPECT_EQ(failures, "") << "of " << calls << " calls";
}

// Killed at every call in turn: the list old or purged, any dated copy whole; the next run (the
// shipped program) ends as a run on that list ends and leaves every file the dead run left as
// it was.
TEST_P(NightlyWalk, AKillAtEveryCallLeavesTheNextRunItsWork) {
    ASSERT_EQ(run("count").status, GetParam().status);
    const std::size_t calls = trace_.calls.size();
    std::string failures;
    for (std::size_t k = 1; k <= calls; ++k) {
        lay_out();
        RunResult r = run("crash:" + std::to_string(k));
        std::string found;
        if (r.signal != SIGKILL) found += " not killed (status " + std::to_string(r.status) + ")";
        const std::string now = read_file(list());
        if (now != old_ && now != new_) found += " the list is neither old nor purged";
        found += copies_wrongly(nullptr, k, now != old_);
        std::map<fs::path, std::string> left;
        for (const fs::path& folder : {board_, backups()}) {
            if (!fs::exists(folder)) continue;
            for (const std::string& name : list_dir(folder)) {
                if (fs::is_regular_file(folder / name) && name != "kavro-nightly.log")
                    left[folder / name] = read_file(folder / name);
            }
        }
        left.erase(list());
        RunResult next = run_nightly(top_.path(), arguments());
        const int expected = now == old_ ? GetParam().status : NothingToDoStatus;
        if (next.status != expected) {
            found += " the next run ended with " + std::to_string(next.status) + ": " + next.err;
        }
        if (read_file(list()) != new_) found += " the next run did not purge";
        for (const auto& [path, bytes] : left) {
            if (!fs::exists(path) || read_file(path) != bytes) {
                found += " the next run took " + path.filename().string();
            }
        }
        if (!found.empty()) failures += "\n  at call " + std::to_string(k) + ":" + found;
    }
    EXPECT_EQ(failures, "") << "of " << calls << " calls";
}

class ListReplacedAfterItsCopy : public HostFaults {};

// The list renamed over between its dated copy and its purge (the run held there, as a user
// editor saving by rename would find it): the purge reads the list it copied, never the one
// renamed in, and the run refuses to put it in that one's place; its copy still holds the list
// it copied.
TEST_F(ListReplacedAfterItsCopy, IsNotPurged) {
    if (!runner().empty()) GTEST_SKIP() << "the injecting build is this machine's own";
    TempDir top, box;
    const fs::path board = top / "board";
    make_sample_board(board / "USERLIST.BBS", 30, {"--span", "730"});
    const std::string copied = read_file(board / "USERLIST.BBS");
    make_sample_board(top / "OTHER.BBS", 20, {"--span", "730", "--seed", "7"});
    const std::string other = read_file(top / "OTHER.BBS");
    auto options = [&](const std::string& inject) {
        return inject_process({.binary = nightly_inject_binary(),
                               .directory = top.path(),
                               .box = box.path(),
                               .input = "",
                               .arguments = {board.string(), "365"},
                               .inject = inject,
                               .joined = false});
    };
    RunResult quiet = run_process(options("count"));
    ASSERT_EQ(quiet.status, 0) << read_file(box / "err");
    const Trace trace = read_trace(box / "trace");
    const std::size_t named = trace.find(Call::rename_new_in, Part);
    ASSERT_GT(named, 0u) << "no dated copy named";
    // Held at the first read of the list after its copy: the purge's.
    const std::size_t purge_reads = trace.find(Call::read_file, "USERLIST.BBS", named);
    ASSERT_GT(purge_reads, named) << "no read of the list after its copy";
    EXPECT_EQ(trace.find(Call::open_in, "USERLIST.BBS", named), 0u)
        << "the list opened again after its copy";

    for (const fs::path& entry : fs::directory_iterator(board))
        fs::remove_all(entry);
    write_file(board / "USERLIST.BBS", copied);
    fs::remove(box / "trace");
    Process run(options("hold:" + std::to_string(purge_reads)));
    ASSERT_TRUE(wait_until_stopped(run.pid())) << "the run was not held";
    write_file(board / "NEW.BBS", other);
    fs::rename(board / "NEW.BBS", board / "USERLIST.BBS");
    run.signal(SIGCONT);
    RunResult r = run.wait();

    EXPECT_EQ(r.status, 1) << read_file(box / "err");
    EXPECT_TRUE(read_file(board / "USERLIST.BBS") == other) << "the list renamed in was changed";
    const std::vector<std::string> copies = list_dir(board / "kavro-backups");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(read_file(board / "kavro-backups" / copies[0]) == copied);
    const std::vector<std::string> lines = log_lines(board / "kavro-nightly.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ending=failure status=1"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("the list changed between its copy and its purge"), std::string::npos)
        << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Nightly, NightlyWalk,
                         ::testing::Values(WalkCase{"Sorted", 365, 0},
                                           WalkCase{"NothingToDo", 900, NothingToDoStatus},
                                           WalkCase{"Restored", 365, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavro::testing
