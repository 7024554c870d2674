// kavro-nightly --restore: the users a purge deleted put back after the list's last record,
// everyone who called or registered since kept; its refusals, its preview and --copies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "nightly_support.h"
#include "skip_or_fail.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t Length = 152;

std::string record_of(const std::string& file, int number) {
    return file.substr(static_cast<std::size_t>(number - 1) * Length, Length);
}

// One user's record, dated `age` days before the tests' date.
std::string user(const std::string& name, int age) {
    return make_board({{name, age}}, 1).file;
}

const std::vector<User> Users = {{"SYSOP", 900},      {"ANN ABLE", 10},       {"OLD TIMER", 500},
                                 {"Baudrunner", 400}, {"BOB BELL", 20},       {"Baudrunner", 30},
                                 {"Baudrunner", 800}, {"olga kavanore", 600}, {"OLGA KAVANORE", 5}};
constexpr int Days = 365;
// Records 3, 4, 7 and 8 are 365 days old or more: the purge deletes them.

struct Restored {
    TempDir top;
    fs::path board = top / "board";
    std::string original;  // the list before the purge
    std::string purged;    // after it
    Restored() {
        fs::create_directories(board);
        original = make_board(Users, Days).file;
        write_file(board / "USERLIST.BBS", original);
        RunResult r = run_nightly(top.path(), {board_argument(board), std::to_string(Days)});
        EXPECT_EQ(r.status, 0) << r.err;
        purged = read_file(board / "USERLIST.BBS");
    }
    RunResult restore(std::vector<std::string> arguments) {
        arguments.push_back(board_argument(board));
        return run_nightly(top.path(), arguments);
    }
    [[nodiscard]] std::string copy(int n) const {
        return nightly_copy_path(board, "USERLIST-19910315-120000Z-0" + std::to_string(n) + ".BBS");
    }
    [[nodiscard]] std::string deleted() const {
        return record_of(original, 3) + record_of(original, 4) + record_of(original, 7) +
               record_of(original, 8);
    }
};

struct RestoreCase {
    const char* name;
    std::vector<std::string> options;
    // The list as the board changed it since the purge, from what the purge left.
    std::function<std::string(const Restored&)> since;
    // The list the restore leaves, from the board's list before it.
    std::function<std::string(const Restored&, const std::string&)> after;
    int status;
    std::string ending;  // the log's fields after the stamp, copy and board aside
};

class NightlyRestore : public ::testing::TestWithParam<RestoreCase> {};

// The list the board has changed since, restored: exactly the records expected, and the log's
// line, the status and the output say so.
TEST_P(NightlyRestore, PutsBackWhatThePurgeDeleted) {
    const RestoreCase& c = GetParam();
    Restored b;
    const std::string before = c.since(b);
    write_file(b.board / "USERLIST.BBS", before);
    std::vector<std::string> arguments = c.options;
    RunResult r = b.restore(arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(b.board / "USERLIST.BBS"), c.after(b, before));
    const std::vector<std::string> log = log_lines(b.board / "kavro-nightly.log");
    ASSERT_EQ(log.size(), 2u);
    const bool put_back = c.status == 0;
    EXPECT_EQ(log[1], NightlyStamp + c.ending + " from=" + b.copy(1) +
                          " copy=" + (put_back ? b.copy(2) : "none") + " board=" + shown(b.board));
    // A restore keeps its own copy where it changed the list: it can be undone in turn.
    EXPECT_EQ(fs::exists(b.board / "kavro-backups" / "USERLIST-19910315-120000Z-02.BBS"), put_back);
    if (put_back) {
        EXPECT_EQ(read_file(b.board / "kavro-backups" / "USERLIST-19910315-120000Z-02.BBS"),
                  before);
    }
}

std::string as_it_was(const Restored&, const std::string& before) {
    return before;
}

