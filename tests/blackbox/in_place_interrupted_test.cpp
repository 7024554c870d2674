// The in-place rewrite caught at its first write to the user file (a preloaded library stops
// the run there) and then signalled or killed: a signal waits until the list is whole under
// both names; a kill leaves a whole recovery copy that the next run insists on.
#include <gtest/gtest.h>
#include <signal.h>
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

// A board with its list under a second name, so it is rewritten in place.
class InPlaceCaught : public HostFaults {
  protected:
    void SetUp() override {
        HostFaults::SetUp();
        if (IsSkipped()) return;
        if (faketime_library().empty()) GTEST_SKIP() << "libfaketime is missing: no fixed date";
        if (::access("/proc/self/fd", R_OK) != 0) GTEST_SKIP() << "no /proc to find the file by";
        if (!runner().empty()) {
            GTEST_SKIP() << "the library would be preloaded into the emulator, not the utility";
        }
        fs::create_directory(home_ / "BBS");
        write_file(list(), board_.file);
        fs::create_hard_link(list(), home_ / "BBS" / "BACKUP.BBS");
        write_file(box_ / "answers", "BBS\r\n30\r\n");
    }

    [[nodiscard]] fs::path list() const { return home_ / "BBS" / "USERLIST.BBS"; }

    // The run, stopped just before its `at`th write to the user file.
    [[nodiscard]] RunOptions stopping_at_write(int at) const {
        return {.directory = home_.path(),
                .input_from = Stream::file(box_ / "answers"),
                .output_to = Stream::file(box_ / "out"),
                .error_to = Stream::file(box_ / "err"),
                .environment = {"KAVRO_STOP_WRITE_TO=" + fs::canonical(list()).string(),
                                "KAVRO_STOP_WRITE_AT=" + std::to_string(at)},
                .preload = {KAVRO_STOP_AT_WRITE}};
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

class InPlaceKilled : public InPlaceCaught {};

// Killed with the list torn (its first part new, the rest old): the recovery copy is the whole
// new list; the next run refuses the board naming the copy; restored as the manual says, the
// board purges as usual (at a day count of 20, so that some users go).
TEST_F(InPlaceKilled, LeavesAWholeRecoveryCopyThatTheNextRunInsistsOn) {
    const std::string old_list = read_file(list());
    {
        KavroProcess run(stopping_at_write(2));
        ASSERT_TRUE(wait_until_stopped(run.process().pid())) << "the run never reached it";
        run.process().signal(SIGKILL);
        EXPECT_EQ(run.wait().signal, SIGKILL);
    }
    const fs::path copy = home_ / "BBS" / "USERLIST.RCV";
    ASSERT_TRUE(fs::exists(copy)) << "no recovery copy";
    EXPECT_TRUE(read_file(copy) == new_list_) << "the recovery copy is not the whole new list";
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const std::string torn = read_file(list());
    EXPECT_TRUE(torn != old_list && torn != new_list_) << "the kill came at the wrong point";

    RunResult refused = run_kavro({.directory = home_.path(), .input = "BBS\r\n30\r\n"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, report(6431, "OPEN", "USERLIST.RCV"));
    EXPECT_EQ(refused.out, dialogue_prefix() + processing_lines("BBS"));
    EXPECT_TRUE(read_file(list()) == torn);
    EXPECT_TRUE(read_file(copy) == new_list_);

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
    EXPECT_EQ(list_dir(home_.path()), std::vector<std::string>{"BBS"});
}

}  // namespace
}  // namespace kavro::testing
