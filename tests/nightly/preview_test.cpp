// kavro-nightly --preview: the run's own checks and figures, byte for byte, with nothing of the
// board or the temporary folder changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "nightly_support.h"
#include "skip_or_fail.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;

// Started by root, for a board of root's, the preview names the account the run acts as.
std::string preview_head(const fs::path& board, int days) {
    return "Preview of " + shown(board, "USERLIST.BBS") + " with " + std::to_string(days) +
           " days; nothing of the board is changed.\n" +
           (running_as_root() && !windows_build() ? "A run now would act as account root (uid 0).\n"
                                                  : "");
}

TEST(NightlyPreview, ShowsWhoWouldGoByteForByte) {
    TempDir top;
    const fs::path board = top / "board";
    fs::create_directories(board);
    Board b = make_board(
        {{"SYSOP", 400}, {"ANN ABLE", 10}, {"OLD TIMER", 500}, {"BOB BELL", 365}, {"CY COLE", 364}},
        365);
    write_file(board / "USERLIST.BBS", b.file);
    RunResult r = run_nightly(top.path(), {"--preview", board_argument(board), "365"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              preview_head(board, 365) +
                  "Users whose last call is 365 days ago or more:\n"
                  "      3     500  OLD TIMER\n"
                  "      4     365  BOB BELL\n"
                  "Processed 5 users: 2 old enough to delete, 3 to keep (record 1 included).\n"
                  "A run now would delete these 2 users and write the 3 others back sorted "
                  "(status 0).\n");
    RunResult summary =
        run_nightly(top.path(), {board_argument(board), "365", "--preview", "--summary"});
    EXPECT_EQ(summary.out,
              preview_head(board, 365) +
                  "Processed 5 users: 2 old enough to delete, 3 to keep (record 1 included).\n"
                  "A run now would delete 2 users and write the 3 others back sorted "
                  "(status 0).\n");
    EXPECT_EQ(read_file(board / "USERLIST.BBS"), b.file);
}

struct PreviewCase {
    const char* name;
    std::vector<std::string> board;  // kavro-make-board options, or "none", "folder", "fifo"
    std::vector<std::string> extra;  // further arguments
    int days;
    int status;
    std::string last_line;  // the preview's last line, on standard output or error
};

class NightlyPreviewEndings : public ::testing::TestWithParam<PreviewCase> {};

// The preview exits as a run would, says so on its last line, changes nothing of the board and
// writes nothing to the temporary folder; a real run afterwards ends the same way.
TEST_P(NightlyPreviewEndings, AreTheRunsOwn) {
    const PreviewCase& c = GetParam();
    if (c.board[0] == "fifo" && windows_build())
        KAVRO_SKIP_OR_FAIL(platform, "no FIFO for a Windows program");
    TempDir top;
    TempDir tmp;
    const fs::path board = top / "board";
    const fs::path list = board / "USERLIST.BBS";
    fs::create_directories(board);
    if (c.board[0] == "folder") fs::create_directories(list);
    if (c.board[0] == "fifo") {
        ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
    }
    if (c.board[0] != "none" && c.board[0] != "folder" && c.board[0] != "fifo") {
        make_sample_board(list, std::stoi(c.board[0]),
                          std::vector<std::string>(c.board.begin() + 1, c.board.end()));
    }
    std::vector<std::string> arguments = {"--preview"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    arguments.push_back(board_argument(board));
    arguments.push_back(std::to_string(c.days));
    write_file(board / "kavro-nightly.log", "an old line\n");
    const std::string before = snapshot(board);
    // Under Wine a temporary folder of its own would start a second server for the prefix,
    // which other runs of the suite then meet half made.
    std::vector<std::string> environment;
    if (!windows_build()) environment.push_back("TMPDIR=" + tmp.path().string());
    RunResult r = run_nightly(top.path(), arguments, {.environment = environment});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with(preview_head(board, c.days))) << r.out;
    const std::string& said = c.status == 1 || c.status == 6 ? r.err : r.out;
    EXPECT_NE(said.find(c.last_line), std::string::npos) << said;
    EXPECT_TRUE(said.ends_with(").\n")) << said;
    EXPECT_EQ(snapshot(board), before);
    if (!windows_build()) {
        EXPECT_TRUE(list_dir(tmp.path()).empty());
    }

    arguments.erase(arguments.begin());
    EXPECT_EQ(run_nightly(top.path(), arguments).status, c.status) << "the run itself";
}

const PreviewCase preview_cases[] = {
    {"Sorted", {"300", "--span", "730"}, {}, 365, 0, "others back sorted (status 0)."},
    {"NothingToDo",
     {"300", "--span", "730"},
     {},
     730,
     3,
     "A run now would change nothing: nobody is old enough (status 3)."},
    {"NotFound", {"none"}, {}, 365, 5, "A run now would find no USERLIST.BBS in "},
    {"ListIsAFolder",
     {"folder"},
     {},
     365,
     6,
     "A run now would be refused the list: run-time error F6414: OPEN(USERLIST.BBS) (status 6)."},
    {"ListIsAFifo",
     {"fifo"},
     {},
     365,
     6,
     "A run now would be refused the list: run-time error F6414: OPEN(USERLIST.BBS) (status 6)."},
    {"OverTheGuard",
     {"300", "--span", "730"},
     {"--max-delete", "1"},
     365,
     7,
     "more than --max-delete 1 allows (status 7)."},
};

INSTANTIATE_TEST_SUITE_P(Nightly, NightlyPreviewEndings, ::testing::ValuesIn(preview_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A recovery copy beside the list ------------------------------------------------------

enum class Copy : std::uint8_t { stale, finished, torn, no_record, another_account };

struct RecoveryCase {
    const char* name;
    Copy copy;
};

class NightlyPreviewRecovery : public ::testing::TestWithParam<RecoveryCase> {};

// The copy an in-place rewrite that was cut short leaves, judged as the run judges it: one the
// run would remove (the list as it was before that rewrite, or as it left it) is named, and the
// preview goes on to the ending the run then reaches; one the run would stop at (a torn list,
// no record, another account's) stops the preview with the run's own report and status. The
// preview changes nothing; the real run after it ends the same way.
TEST_P(NightlyPreviewRecovery, IsJudgedAsTheRunJudgesIt) {
    const RecoveryCase& c = GetParam();
    const bool trusted = c.copy == Copy::stale || c.copy == Copy::finished;
    if (windows_build() && c.copy != Copy::no_record) {
        KAVRO_SKIP_OR_FAIL(platform,
                           "the Windows build keeps no record with a copy, nor owners as numbers");
    }
    if (c.copy == Copy::another_account && !running_as_root()) {
        KAVRO_SKIP_OR_FAIL(facility, "needs root to give the copy to another account");
    }
    TempDir top;
    const fs::path board = top / "board";
    const fs::path list = board / "USERLIST.BBS";
    const fs::path copy = board / "USERLIST.RCV";
    make_sample_board(list, 300, {"--span", "730"});
    const std::string old_list = read_file(list);
    const std::string new_list = list_after_kavro(board, 365);
    std::string why;
    switch (c.copy) {
        case Copy::stale:
        case Copy::another_account:
            why = leave_recovery_copy(copy, list, new_list, old_list, new_list);
            if (c.copy == Copy::another_account) give_to(copy, 1, 1);
            break;
        case Copy::finished:
            write_file(list, new_list);
            why = leave_recovery_copy(copy, list, new_list, old_list, new_list);
            break;
        case Copy::torn:
            write_file(list, new_list.substr(0, 2 * 152) + old_list.substr(2 * 152));
            why = leave_recovery_copy(copy, list, new_list, old_list, new_list);
            break;
        case Copy::no_record:
            write_file(copy, new_list);
            fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace);
            break;
    }
    if (!why.empty()) KAVRO_SKIP_OR_FAIL(facility, why);
    const std::string list_before = read_file(list);
    const std::string before = snapshot(board);

    RunResult preview = run_nightly(top.path(), {"--preview", board_argument(board), "365"});
    EXPECT_EQ(snapshot(board), before) << "the preview changed the board";
    const std::string report = "run-time error F6431: OPEN(" + recovery_copy_name(copy) + ")";
    RunResult run = run_nightly(top.path(), {board_argument(board), "365"});
    EXPECT_EQ(preview.status, run.status) << preview.out << preview.err << run.err;

    if (trusted) {
        const std::string because = c.copy == Copy::stale
                                        ? ": the list is as it was before the rewrite that left it."
                                        : ": the list holds it already.";
        EXPECT_NE(preview.out.find(preview_head(board, 365) +
                                   "A run now would first remove the recovery copy " +
                                   shown(board, "USERLIST.RCV") + because + "\n"),
                  std::string::npos)
            << preview.out;
        EXPECT_EQ(run.status, c.copy == Copy::stale ? 0 : 3) << run.err;
        EXPECT_FALSE(fs::exists(copy)) << "the run left the copy";
        EXPECT_EQ(read_file(list), new_list);
        return;
    }
    EXPECT_EQ(preview.status, 1);
    EXPECT_TRUE(preview.err.ends_with("A run now would fail: " + report + " (status 1).\n"))
        << preview.err;
    std::vector<std::string> lines = log_lines(board / "kavro-nightly.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" ending=failure status=1 "), std::string::npos) << lines[0];
    // In the log's quotes a backslash (of a Windows name) is doubled.
    const std::string logged = std::regex_replace(report, std::regex(R"(\\)"), R"(\\)");
    EXPECT_NE(lines[0].find(" report=\"" + logged + "\" "), std::string::npos) << lines[0];
    EXPECT_EQ(read_file(list), list_before);
    EXPECT_EQ(read_file(copy), new_list);
}

INSTANTIATE_TEST_SUITE_P(Nightly, NightlyPreviewRecovery,
                         ::testing::Values(RecoveryCase{"StaleCopy", Copy::stale},
                                           RecoveryCase{"FinishedCopy", Copy::finished},
                                           RecoveryCase{"TornList", Copy::torn},
                                           RecoveryCase{"CopyWithNoRecord", Copy::no_record},
                                           RecoveryCase{"AnotherAccountsCopy",
                                                        Copy::another_account}),
                         [](const auto& info) { return std::string(info.param.name); });

// The not-found line names the board; a folder line ends with it.
TEST(NightlyPreview, NotFoundNamesTheBoard) {
    TempDir top;
    RunResult r = run_nightly(top.path(), {"--preview", board_argument(top.path()), "365"});
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(r.out.ends_with("A run now would find no USERLIST.BBS in " + shown(top.path()) +
                                " (status 5).\n"))
        << r.out;
    EXPECT_TRUE(list_dir(top.path()).empty());
}

int largest_fitting(const std::string& out) {
    std::smatch m;
    if (!std::regex_search(
            out, m, std::regex("The largest day count that keeps at most 1000 is ([0-9]+)\\.\n"))) {
        return -1;
    }
    return std::stoi(m[1]);
}

// For too many it tells how many would stay and the largest day count that fits: a run at that
// count sorts, one at a day more keeps too many.
TEST(NightlyPreview, TheFittingDayCountAgainstRealRuns) {
    TempDir top;
    const fs::path board = top / "board";
    make_sample_board(board / "USERLIST.BBS", 3000, {"--span", "730"});
    RunResult r = run_nightly(top.path(), {"--preview", "--summary", board_argument(board), "365"});
    ASSERT_EQ(r.status, 4) << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("A run now would change nothing: [0-9]+ users would stay, "
                          "more than 1000 \\(status 4\\)\\.\n")))
        << r.out;
    const int fit = largest_fitting(r.out);
    ASSERT_GT(fit, 0) << r.out;
    for (int days : {fit, fit + 1}) {
        TempDir copy;
        fs::create_directories(copy / "board");
        fs::copy_file(board / "USERLIST.BBS", copy / "board/USERLIST.BBS");
        RunResult run = run_nightly(
            copy.path(), {"--summary", board_argument(copy / "board"), std::to_string(days)});
        EXPECT_EQ(run.status, days == fit ? 0 : 4) << days << run.out;
        if (days == fit) {
            EXPECT_LE(read_file(copy / "board/USERLIST.BBS").size(), 1000u * 152);
        }
    }
}

TEST(NightlyPreview, NoDayCountFitsWhenTooManyCalledToday) {
    TempDir top;
    const fs::path board = top / "board";
    fs::create_directories(board);
    std::vector<User> users(1002, User{"TODAY CALLER", 0});
    users.push_back({"OLD CALLER", 900});
    write_file(board / "USERLIST.BBS", make_board(users, 30).file);
    RunResult r = run_nightly(top.path(), {"--preview", "--summary", board_argument(board), "30"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(
        r.out,
        preview_head(board, 30) +
            "Processed 1003 users: 1 old enough to delete, 1002 to keep (record 1 included).\n"
            "A run now would change nothing: 1002 users would stay, more than 1000 (status 4).\n"
            "No day count keeps at most 1000: 1000 or more users besides record 1 last "
            "called today or on a later date.\n");
}

// A million users with --summary: the totals alone, nothing written anywhere (no copy of the
// list in the temporary folder).
TEST(NightlyPreview, AMillionUsersWithTheSummary) {
    if (windows_build()) {
        KAVRO_SKIP_OR_FAIL(
            platform,
            "the same code reads the board natively; under Wine a million users take "
            "ten seconds, and Wine keeps its own files in the temporary folder");
    }
    TempDir top;
    TempDir tmp;
    const fs::path board = top / "board";
    make_sample_board(board / "USERLIST.BBS", 1000000, {"--span", "730"});
    const std::string before = snapshot(board);
    RunResult r =
        run_nightly(top.path(), {"--preview", "--summary", board_argument(board), "365"},
                    {.environment = {"TMPDIR=" + tmp.path().string()}, .timeout_seconds = 120});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(std::regex_match(
        r.out,
        std::regex(std::regex_replace(preview_head(board, 365), std::regex("[.()/\\\\]"), "\\$&") +
                   "Processed 1000000 users: [0-9]+ old enough to delete, [0-9]+ to keep \\(record "
                   "1 included\\)\\.\n"
                   "A run now would change nothing: [0-9]+ users would stay, more than 1000 "
                   "\\(status 4\\)\\.\n"
                   "(The largest day count that keeps at most 1000 is [0-9]+|No day count keeps at "
                   "most 1000: .*)\\.\n")))
        << r.out;
    EXPECT_TRUE(list_dir(tmp.path()).empty());
    EXPECT_EQ(snapshot(board), before);
}

#ifdef __linux__
// A board watching its list hears nothing of a preview of a run that would sort: no write, no
// close after writing, no change of attributes; nor is anything made, removed or renamed in the
// board folder.
TEST(NightlyPreview, AWatchOnTheListHearsNothing) {
    if (windows_build()) GTEST_SKIP() << "inotify watches this host's files, not Wine's handles";
    TempDir top;
    const fs::path board = top / "board";
    make_sample_board(board / "USERLIST.BBS", 300, {"--span", "730"});
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (board / "USERLIST.BBS").c_str(),
                                  IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB),
              0);
    ASSERT_GE(::inotify_add_watch(watch, board.c_str(),
                                  IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB),
              0);
    RunResult r = run_nightly(top.path(), {"--preview", board_argument(board), "365"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("others back sorted (status 0)."), std::string::npos) << r.out;
    const auto heard = [watch] {
        alignas(inotify_event) char events[4096];
        std::string said;
        for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                said += "mask " + std::to_string(e->mask) +
                        (e->len > 0 ? " on " + std::string(e->name) : "") + "\n";
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return said;
    };
    EXPECT_EQ(heard(), "");
    // The watch hears a run: what the preview did not do is no deaf watch's silence.
    EXPECT_EQ(run_nightly(top.path(), {board_argument(board), "365"}).status, 0);
    EXPECT_NE(heard(), "");
    ::close(watch);
}
#endif

using NightlyPreviewFaults = HostFaults;

// A run that holds the board: the preview says a run now would find it busy.
TEST_F(NightlyPreviewFaults, ARunHoldingTheBoardIsBusy) {
    TempDir top;
    const fs::path board = top / "board";
    make_sample_board(board / "USERLIST.BBS", 8000, {"--span", "730"});
    KavroProcess holder({.directory = board, .input = "\r\n30\r\n"});
    // Its answers go in as it prints its first users; then its output fills the pipe.
    ASSERT_TRUE(holder.process().read_until(" Saved.", std::chrono::seconds(20)));
    ASSERT_TRUE(appears(board, "ZZ"));
    RunResult r = run_nightly(top.path(), {"--preview", board.string(), "365"});
    EXPECT_EQ(r.status, 6);
    EXPECT_TRUE(
        r.err.ends_with("A run now would find the board busy: run-time error F6414: "
                        "OPEN(USERLIST.BBS) (status 6).\n"))
        << r.err;
    EXPECT_EQ(holder.wait().status, 0);
}

// Another program keeps the list open (no lock, as the board's own software might): a run would
// get no lease before its rewrite and find the board busy, and so the preview says, with the
// same report and status; the list stays as it was.
TEST_F(NightlyPreviewFaults, AProgramKeepingTheListOpenIsBusyForBoth) {
    TempDir top;
    const fs::path board = top / "board";
    make_sample_board(board / "USERLIST.BBS", 300, {"--span", "730"});
    if (std::string why = lease_refusal(board); !why.empty()) KAVRO_SKIP_OR_FAIL(facility, why);
    const std::string before = read_file(board / "USERLIST.BBS");
    Process holder({.command = {"sh", "-c", "exec 3<USERLIST.BBS; echo held; exec sleep 60"},
                    .directory = board});
    ASSERT_TRUE(holder.read_until("held", std::chrono::seconds(10)));
    const std::string report = "run-time error F6414: OPEN(USERLIST.BBS)";
    RunResult preview = run_nightly(top.path(), {"--preview", board.string(), "365"});
    EXPECT_EQ(preview.status, 6);
    EXPECT_TRUE(
        preview.err.ends_with("A run now would find the board busy: " + report + " (status 6).\n"))
        << preview.err;
    RunResult run = run_nightly(top.path(), {board.string(), "365"});
    EXPECT_EQ(run.status, 6);
    EXPECT_NE(run.err.find(": busy (status 6): " + report), std::string::npos) << run.err;
    holder.stop();
    EXPECT_EQ(read_file(board / "USERLIST.BBS"), before);
    EXPECT_FALSE(fs::exists(board / "kavro-backups"));
}

// While the preview reads (its output not yet read, so it waits in its pass), a run that starts
// finds the board busy, and the list stays as it was.
TEST_F(NightlyPreviewFaults, ARunStartingDuringThePreviewIsBusy) {
    TempDir top;
    const fs::path board = top / "board";
    make_sample_board(board / "USERLIST.BBS", 20000, {"--span", "730"});
    const std::string before = read_file(board / "USERLIST.BBS");
    RunOptions o{.directory = top.path(),
                 .binary = nightly_binary(),
                 .arguments = {"--preview", board.string(), "30"},
                 .date = NightlyDate};
    o.input_from = Stream::null();
    KavroProcess preview(o);
    ASSERT_TRUE(preview.process().read_until("Users whose last call is", std::chrono::seconds(20)));
    RunResult run = run_kavro({.directory = board, .input = "\r\n30\r\n"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "\r\nrun-time error F6414: OPEN(USERLIST.BBS)\r\n\r\n");
    EXPECT_EQ(preview.wait().status, 0);
    EXPECT_EQ(read_file(board / "USERLIST.BBS"), before);
}

}  // namespace
}  // namespace kavro::testing