const RestoreCase restore_cases[] = {
    {"TheDeletionsComeBackInTheCopysOrder",
     {"--restore", "latest"},
     [](const Restored& b) { return b.purged; },
     [](const Restored& b, const std::string& before) { return before + b.deleted(); },
     0,
     "ending=restored status=0 restored=4 listed=5"},
    // Users who called since keep their newer record; those registered since stay.
    {"CallsAndRegistrationsSinceStay",
     {"--restore", "latest"},
     [](const Restored& b) {
         std::string list = b.purged;
         std::size_t at = list.find("ANN ABLE");
         list.replace(at, Length, user("ANN ABLE", 0));
         return list + user("NEW CALLER", 0) + user("old timer", 0);
     },
     [](const Restored& b, const std::string& before) {
         // OLD TIMER registered again: the copy's record of that name stays out.
         return before + record_of(b.original, 4) + record_of(b.original, 7) +
                record_of(b.original, 8);
     },
     0,
     "ending=restored status=0 restored=3 listed=7"},
    // A user the board's editor deleted since (kept by the purge) does not come back; --all
    // puts back everyone of the copy the list lacks.
    {"TheEditorsDeletionStays",
     {"--restore", "latest"},
     [](const Restored& b) {
         std::string list = b.purged;
         list.erase(list.find("BOB BELL"), Length);
         return list;
     },
     [](const Restored& b, const std::string& before) { return before + b.deleted(); },
     0,
     "ending=restored status=0 restored=4 listed=4"},
    {"AllPutsBackEveryUserTheListLacks",
     {"--all", "--restore", "latest"},
     [](const Restored& b) {
         std::string list = b.purged;
         list.erase(list.find("BOB BELL"), Length);
         return list;
     },
     [](const Restored& b, const std::string& before) {
         return before + record_of(b.original, 3) + record_of(b.original, 4) +
                record_of(b.original, 5) + record_of(b.original, 7) + record_of(b.original, 8);
     },
     0,
     "ending=restored status=0 restored=5 listed=4"},
    {"AnEmptyListGetsRecordOneFirst",
     {"--restore", "latest"},
     [](const Restored&) { return std::string(); },
     [](const Restored& b, const std::string&) { return record_of(b.original, 1) + b.deleted(); },
     0,
     "ending=restored status=0 restored=5 listed=0"},
    {"NothingToRestore",
     {"--restore", "USERLIST-19910315-120000Z-01.BBS"},
     [](const Restored& b) { return b.purged + b.deleted(); },
     as_it_was,
     3,
     "ending=nothing-to-restore status=3 restored=0 listed=9"},
};

