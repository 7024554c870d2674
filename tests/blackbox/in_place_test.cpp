// The in-place rewrite and its recovery copy: a user file with a second link, a board folder
// that keeps its entries, and a copy left by a rewrite that was cut short.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_kit.h"
#include "run_kavro.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;

Board small_board() {
    return make_board({{"SYSOP", 400}, {"ANN ZED", 2}, {"BOB OLD", 90}, {"CAT ABLE", 3}}, 30);
}

// Record 1 first, then the others by surname.
std::string sorted_small(const Board& b) {
    return b.kept_records[0] + b.kept_records[2] + b.kept_records[1];
}

std::string sorted_run(const Board& b, const std::string& answer) {
    return dialogue_prefix() + processing_lines(answer) + b.user_lines +
           totals_lines(b.processed, b.deleted) + sort_start_lines(3) + RewriteLines;
}

RunResult run_with_answer(const fs::path& home, const std::string& answer) {
    return run_kavro({.directory = home, .input = answer + "\r\n30\r\n"});
}

class InPlace : public HostFaults {};
// A second link needs nothing of this host, so the Windows build runs it too.
class SecondLink : public ::testing::Test {};

// Rewritten where it is, both names see the new content, and the recovery copy made on the
// way is gone.
TEST_F(SecondLink, LeavesNoRecoveryCopy) {
    TempDir home;
    fs::create_directory(home / "BBS");
    Board b = small_board();
    write_file(home / "BBS" / "USERLIST.BBS", b.file);
    fs::create_hard_link(home / "BBS" / "USERLIST.BBS", home / "BBS" / "BACKUP.BBS");
    RunResult r = run_with_answer(home.path(), "BBS");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, sorted_run(b, "BBS"));
    EXPECT_EQ(read_file(home / "BBS" / "BACKUP.BBS"), sorted_small(b));
    EXPECT_TRUE(fs::equivalent(home / "BBS" / "USERLIST.BBS", home / "BBS" / "BACKUP.BBS"));
    EXPECT_EQ(list_dir(home / "BBS"), (std::vector<std::string>{"BACKUP.BBS", "USERLIST.BBS"}));
    EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"BBS"});
}

struct LeftCopy {
    const char* name;
    const char* where;  // "board" or "current"
    const char* leaf;
};

class RecoveryCopyLeft : public ::testing::TestWithParam<LeftCopy> {};

// A copy without a record of what it stands for, beside the list: the run stops before it
// purges or writes anything, naming the copy in full with its owner; the copy stays as it
// is. One in the current folder is not the board's: the run goes on and leaves it alone.
TEST_P(RecoveryCopyLeft, BesideTheListStopsTheRunAndElsewhereIsLeftAlone) {
    TempDir home;
    fs::create_directory(home / "BBS");
    Board b = small_board();
    write_file(home / "BBS" / "USERLIST.BBS", b.file);
    const bool beside = std::string(GetParam().where) == "board";
    const fs::path copy = (beside ? home / "BBS" : home.path()) / GetParam().leaf;
    write_file(copy, sorted_small(b));
    RunResult r = run_with_answer(home.path(), "BBS");
    EXPECT_EQ(read_file(copy), sorted_small(b));
    std::vector<std::string> board = {"USERLIST.BBS"};
    std::vector<std::string> current = {"BBS"};
    (beside ? board : current).push_back(GetParam().leaf);
    std::sort(board.begin(), board.end());
    std::sort(current.begin(), current.end());
    EXPECT_EQ(list_dir(home / "BBS"), board);
    EXPECT_EQ(list_dir(home.path()), current);
    if (!beside) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, sorted_run(b, "BBS"));
        EXPECT_EQ(read_file(home / "BBS" / "USERLIST.BBS"), sorted_small(b));
        return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report(6431, "OPEN", recovery_copy_name(copy)));
    EXPECT_EQ(r.out, dialogue_prefix() + processing_lines("BBS"));
    EXPECT_EQ(read_file(home / "BBS" / "USERLIST.BBS"), b.file);
}

INSTANTIATE_TEST_SUITE_P(
    Places, RecoveryCopyLeft,
    ::testing::Values(LeftCopy{"BesideTheUserFile", "board", "USERLIST.RCV"},
                      LeftCopy{"InTheCurrentFolder", "current", "USERLIST.RCV"},
                      LeftCopy{"InOtherLetterCase", "board", "userlist.rcv"}),
    [](const ::testing::TestParamInfo<LeftCopy>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavro::testing
