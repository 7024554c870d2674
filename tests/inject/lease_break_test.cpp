// The board opens the list while the run holds its write lease: the injecting build stops
// itself at a chosen call of the replace, a second real process opens the list for reading and
// waits on the lease, and the run, continued, must see the break, leave the list exactly as it
// was and let the opener in at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the kernel lets a lease holder answer a break before it takes the lease away.
int lease_break_seconds() {
    std::ifstream in("/proc/sys/fs/lease-break-time");
    int seconds = -1;
    in >> seconds;
    return seconds;
}

Board board() {
    return make_board({{"SYSOP", 400}, {"ZED OLD", 90}, {"AMY ZED", 5}, {"BOB ABLE", 12}}, 30);
}

// The injecting build in `cwd`, answers and output streams in files in `box`, beside the
// trace.
SpawnOptions inject_run(const fs::path& box, const fs::path& cwd, const std::string& inject) {
    return inject_process({.binary = inject_binary(),
                           .directory = cwd,
                           .box = box,
                           .input = "\r\n30\r\n",
                           .inject = inject,
                           .process = "",
                           .joined = false,
                           .timeout = std::chrono::seconds(30)});
}

bool ends_within(Process& p, std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    while (p.running()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

struct BreakCase {
    const char* name;
    const char* held_at;  // the run is held just before this call, its last one before the swap
    int number;           // and must then stop with this report
    const char* word;
};

class LeaseBreak : public ::testing::TestWithParam<BreakCase> {
  protected:
    void SetUp() override {
        if (!running_as_root()) GTEST_SKIP() << "needs root, who may always take a lease";
        if (std::string why = lease_refusal(home_.path()); !why.empty()) GTEST_SKIP() << why;
        if (lease_break_seconds() < 10) {
            GTEST_SKIP() << "a lease break time under 10 s (/proc/sys/fs/lease-break-time) "
                            "cannot tell a released lease from one taken away";
        }
    }

    TempDir home_;
};

TEST_P(LeaseBreak, IsSeenAndTheListStaysOld) {
    const Board b = board();
    // Where the call falls in this run, from a run that nobody disturbs.
    std::size_t held_at = 0;
    {
        TempDir quiet, box;
        write_file(quiet / "USERLIST.BBS", b.file);
        RunResult r = run_process(inject_run(box.path(), quiet.path(), "count"));
        ASSERT_EQ(r.status, 0) << read_file(box / "err");
        const Trace trace = read_trace(box / "trace");
        const std::size_t exchange = trace.find(testhost::Call::exchange_in);
        ASSERT_NE(exchange, 0U) << "the run made no exchange";
        for (std::size_t i = exchange; i > 0; --i) {
            if (testhost::name_of(trace.calls[i - 1].call) == GetParam().held_at) {
                held_at = i;
                break;
            }
        }
        ASSERT_NE(held_at, 0U) << "no " << GetParam().held_at << " before the exchange";
    }

    TempDir box;
    write_file(home_ / "USERLIST.BBS", b.file);
    Process run(inject_run(box.path(), home_.path(), "hold:" + std::to_string(held_at)));
    ASSERT_TRUE(wait_until_stopped(run.pid())) << "the run was not held";
    ASSERT_TRUE(read_file(box / "trace").find(GetParam().held_at) != std::string::npos);

    // The board opens the list: with the lease held, the open waits.
    Process opener({.command = {"cat", "USERLIST.BBS"},
                    .directory = home_.path(),
                    .output = Stream::file(box / "seen"),
                    .timeout = std::chrono::seconds(30)});
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(opener.running()) << "the open did not wait: no lease was held";

    run.signal(SIGCONT);
    EXPECT_TRUE(ends_within(opener, 5s)) << "the run kept its lease";
    RunResult r = run.wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(box / "err"), report(GetParam().number, GetParam().word, "USERLIST.BBS"));
    EXPECT_EQ(opener.wait().status, 0);
    EXPECT_TRUE(read_file(box / "seen") == b.file) << "the board saw another list";
    EXPECT_TRUE(read_file(home_ / "USERLIST.BBS") == b.file) << "the list changed";
    EXPECT_EQ(list_dir(home_.path()), std::vector<std::string>{"USERLIST.BBS"});
}

INSTANTIATE_TEST_SUITE_P(Points, LeaseBreak,
                         ::testing::Values(
                             // The last look before the swap: the file is untouched, and busy.
                             BreakCase{"AtTheLastCheck", "lease_held", 6414, "OPEN"},
                             // Broken as the swap is made: the old list is put back.
                             BreakCase{"AtTheExchange", "exchange_in", 6430, "WRITE"}),
                         [](const ::testing::TestParamInfo<BreakCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kavro::testing
