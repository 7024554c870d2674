// The in-place rewrite caught at a write to the user file (a preloaded library stops the run
// there, or sends it a signal) and then signalled, stopped or killed: a signal or a stop from
// the terminal waits until the list is whole under both names; a kill leaves a whole recovery
// copy beside the list, which every later run judges by the list's content: an untouched list
// or a finished one lets the run go on, a torn one stops it, from any current folder and for
// any account.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_kit.h"
#include "run_kavro.h"
#include "skip_or_fail.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Some 800 kept users at a day count of 30, so the rewrite takes two writes; one in three is
// old. The file holds them in falling order of name, so the sort moves every one.
Board board(int day_limit = 30) {
    std::vector<User> users{{"SYSOP", 400}};
    for (int i = 1200; i >= 2; --i)
        users.push_back({"USER " + std::to_string(10000 + i), i % 3 == 0 ? 90 : i % 30});
    return make_board(users, day_limit);
}

// A board with its list under a second name, so it is rewritten in place; its folders open to
// other accounts for reading.
class InPlaceCaught : public Unprivileged {
  protected:
    void SetUp() override {
        Unprivileged::SetUp();
        if (IsSkipped()) return;
        if (faketime_library().empty())
            KAVRO_SKIP_OR_FAIL(tool, "libfaketime is missing: no fixed date");
        if (::access("/proc/self/fd", R_OK) != 0) GTEST_SKIP() << "no /proc to find the file by";
        if (!runner().empty()) {
            GTEST_SKIP() << "the library would be preloaded into the emulator, not the utility";
        }
        fs::permissions(home_.path(), fs::perms(0755));
        fs::create_directory(home_ / "BBS");
        write_file(list(), board_.file);
        fs::create_hard_link(list(), home_ / "BBS" / "BACKUP.BBS");
        write_file(box_ / "answers", "BBS\r\n30\r\n");
    }

    [[nodiscard]] fs::path list() const { return home_ / "BBS" / "USERLIST.BBS"; }
    [[nodiscard]] fs::path copy() const { return home_ / "BBS" / "USERLIST.RCV"; }

    // The run, stopped (or sent `signal`) just before its `at`th write to the user file.
    [[nodiscard]] RunOptions stopping_at_write(int at, int signal = 0) const {
        RunOptions o{.directory = home_.path(),
                     .input_from = Stream::file(box_ / "answers"),
                     .output_to = Stream::file(box_ / "out"),
                     .error_to = Stream::file(box_ / "err"),
                     .environment = {"KAVRO_STOP_WRITE_TO=" + fs::canonical(list()).string(),
                                     "KAVRO_STOP_WRITE_AT=" + std::to_string(at)},
                     .preload = {KAVRO_STOP_AT_WRITE}};
        if (signal != 0)
            o.environment.push_back("KAVRO_STOP_WRITE_SIGNAL=" + std::to_string(signal));
        return o;
    }