INSTANTIATE_TEST_SUITE_P(Nightly, NightlyRestore, ::testing::ValuesIn(restore_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the preview lists is what the run puts back; it changes nothing, and says so.
TEST(NightlyRestoreMore, ThePreviewListsWhoTheRunPutsBack) {
    Restored b;
    const std::string before = snapshot(b.top.path());
    RunResult preview = b.restore({"--preview", "--restore", "latest"});
    EXPECT_EQ(preview.status, 0) << preview.err;
    EXPECT_EQ(preview.err, "");
    EXPECT_EQ(snapshot(b.top.path()), before);
    const std::string head =
        "Preview of a restore of " + shown(b.board, "USERLIST.BBS") +
        " from latest; nothing of the board is changed.\n" +
        (running_as_root() && !windows_build() ? "A run now would act as account root (uid 0).\n"
                                               : "") +
        // The Windows build keeps no notes with files: its copies cannot name their board.
        (windows_build() ? "The copy " + b.copy(1) +
                               " carries no note of its board: whether it is a copy of this "
                               "one cannot be told.\n"
                         : "");
    EXPECT_EQ(preview.out, head +
                               "Users a restore now would put back (record in the copy, age, "
                               "name):\n"
                               "      3     500  OLD TIMER\n"
                               "      4     400  Baudrunner\n"
                               "      7     800  Baudrunner\n"
                               "      8     600  olga kavanore\n"
                               "The list holds 5 users, the copy 9: 4 would come back.\n"
                               "A run now would put back these 4 users after the list's 5 "
                               "records (status 0).\n");
    RunResult run = b.restore({"--restore", "latest"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Put back 4 users from " + b.copy(1) + " after the list's 5 records.\n");
    EXPECT_EQ(read_file(b.board / "USERLIST.BBS"), b.purged + b.deleted());
    RunResult again = b.restore({"--preview", "--summary", "--restore", "latest"});
    EXPECT_EQ(again.status, 3);
    EXPECT_NE(again.out.find("The list holds 9 users, the copy 9: 0 would come back.\n"
                             "A run now would change nothing: the list holds every user of the "
                             "copy the purge after it deleted already (status 3).\n"),
              std::string::npos)
        << again.out;
}

// A copy made by hand has no run in the log: only --all takes it, and its torn last piece is
// no record. A copy of another board is refused unless --other-board.
TEST(NightlyRestoreMore, HandCopiesAndOtherBoards) {
    Restored b;
    const fs::path hand = b.top / "USERLIST.BAK";
    write_file(hand, b.original + "torn");
    const std::string list = read_file(b.board / "USERLIST.BBS");
    RunResult r = b.restore({"--restore", hand.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no run in the log " + shown(b.board, "kavro-nightly.log") +
                         " made the "
                         "copy " +
                         shown(b.top.path(), "USERLIST.BAK") +
                         ", so whom the purge after it deleted is not known; --all puts back"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(b.board / "USERLIST.BBS"), list);
    RunResult preview = b.restore({"--preview", "--all", "--restore", hand.string()});
    EXPECT_NE(preview.out.find("carries no note of its board: whether it is a copy of this one "
                               "cannot be told.\n"),
              std::string::npos)
        << preview.out;
    r = b.restore({"--all", "--restore", hand.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(b.board / "USERLIST.BBS"), list + b.deleted());

    // Another board, its list emptied: the first board's dated copy is not its own.
    if (windows_build()) return;  // no notes with files there: no copy names its board
    const fs::path other = b.top / "other";
    fs::create_directories(other);
    write_file(other / "USERLIST.BBS", "");
    const std::string copy = b.copy(1);
    RunResult refused = run_nightly(b.top.path(), {"--restore", copy, board_argument(other)});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("is a copy of the board " + shown(b.board) + ", not of " +
                               shown(other) + "; --other-board restores from it all the same"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(read_file(other / "USERLIST.BBS"), "");
    RunResult taken = run_nightly(
        b.top.path(), {"--other-board", "--all", "--restore", copy, board_argument(other)});
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(read_file(other / "USERLIST.BBS"), b.original);
}

// A list with a second name is rewritten in place, its recovery copy first: the restore leaves
// it longer than it was, whole under both names, and no recovery copy behind.
TEST(NightlyRestoreMore, InPlaceTheListGrows) {
    if (windows_build()) KAVRO_SKIP_OR_FAIL(platform, "hard links of the Windows build's files");
    Restored b;
    const fs::path second = b.top / "second-name";
    fs::create_hard_link(b.board / "USERLIST.BBS", second);
    RunResult r = b.restore({"--restore", "latest"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(b.board / "USERLIST.BBS"), b.purged + b.deleted());
    EXPECT_EQ(read_file(second), b.purged + b.deleted());
    EXPECT_EQ(list_dir(b.board),
              (std::vector<std::string>{"USERLIST.BBS", "kavro-backups", "kavro-nightly.log"}));
}

// Lists and copies of many megabytes go through the rewrite in blocks: the list's own records
// in several, the copy's in long runs read straight and short ones through a window, in place
// too. Every byte lands where a record at a time would put it.
struct LargeCase {
    const char* name;
    bool emptied;   // the list holds nobody, else every other run of the copy's first records
    bool in_place;  // the list has a second name
};

class NightlyRestoreLarge : public ::testing::TestWithParam<LargeCase> {};

TEST_P(NightlyRestoreLarge, PutsBackEveryMissingRecordInOrder) {
    const LargeCase& c = GetParam();
    if (c.in_place && windows_build())
        KAVRO_SKIP_OR_FAIL(platform, "hard links of the Windows build's files");
    TempDir top;
    const fs::path board = top / "board";
    fs::create_directories(board);
    std::vector<User> users;
    for (int i = 0; i < 20000; ++i)
        users.push_back({"USER " + std::to_string(i), i % 700});
    const std::string copy = make_board(users, 365).file;
    write_file(top / "USERLIST.BAK", copy);
    std::string list;
    std::string back;
    for (int i = 0; i < 20000; ++i) {
        // Runs of 50 (shorter than a straight read) and of 100, then the rest of the copy.
        const bool listed = !c.emptied && (i < 8000    ? i % 100 < 50
                                           : i < 16000 ? i % 200 < 100
                                                       : false);
        (listed ? list : back) += record_of(copy, i + 1);
    }
    write_file(board / "USERLIST.BBS", list);
    if (c.in_place) fs::create_hard_link(board / "USERLIST.BBS", top / "second-name");
    RunResult r = run_nightly(
        top.path(), {"--all", "--restore", (top / "USERLIST.BAK").string(), board_argument(board)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string after = read_file(board / "USERLIST.BBS");
    EXPECT_EQ(after.size(), copy.size());
    EXPECT_TRUE(after == list + back);
    if (c.in_place) {
        EXPECT_TRUE(read_file(top / "second-name") == after);
    }
    EXPECT_EQ(list_dir(board),
              (std::vector<std::string>{"USERLIST.BBS", "kavro-backups", "kavro-nightly.log"}));
}

INSTANTIATE_TEST_SUITE_P(Nightly, NightlyRestoreLarge,
                         ::testing::Values(LargeCase{"AnEmptiedList", true, false},
                                           LargeCase{"AListOfManyBlocks", false, false},
                                           LargeCase{"InPlace", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root's run takes no copy another account could have written: it could hold any users.
TEST(NightlyRestoreMore, ACopyOfAnotherAccountIsRefused) {
    if (!running_as_root()) KAVRO_SKIP_OR_FAIL(facility, "not root: no second account");
    if (windows_build()) KAVRO_SKIP_OR_FAIL(platform, "no accounts by number for Windows");
    Restored b;
    const fs::path planted = b.top / "USERLIST.BAK";
    write_file(planted, b.original);
    give_to(planted, 4343, 4343);
    const std::string list = read_file(b.board / "USERLIST.BBS");
    RunResult r = b.restore({"--all", "--restore", planted.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the copy " + shown(b.top.path(), "USERLIST.BAK") + " belongs to "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(b.board / "USERLIST.BBS"), list);
}

// --copies: newest first, what the run that made each did, and which is latest; --keep never
// removes the latest.
TEST(NightlyRestoreMore, CopiesAreListedAndTheLatestIsKept) {
    Restored b;
    RunResult r = b.restore({"--keep", "1", "--restore", "latest"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(b.board / "kavro-backups" / FirstCopy));
    RunResult listed = run_nightly(b.top.path(), {"--copies", board_argument(b.board)});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "Dated copies of " + shown(b.board, "USERLIST.BBS") + " in " +
                              shown(b.board, "kavro-backups") +
                              ", newest first:\n"
                              "USERLIST-19910315-120000Z-02.BBS      5 users  restored, 4 "
                              "restored\n"
                              "USERLIST-19910315-120000Z-01.BBS      9 users  sorted, 365 days, 4 "
                              "deleted  (latest)\n");
}

}  // namespace
}  // namespace kavro::testing
