// Two runs on one board through two views of its folder: the real path, and a FUSE view of it
// (bindfs), through which neither sees the other's lock and no two names can be exchanged. The
// first run, through the view, is held just before it swaps its new list in; the second runs
// to its end through the real path meanwhile. Nothing of the first run's may go, and the
// board must end with a whole list. (The second run finds the list open, bindfs holding it for
// the first, and stops as for a busy board.)
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_kit.h"
#include "inject_binary.h"
#include "inject_run.h"
#include "run_kavro.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;

// The injecting build from `cwd` on the board through the view.
SpawnOptions through_the_view(const fs::path& box, const fs::path& cwd, const std::string& inject) {
    return inject_process({.binary = inject_binary(),
                           .directory = cwd,
                           .box = box,
                           .input = "VIEW\r\n30\r\n",
                           .inject = inject,
                           .process = "",
                           .joined = false});
}

class TwoViews : public ::testing::Test {
  protected:
    void SetUp() override {
        if (windows_build()) GTEST_SKIP() << "the utility under test is the Windows build";
        if (std::string why = FuseView::refusal(); !why.empty()) GTEST_SKIP() << why;
        fs::create_directory(home_ / "REAL");
        fs::create_directory(home_ / "VIEW");
    }
    TempDir home_;
    TempDir box_;
};

TEST_F(TwoViews, ASecondRunThroughTheRealFolderTakesNothingOfTheFirst) {
    const Board b =
        make_board({{"SYSOP", 400}, {"ZED OLD", 90}, {"AMY ZED", 5}, {"BOB ABLE", 12}}, 30);
    const std::string sorted = b.kept_records[0] + b.kept_records[2] + b.kept_records[1];
    write_file(home_ / "REAL" / "USERLIST.BBS", b.file);
    FuseView view(home_ / "REAL", home_ / "VIEW");
    std::size_t held_at = 0;
    {
        TempDir quiet;
        fs::create_directory(quiet / "REAL");
        fs::create_directory(quiet / "VIEW");
        write_file(quiet / "REAL" / "USERLIST.BBS", b.file);
        FuseView quiet_view(quiet / "REAL", quiet / "VIEW");
        RunResult quiet_run = run_process(through_the_view(box_.path(), quiet.path(), "count"));
        ASSERT_EQ(quiet_run.status, 0) << read_file(box_ / "err");
        held_at = read_trace(box_ / "trace").find(testhost::Call::exchange_in);
        ASSERT_NE(held_at, 0u) << "the run made no exchange";
    }

    Process first(through_the_view(box_.path(), home_.path(), "hold:" + std::to_string(held_at)));
    ASSERT_TRUE(wait_until_stopped(first.pid())) << "the first run was not held";
    RunResult second = run_kavro({.directory = home_.path(), .input = "REAL\r\n30\r\n"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, report(6414, "OPEN", "REAL\\USERLIST.BBS"));
    first.signal(SIGCONT);
    RunResult r = first.wait();
    EXPECT_EQ(r.status, 0) << read_file(box_ / "err");
    EXPECT_EQ(read_file(box_ / "err"), "");
    EXPECT_EQ(list_dir(home_ / "REAL"), std::vector<std::string>{"USERLIST.BBS"});
    EXPECT_TRUE(read_file(home_ / "REAL" / "USERLIST.BBS") == sorted)
        << "the board holds " << read_file(home_ / "REAL" / "USERLIST.BBS").size() << " bytes";
    EXPECT_EQ(files_starting_with(home_.path(), "ZZ"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kavro::testing