    // Killed just before its `at`th write to the list.
    void kill_at_write(int at) {
        KavroProcess run(stopping_at_write(at));
        ASSERT_TRUE(wait_until_stopped(run.process().pid())) << "the run never reached it";
        run.process().signal(SIGKILL);
        EXPECT_EQ(run.wait().signal, SIGKILL);
        ASSERT_TRUE(fs::exists(copy())) << "no recovery copy";
        EXPECT_TRUE(read_file(copy()) == new_list_)
            << "the recovery copy is not the whole new list";
        EXPECT_EQ(fs::status(copy()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }

    void expect_whole_new_list() {
        const std::string now = read_file(list());
        EXPECT_TRUE(now == new_list_) << "the list holds " << now.size() << " bytes, not the "
                                      << new_list_.size() << " of the new one";
        EXPECT_TRUE(fs::equivalent(list(), home_ / "BBS" / "BACKUP.BBS"));
        EXPECT_EQ(list_dir(home_ / "BBS"),
                  (std::vector<std::string>{"BACKUP.BBS", "USERLIST.BBS"}));
        EXPECT_EQ(list_dir(home_.path()), std::vector<std::string>{"BBS"});
    }

    TempDir home_;
    TempDir box_;
    const Board board_ = board();
    const std::string new_list_ = sorted_kept(board_);
};

struct Termination {
    int number;
    const char* name;
};

class InPlaceSignalled : public InPlaceCaught, public ::testing::WithParamInterface<Termination> {};

// The signal comes after the recovery copy is made and before the first byte of the list is
// overwritten: it waits until the list is whole and synced and the copy is gone, and then
// ends the run by itself.
TEST_P(InPlaceSignalled, AtTheFirstWriteWaitsUntilTheListIsWhole) {
    KavroProcess run(stopping_at_write(1));
    ASSERT_TRUE(wait_until_stopped(run.process().pid())) << "the run never reached the rewrite";
    run.process().signal(GetParam().number);
    run.process().signal(SIGCONT);
    RunResult r = run.wait();
    EXPECT_EQ(r.signal, GetParam().number) << "status " << r.status;
    EXPECT_EQ(read_file(box_ / "err"), "");
    expect_whole_new_list();
}

INSTANTIATE_TEST_SUITE_P(Signals, InPlaceSignalled,
                         ::testing::Values(Termination{SIGINT, "Interrupt"},
                                           Termination{SIGTERM, "Terminate"}),
                         [](const ::testing::TestParamInfo<Termination>& info) {
                             return std::string(info.param.name);
                         });

class InPlaceStopped : public InPlaceCaught {};

// Ctrl+Z at the first write: the stop waits until the list is whole and the copy gone; the run,
// continued, ends as usual.
TEST_F(InPlaceStopped, StopFromTheTerminalWaitsUntilTheListIsWhole) {
    KavroProcess run(stopping_at_write(1, SIGTSTP));
    ASSERT_TRUE(wait_until_stopped(run.process().pid())) << "the run never stopped";
    expect_whole_new_list();
    run.process().signal(SIGCONT);
    RunResult r = run.wait();
    EXPECT_EQ(r.status, 0) << read_file(box_ / "err");
    EXPECT_EQ(read_file(box_ / "err"), "");
    EXPECT_TRUE(read_file(box_ / "out").ends_with(RewriteLines));
    expect_whole_new_list();
}

class InPlaceKilled : public InPlaceCaught {
  protected:
    // A later run from a folder beside the board's, so its answer names the board another way.
    RunResult run_from_elsewhere(const std::string& days, bool as_another_account = false) {
        fs::create_directories(home_ / "ELSEWHERE");
        fs::permissions(home_ / "ELSEWHERE", fs::perms(0777));
        RunOptions o{.directory = home_ / "ELSEWHERE", .input = "..\\BBS\r\n" + days + "\r\n"};
        if (as_another_account) o = as_operator(o);
        RunResult r = run_kavro(o);
        fs::remove(home_ / "ELSEWHERE");
        return r;
    }
};

// Killed with the list torn (its first part new, the rest old): every later run refuses the
// board naming the copy in full, from another folder and as another account alike; restored as
// the manual says, the board purges as usual (at a day count of 20, so that some users go).
TEST_F(InPlaceKilled, InTheMiddleLeavesACopyThatEveryLaterRunInsistsOn) {
    const std::string old_list = read_file(list());
    kill_at_write(2);
    const std::string torn = read_file(list());
    EXPECT_TRUE(torn != old_list && torn != new_list_) << "the kill came at the wrong point";
    const std::string refusal = report(6431, "OPEN", recovery_copy_name(copy()));

    for (bool another : {false, true}) {
        if (another && !running_as_root()) continue;
        RunResult refused = run_from_elsewhere("30", another);
        EXPECT_EQ(refused.status, 1) << (another ? "as another account" : "as the owner");
        EXPECT_EQ(refused.err, refusal);
        EXPECT_EQ(refused.out, dialogue_prefix() + processing_lines("..\\BBS"));
        EXPECT_TRUE(read_file(list()) == torn);
        EXPECT_TRUE(read_file(copy()) == new_list_);
    }

    RunResult restore =
        run_process({.command = {"sh", "-c", "cp USERLIST.RCV USERLIST.BBS && rm USERLIST.RCV"},
                     .directory = home_ / "BBS"});
    ASSERT_EQ(restore.status, 0) << restore.err;
    EXPECT_TRUE(read_file(list()) == new_list_);
    RunResult again = run_kavro({.directory = home_.path(), .input = "BBS\r\n20\r\n"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_TRUE(again.out.ends_with(RewriteLines));
    EXPECT_TRUE(read_file(list()) == sorted_kept(board(20)));
    EXPECT_TRUE(fs::equivalent(list(), home_ / "BBS" / "BACKUP.BBS"));
    EXPECT_EQ(list_dir(home_ / "BBS"), (std::vector<std::string>{"BACKUP.BBS", "USERLIST.BBS"}));
}

// Killed before its first write: the list is the old one the copy's record names, so the next
// run removes the copy and purges as if nothing had happened.
TEST_F(InPlaceKilled, BeforeTheFirstWriteLeavesACopyTheNextRunRemoves) {
    kill_at_write(1);
    EXPECT_TRUE(read_file(list()) == board_.file);
    RunResult r = run_from_elsewhere("30");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with(RewriteLines));
    expect_whole_new_list();
}

// The copy put back over the list in place, and left: the list is what the copy holds, so the
// next run removes it and goes on (nothing more to delete at the same day count).
TEST_F(InPlaceKilled, CopyRestoredButLeftIsRemovedByTheNextRun) {
    kill_at_write(2);
    RunResult restore = run_process(
        {.command = {"sh", "-c", "cp USERLIST.RCV USERLIST.BBS"}, .directory = home_ / "BBS"});
    ASSERT_EQ(restore.status, 0) << restore.err;
    RunResult r = run_from_elsewhere("30");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with(NothingToDoLines));
    expect_whole_new_list();
}

// A copy with a whole record for this very list, but another account's: not the run's to
// trust or to remove. The run stops and names its owner.
TEST_F(InPlaceKilled, AnotherAccountsCopyIsNotTrustedEvenWithARecord) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to give the copy to another account";
    kill_at_write(1);
    constexpr uid_t DaemonId = 1;
    give_to(copy(), DaemonId, DaemonId);
    RunResult r = run_from_elsewhere("30");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report(6431, "OPEN", recovery_copy_name(copy())));
    EXPECT_TRUE(r.err.ends_with(", owner 1)\r\n\r\n"));
    EXPECT_TRUE(read_file(list()) == board_.file);
    EXPECT_TRUE(read_file(copy()) == new_list_);
}

}  // namespace
}  // namespace kavro::testing
