// kavro-nightly's runs: arguments, every ending with its status and log line, the dated
// copies and their retention, the guard, and real faults (a full disk, a signal, a second run,
// a list it may not read).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "case_names.h"
#include "nightly_support.h"
#include "skip_or_fail.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;

struct Board300 {
    TempDir top;
    fs::path board = top / "board";
    Board300() { make_sample_board(board / "USERLIST.BBS", 300, {"--span", "730"}); }
};

std::string line_of(const std::string& fields) {
    return NightlyStamp + fields;
}

// Text to match as it is inside a regular expression.
std::string literally(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// --- Arguments --------------------------------------------------------------------------

struct WrongArguments {
    std::vector<std::string> arguments;  // BOARD stands for the board's folder
    std::string message;
};

class NightlyArguments : public ::testing::TestWithParam<WrongArguments> {};

// Nothing reaches the purge but a plain positive decimal day count: the forms kavro itself
// would read as 0 or less (and so empty the list) are refused, as are wrong options; each says
// what was wrong, and nothing is read or written.
TEST_P(NightlyArguments, AreRefusedWithStatus2AndWhy) {
    Board300 b;
    const std::string before = snapshot(b.top.path());
    std::vector<std::string> arguments;
    for (const std::string& a : GetParam().arguments)
        arguments.push_back(a.starts_with("BOARD") ? board_argument(b.board) + a.substr(5) : a);
    RunResult r = run_nightly(b.top.path(), arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("kavro-nightly: ")) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Try 'kavro-nightly --help'."), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(snapshot(b.top.path()), before);
}

const WrongArguments wrong_arguments[] = {
    {{"BOARD", "0"}, "DAYS must be from 1 to 2147483647, not \"0\""},
    {{"BOARD", "000"}, "DAYS must be from 1 to 2147483647, not \"000\""},
    {{"BOARD", "2147483648"}, "DAYS must be from 1 to 2147483647, not \"2147483648\""},
    {{"BOARD", "99999999999999999999"}, "DAYS must be from 1 to 2147483647"},
    {{"BOARD", "-1"}, "DAYS must be a positive whole number in decimal, not \"-1\""},
    {{"BOARD", "+5"}, "DAYS must be a positive whole number in decimal, not \"+5\""},
    {{"BOARD", "1,000"}, "DAYS must be a positive whole number in decimal, not \"1,000\""},
    {{"BOARD", "3*96"}, "DAYS must be a positive whole number in decimal"},
    {{"BOARD", "16#60"}, "DAYS must be a positive whole number in decimal"},
    {{"BOARD", "1.5"}, "DAYS must be a positive whole number in decimal"},
    {{"BOARD", " 5"}, "DAYS must be a positive whole number in decimal"},
    {{"BOARD", ""}, "DAYS must be a positive whole number in decimal, not \"\""},
    {{"BOARD", "-"}, "DAYS must be a positive whole number in decimal, not \"-\""},
    {{}, "wants a board folder and a number of days"},
    {{"BOARD"}, "wants a board folder and a number of days; only"},
    {{"BOARD", "365", "extra"}, "wants a board folder and a number of days, not 3 words"},
    {{"--keep", "0", "BOARD", "365"},
     "--keep wants a number of copies from 1 to 999999, not \"0\""},
    {{"--keep=x", "BOARD", "365"}, "--keep wants a number of copies from 1 to 999999, not \"x\""},
    {{"BOARD", "365", "--keep"}, "--keep wants a value"},
    {{"--max-delete", "101%", "BOARD", "365"}, "--max-delete wants a number of users, or a whole"},
    {{"--max-delete=5.5%", "BOARD", "365"}, "--max-delete wants a number of users"},
    {{"--max-delete=-1", "BOARD", "365"}, "--max-delete wants a number of users"},
    {{"--preview=yes", "BOARD", "365"}, "--preview takes no value, but was given \"yes\""},
    {{"--frobnicate", "BOARD", "365"}, "unknown option --frobnicate"},
    {{"BOARD", "365", "-x"}, "unknown option -x"},
    {{"--kavro", "/usr/bin/kavro", "BOARD", "365"}, "--kavro is gone"},
    {{"BOARD/USERLIST.BBS", "365"}, "is the user list itself; give the folder that holds it"},
    // (Found as the list itself where names ignore case.)
    {{"BOARD/userlist.bbs", "365"}, "the user list itself; give the folder that holds it"},
};

std::string wrong_name(const ::testing::TestParamInfo<WrongArguments>& info) {
    std::string words;
    for (const std::string& a : info.param.arguments)
        words += (words.empty() ? "" : " ") + a;
    return name_for_text(words);
}

INSTANTIATE_TEST_SUITE_P(Nightly, NightlyArguments, ::testing::ValuesIn(wrong_arguments),
                         wrong_name);

TEST(NightlyArgumentsMore, TheListGivenForItsFolderIsCaughtWhateverItsCase) {
    TempDir top;
    write_file(top / "userlist.bbs", std::string(152, 'x'));
    RunResult r = run_nightly(top.path(), {board_argument(top / "userlist.bbs"), "365"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is the user list itself"), std::string::npos) << r.err;
    write_file(top / "notes.txt", "x");
    r = run_nightly(top.path(), {board_argument(top / "notes.txt"), "365"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is a file, not a folder"), std::string::npos) << r.err;
}

TEST(NightlyArgumentsMore, HelpAndVersion) {
    TempDir top;
    std::vector<std::vector<std::string>> helps = {{"--help"}, {"-h"}, {"BOARD", "x", "--help"}};
    if (windows_build()) helps.push_back({"/?"});
    for (const std::vector<std::string>& help : helps) {
        RunResult r = run_nightly(top.path(), help);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.starts_with("usage: kavro-nightly [options] BOARD DAYS\n")) << r.out;
        EXPECT_NE(r.out.find("--max-delete P%"), std::string::npos);
    }
    RunResult v = run_nightly(top.path(), {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_TRUE(std::regex_match(v.out, std::regex("kavro-nightly \\(KAVRO\\) [0-9.]+\n")))
        << v.out;
    EXPECT_TRUE(list_dir(top.path()).empty());
}

// Options go anywhere and take their value either way; leading zeros are only zeros.
TEST(NightlyArgumentsMore, OptionsInEveryPosition) {
    const std::vector<std::vector<std::string>> forms = {
        {"--log=LOG", "BOARD", "0365"},   {"--log", "LOG", "BOARD", "365"},
        {"BOARD", "--log", "LOG", "365"}, {"BOARD", "365", "--log=LOG"},
        {"BOARD", "365", "--log", "LOG"}, {"--", "BOARD", "365"},
    };
    for (const std::vector<std::string>& form : forms) {
        Board300 b;
        const fs::path log = b.top / "own.log";
        std::vector<std::string> arguments;
        bool given_log = false;
        for (const std::string& a : form) {
            if (a == "BOARD")
                arguments.push_back(board_argument(b.board));
            else if (a == "LOG")
                arguments.push_back(board_argument(log)), given_log = true;
            else if (a == "--log=LOG")
                arguments.push_back("--log=" + board_argument(log)), given_log = true;
            else
                arguments.push_back(a);
        }
        RunResult r = run_nightly(b.top.path(), arguments);
        EXPECT_EQ(r.status, 0) << r.err;
        const fs::path written = given_log ? log : b.board / "kavro-nightly.log";
        std::vector<std::string> lines = log_lines(written);
        ASSERT_EQ(lines.size(), 1u) << form[0];
        EXPECT_NE(lines[0].find(" days=365 ending=sorted status=0 "), std::string::npos)
            << lines[0];
        EXPECT_EQ(fs::exists(b.board / "kavro-nightly.log"), !given_log);
    }
}

// --- Endings ----------------------------------------------------------------------------

struct EndingCase {
    const char* name;
    int days;
    int status;
    const char* ending;
    std::vector<std::string>
        board;  // kavro-make-board options, or "none", "missing", "folder", "fifo"
};

class NightlyEndings : public ::testing::TestWithParam<EndingCase> {};

// Each ending has its status, its log line (full numbers, key=value) and, for those that need
// attention, a line on standard error; the list is what kavro itself makes of it.
TEST_P(NightlyEndings, HaveTheirStatusLogLineAndList) {
    const EndingCase& c = GetParam();
    if (c.board[0] == "fifo" && windows_build())
        KAVRO_SKIP_OR_FAIL(platform, "no FIFO for a Windows program");
    TempDir top;
    const fs::path board = top / "board";
    const fs::path list = board / "USERLIST.BBS";
    if (c.board[0] == "none" || c.board[0] == "folder" || c.board[0] == "fifo") {
        fs::create_directories(board);
        if (c.board[0] == "folder") fs::create_directories(list);
        if (c.board[0] == "fifo") {
            ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
        }
        write_file(board / "kavro-nightly.log", "");  // a board that had its list once
    } else if (c.board[0] != "missing") {
        make_sample_board(list, std::stoi(c.board[0]),
                          std::vector<std::string>(c.board.begin() + 1, c.board.end()));
    }
    const bool has_list = fs::is_regular_file(list);
    const std::string before = has_list ? read_file(list) : "";
    const std::string expected = has_list ? list_after_kavro(board, c.days) : "";

    RunResult r = run_nightly(top.path(), {board_argument(board), std::to_string(c.days)});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (has_list) {
        EXPECT_EQ(read_file(list), expected);
    }
    if (std::string(c.ending) == "sorted") {
        EXPECT_NE(read_file(list), before);
    }
    const bool quiet = c.status == 0 || c.status == 3;
    if (quiet) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(
            r.err.find(std::string(": ") + c.ending + " (status " + std::to_string(c.status) + ")"),
            std::string::npos)
            << r.err;
    }
    if (c.board[0] == "missing") {
        EXPECT_FALSE(fs::exists(board)) << "a missing folder was made";
        EXPECT_EQ(list_dir(top.path()), std::vector<std::string>{});
        return;
    }
    std::vector<std::string> lines = log_lines(board / "kavro-nightly.log");
    ASSERT_EQ(lines.size(), 1u);
    const std::string board_shown = shown(board);
    std::string fields = "days=" + std::to_string(c.days) + " ending=" + c.ending +
                         " status=" + std::to_string(c.status);
    if (has_list) {
        const int processed = static_cast<int>(before.size() / 152);
        const int kept =
            std::string(c.ending) == "sorted" ? static_cast<int>(expected.size() / 152) : -1;
        std::smatch m;
        std::regex totals(" processed=([0-9]+) deleted=([0-9]+) kept=([0-9]+) ");
        ASSERT_TRUE(std::regex_search(lines[0], m, totals)) << lines[0];
        EXPECT_EQ(std::stoi(m[1]), processed);
        EXPECT_EQ(std::stoi(m[2]) + std::stoi(m[3]), processed);
        if (kept >= 0) {
            EXPECT_EQ(std::stoi(m[3]), kept);
        }
        fields += m[0].str();
        fields.pop_back();
    }
    if (std::string(c.ending) == "sorted") {
        fields += " copy=" + nightly_copy_path(board, FirstCopy);
    } else {
        fields += " copy=none";
    }
    if (c.status == 6) fields += " report=\"run-time error F6414: OPEN(USERLIST.BBS)\"";
    fields += " board=" + board_shown;
    EXPECT_EQ(lines[0], line_of(fields));
    // A copy is kept only of a list that changed.
    const std::vector<std::string> copies = fs::exists(board / "kavro-backups")
                                                ? list_dir(board / "kavro-backups")
                                                : std::vector<std::string>{};
    EXPECT_EQ(copies.size(), std::string(c.ending) == "sorted" ? 1u : 0u);
}

const EndingCase ending_cases[] = {
    {"Sorted", 365, 0, "sorted", {"300", "--span", "730"}},
    {"NothingToDo", 730, 3, "nothing-to-do", {"300", "--span", "730"}},
    {"TooMany", 30, 4, "too-many", {"1200", "--many-kept"}},
    {"TooManyPast10000", 30, 4, "too-many", {"12000", "--many-kept"}},
    {"NotFound", 365, 5, "not-found", {"none"}},
    {"NoFolder", 365, 5, "not-found", {"missing"}},
    {"ListIsAFolder", 365, 6, "denied", {"folder"}},
    {"ListIsAFifo", 365, 6, "denied", {"fifo"}},
};

INSTANTIATE_TEST_SUITE_P(Nightly, NightlyEndings, ::testing::ValuesIn(ending_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder without a list (a mistyped board) gets no log; nothing at all is made there.
TEST(NightlyFolders, AFolderWithoutAListGetsNoLog) {
    TempDir top;
    RunResult r = run_nightly(top.path(), {board_argument(top.path()), "365"});
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.err.find("not-found (status 5): no USERLIST.BBS in "), std::string::npos) << r.err;
    EXPECT_EQ(list_dir(top.path()), std::vector<std::string>{});
}

// --- Copies -----------------------------------------------------------------------------

// The copy is the list as it was, its owner's alone in a folder only its owner may enter; the
// newest --keep copies stay, and nothing but copies is ever deleted there.
TEST(NightlyCopies, KeepTheNewestAndNothingElse) {
    Board300 b;
    const std::string before = read_file(b.board / "USERLIST.BBS");
    const fs::path backups = b.board / "kavro-backups";
    fs::create_directories(backups);
    fs::permissions(backups, fs::perms::owner_all, fs::perm_options::replace);
    for (const char* old : {"19910101-120000Z-01", "19910201-120000Z-01", "19910301-120000Z-01",
                            "19910310-120000Z-01", "19910314-235959Z-02"}) {
        write_file(backups / ("USERLIST-" + std::string(old) + ".BBS"), old);
    }
    write_file(backups / "notes.txt", "mine");
    write_file(backups / "USERLIST-saved.BBS", "mine");
    write_file(backups / "USERLIST-19900101-120000.BBS", "an older form");
    RunResult r = run_nightly(b.top.path(), {"--keep", "3", board_argument(b.board), "365"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        list_dir(backups),
        (std::vector<std::string>{
            "USERLIST-19900101-120000.BBS", "USERLIST-19910310-120000Z-01.BBS",
            "USERLIST-19910314-235959Z-02.BBS", FirstCopy, "USERLIST-saved.BBS", "notes.txt"}));
    EXPECT_EQ(read_file(backups / FirstCopy), before);
    if (windows_build()) return;  // Wine keeps no Windows access list in the bits
    struct stat st {};
    ASSERT_EQ(::stat((backups / FirstCopy).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Beyond --keep only the plain copies of the account the run acts as go: a link named like a
// copy, a copy with a second name and another account's copy stay, and what they lead to.
TEST(NightlyCopies, BeyondKeepOnlyItsOwnPlainCopiesGo) {
    if (windows_build()) KAVRO_SKIP_OR_FAIL(platform, "links and owners are made the POSIX way");
    Board300 b;
    const fs::path backups = b.board / "kavro-backups";
    fs::create_directories(backups);
    fs::permissions(backups, fs::perms::owner_all, fs::perm_options::replace);
    const std::string own = "USERLIST-19910101-120000Z-01.BBS";
    const std::string link = "USERLIST-19910102-120000Z-01.BBS";
    const std::string linked = "USERLIST-19910103-120000Z-01.BBS";
    const std::string foreign = "USERLIST-19910104-120000Z-01.BBS";
    write_file(backups / own, "own");
    write_file(b.top / "elsewhere", "not a copy");
    fs::create_symlink(b.top / "elsewhere", backups / link);
    write_file(backups / linked, "kept by a second name");
    fs::create_hard_link(backups / linked, b.top / "second-name");
    std::vector<std::string> stay = {link, linked, FirstCopy};
    if (running_as_root()) {
        write_file(backups / foreign, "another account's");
        give_to(backups / foreign, 1, 1);
        stay.insert(stay.begin() + 2, foreign);
    }
    RunResult r = run_nightly(b.top.path(), {"--keep", "1", board_argument(b.board), "365"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(list_dir(backups), stay);
    EXPECT_EQ(read_file(b.top / "elsewhere"), "not a copy");
    EXPECT_EQ(read_file(b.top / "second-name"), "kept by a second name");
}

TEST(NightlyCopies, AFolderMadeIsTheOwnersAndAnUnchangedListKeepsNone) {
    Board300 b;
    ASSERT_EQ(run_nightly(b.top.path(), {board_argument(b.board), "365"}).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((b.board / "kavro-backups").c_str(), &st), 0);
    if (!windows_build()) {
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_EQ(run_nightly(b.top.path(), {board_argument(b.board), "365"}).status, 3);
    EXPECT_EQ(list_dir(b.board / "kavro-backups").size(), 1u);
    EXPECT_EQ(list_dir(b.board),
              (std::vector<std::string>{"USERLIST.BBS", "kavro-backups", "kavro-nightly.log"}));
}

// Runs within one second count up with a fixed width, so the names sort by age and --keep 1
// keeps the newest; the log names the copy that is there.
TEST(NightlyCopies, WithinOneSecondTheNewestIsKept) {
    Board300 b;
    for (const char* days : {"700", "600", "500"}) {
        RunResult r = run_nightly(b.top.path(), {"--keep=1", board_argument(b.board), days});
        ASSERT_EQ(r.status, 0) << days << r.err;
    }
    EXPECT_EQ(list_dir(b.board / "kavro-backups"),
              std::vector<std::string>{"USERLIST-19910315-120000Z-03.BBS"});
    std::vector<std::string> lines = log_lines(b.board / "kavro-nightly.log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find(
                  " copy=" + nightly_copy_path(b.board, "USERLIST-19910315-120000Z-03.BBS") + " "),
              std::string::npos)
        << lines[2];
}

// Copies are named in universal time: a run after a change of the clock's zone still makes the
// newest name, and --keep 1 keeps it.
TEST(NightlyCopies, NamesSortByAgeAcrossAZoneChange) {
    if (windows_build()) KAVRO_SKIP_OR_FAIL(platform, "the zone is set the POSIX way");
    Board300 b;
    // 14:00 local (12:00 universal), then 12:30 local and universal: later in time, earlier on
    // the local clock.
    RunOptions east{.time = "14:00:00", .environment = {"TZ=Etc/GMT-2"}};
    RunOptions west{.time = "12:30:00", .environment = {"TZ=UTC"}};
    ASSERT_EQ(run_nightly(b.top.path(), {board_argument(b.board), "700"}, east).status, 0);
    ASSERT_EQ(
        run_nightly(b.top.path(), {"--keep", "1", board_argument(b.board), "600"}, west).status, 0);
    EXPECT_EQ(list_dir(b.board / "kavro-backups"),
              std::vector<std::string>{"USERLIST-19910315-123000Z-01.BBS"});
    std::vector<std::string> lines = log_lines(b.board / "kavro-nightly.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("1991-03-15 14:00:00 +0200 ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("1991-03-15 12:30:00 +0000 ")) << lines[1];
}

// No copy, no purge: a copies folder that cannot be made stops the run before the list is
// touched; a log that cannot be written stops it before anything else.
TEST(NightlyCopies, NoCopyNoPurgeAndNoLogNoRun) {
    Board300 b;
    const std::string before = read_file(b.board / "USERLIST.BBS");
    write_file(b.top / "not-a-folder", "a file");
    RunResult r =
        run_nightly(b.top.path(), {"--backups", board_argument(b.top / "not-a-folder/copies"),
                                   board_argument(b.board), "365"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(b.board / "USERLIST.BBS"), before);
    std::vector<std::string> lines = log_lines(b.board / "kavro-nightly.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(literally(NightlyStamp) + "days=365 ending=failure status=1 copy=none "
                                             "report=\"cannot copy the list into .*\" board=.*")))
        << lines[0];
    EXPECT_NE(r.err.find("failure (status 1): cannot copy the list into"), std::string::npos)
        << r.err;

    r = run_nightly(b.top.path(), {"--log", board_argument(b.top / "not-a-folder/log"),
                                   board_argument(b.board), "365"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write the log"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(b.board / "USERLIST.BBS"), before);
    EXPECT_FALSE(fs::exists(b.board / "kavro-backups"));
}

// --- The log ----------------------------------------------------------------------------

// One line per run, in order, owner-only; --summary prints the line's fields instead of kavro's
// console text.
TEST(NightlyLog, OneLinePerRunInOrder) {
    Board300 b;
    const std::string board_shown = shown(b.board);
    RunResult first = run_nightly(b.top.path(), {board_argument(b.board), "600"});
    ASSERT_EQ(first.status, 0);
    EXPECT_NE(first.out.find("I'm done!\n"), std::string::npos);
    EXPECT_EQ(first.out.find('\r'), std::string::npos) << "console text with CR";
    RunResult second = run_nightly(b.top.path(), {"--summary", board_argument(b.board), "600"});
    ASSERT_EQ(second.status, 3);
    fs::rename(b.board / "USERLIST.BBS", b.top / "moved");
    ASSERT_EQ(run_nightly(b.top.path(), {board_argument(b.board), "365"}).status, 5);
    std::vector<std::string> lines = log_lines(b.board / "kavro-nightly.log");
    ASSERT_EQ(lines.size(), 3u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        lines[0], m,
        std::regex(
            literally(NightlyStamp) +
            "days=600 ending=sorted status=0 processed=300 deleted=([0-9]+) kept=([0-9]+) copy=" +
            literally(nightly_copy_path(b.board, FirstCopy) + " board=" + board_shown))));
    const std::string kept = m[2];
    const std::string second_fields = "days=600 ending=nothing-to-do status=3 processed=" + kept +
                                      " deleted=0 kept=" + kept + " copy=none board=" + board_shown;
    EXPECT_EQ(lines[1], line_of(second_fields));
    EXPECT_EQ(second.out, second_fields + "\n");
    EXPECT_EQ(lines[2],
              line_of("days=365 ending=not-found status=5 copy=none board=" + board_shown));
    if (windows_build()) return;  // Wine keeps no Windows access list in the bits
    struct stat st {};
    ASSERT_EQ(::stat((b.board / "kavro-nightly.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Runs of several boards started together into one --log: each line is there once and whole,
// and the log keeps the mode its owner gave it, though each line makes it anew.
TEST(NightlyLog, RunsSharingALogEachLeaveTheirLine) {
    TempDir top;
    constexpr int Runs = 8;
    const fs::path log = top / "logs" / "shared.log";
    fs::create_directories(log.parent_path());
    fs::permissions(log.parent_path(), fs::perms::owner_all);
    write_file(log, "");
    fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    for (int i = 0; i < Runs; ++i)
        make_sample_board(top / ("b" + std::to_string(i)) / "USERLIST.BBS", 3000,
                          {"--span", "730", "--seed", std::to_string(i + 1)});
    std::vector<std::future<RunResult>> runs;
    for (int i = 0; i < Runs; ++i) {
        runs.push_back(std::async(std::launch::async, [&, i] {
            return run_nightly(top.path(),
                               {"--log", board_argument(log),
                                board_argument(top / ("b" + std::to_string(i))), "100"});
        }));
    }
    for (auto& run : runs) {
        RunResult r = run.get();
        EXPECT_EQ(r.status, 0) << r.err;
    }
    const std::vector<std::string> lines = log_lines(log);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(Runs)) << read_file(log);
    for (int i = 0; i < Runs; ++i) {
        const std::string end = " board=" + shown(top / ("b" + std::to_string(i)));
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    return line.ends_with(end) &&
                                           line.find(" ending=sorted status=0 ") !=
                                               std::string::npos;
                                }),
                  1)
            << "board " << i << "\n"
            << read_file(log);
    }
    EXPECT_EQ(list_dir(log.parent_path()), std::vector<std::string>{"shared.log"});
    if (windows_build()) return;  // Wine keeps no Windows access list in the bits
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(NightlyLog, AValueWithBlanksOrQuotesIsQuoted) {
    if (windows_build()) KAVRO_SKIP_OR_FAIL(platform, "a quote is no part of a Windows name");
    TempDir top;
    const fs::path board = top / "my \"board\"";
    make_sample_board(board / "USERLIST.BBS", 300, {"--span", "730"});
    ASSERT_EQ(run_nightly(top.path(), {board.string(), "730"}).status, 3);
    std::vector<std::string> lines = log_lines(board / "kavro-nightly.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" board=\"" + shown(top.path()) + "/my \\\"board\\\"\""))
        << lines[0];
}

// --- The guard --------------------------------------------------------------------------

struct GuardCase {
    const char* name;
    std::string limit;
    int days;
    int status;
};

class NightlyGuard : public ::testing::TestWithParam<GuardCase> {};

// --max-delete acts after the count and before the list changes: no scratch file, no copy
// kept, status 7 and its log line; too many wins over it; the preview says the same.
TEST_P(NightlyGuard, RefusesBeforeTheListChanges) {
    const GuardCase& c = GetParam();
    TempDir top;
    const fs::path board = top / "board";
    make_sample_board(board / "USERLIST.BBS", 300, {"--span", "730"});
    const std::string before = read_file(board / "USERLIST.BBS");
    const std::vector<std::string> arguments = {"--max-delete", c.limit, board_argument(board),
                                                std::to_string(c.days)};
    std::vector<std::string> preview = arguments;
    preview.insert(preview.begin(), "--preview");
    EXPECT_EQ(run_nightly(top.path(), preview).status, c.status);
    RunResult r = run_nightly(top.path(), arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 7) return;
    EXPECT_EQ(read_file(board / "USERLIST.BBS"), before);
    EXPECT_EQ(list_dir(board), (std::vector<std::string>{"USERLIST.BBS", "kavro-nightly.log"}));
    std::vector<std::string> lines = log_lines(board / "kavro-nightly.log");
    ASSERT_EQ(lines.size(), 1u);
    // Nobody was deleted: what would have gone is counted apart.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m,
                                  std::regex(" ending=over-limit status=7 processed=300 deleted=0 "
                                             "kept=300 would-delete=([0-9]+) would-keep=([0-9]+) "
                                             "max-delete=" +
                                             c.limit + " copy=none ")))
        << lines[0];
    EXPECT_GT(std::stoi(m[1]), 0);
    EXPECT_EQ(std::stoi(m[1]) + std::stoi(m[2]), 300);
    EXPECT_NE(r.err.find("over-limit (status 7): "), std::string::npos) << r.err;
}

const GuardCase guard_cases[] = {
    {"CountExceeded", "10", 365, 7},
    {"PercentExceeded", "5%", 365, 7},
    {"CountKept", "299", 365, 0},
    {"PercentKept", "100%", 365, 0},
    {"NothingToDoIsNoConcern", "0", 730, 3},
};

INSTANTIATE_TEST_SUITE_P(Nightly, NightlyGuard, ::testing::ValuesIn(guard_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Too many wins over the guard; its line deletes nobody and counts who would have gone apart;
// the run names the day count that fits, as its preview does.
TEST(NightlyGuardMore, TooManyWinsOverTheGuard) {
    TempDir top;
    make_sample_board(top / "board/USERLIST.BBS", 3000, {"--span", "730"});
    RunResult preview = run_nightly(top.path(), {"--preview", "--summary", "--max-delete=0",
                                                 board_argument(top / "board"), "365"});
    EXPECT_EQ(preview.status, 4);
    std::smatch fits;
    ASSERT_TRUE(std::regex_search(
        preview.out, fits, std::regex("The largest day count that keeps at most 1000 is ([0-9]+)")))
        << preview.out;
    RunResult r = run_nightly(top.path(), {"--max-delete=0", board_argument(top / "board"), "365"});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(
        r.err.ends_with("users would stay, more than 1000; the largest day count that "
                        "keeps at most 1000 is " +
                        fits[1].str() + "\n"))
        << r.err;
    const std::vector<std::string> lines = log_lines(top / "board/kavro-nightly.log");
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m,
                                  std::regex(" ending=too-many status=4 processed=3000 deleted=0 "
                                             "kept=3000 would-delete=([0-9]+) "
                                             "would-keep=([0-9]+) copy=none ")))
        << lines[0];
    EXPECT_GT(std::stoi(m[2]), 1000);
    EXPECT_EQ(std::stoi(m[1]) + std::stoi(m[2]), 3000);
}

// --- Real faults ------------------------------------------------------------------------

using NightlyFaults = HostFaults;

// A full disk while the scratch file is written: kavro's report, logged; the list unchanged,
// nothing left in the board, and no copy kept of a list that did not change.
TEST_F(NightlyFaults, AFullDisk) {
    if (std::string why = SmallDisk::refusal(); !why.empty()) KAVRO_SKIP_OR_FAIL(facility, why);
    TempDir top;
    make_sample_board(top / "source/USERLIST.BBS", 600, {"--span", "730"});
    const std::string before = read_file(top / "source/USERLIST.BBS");
    fs::create_directories(top / "full");
    SmallDisk disk(top / "full", 100 * 1024);
    write_file(top / "full/USERLIST.BBS", before);
    RunResult r =
        run_nightly(top.path(), {"--backups", (top / "copies").string(), "--log",
                                 (top / "full.log").string(), (top / "full").string(), "365"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("\nrun-time error F6422: (WRITE|REWIND)\\(ZZ[0-9a-z]+\\)\n")))
        << r.err;
    std::vector<std::string> lines = log_lines(top / "full.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_search(
        lines[0], std::regex(" days=365 ending=failure status=1 copy=none "
                             "report=\"run-time error F6422: (WRITE|REWIND)\\(ZZ[0-9a-z]+\\)\" ")))
        << lines[0];
    EXPECT_EQ(read_file(top / "full/USERLIST.BBS"), before);
    EXPECT_EQ(list_dir(top / "full"), std::vector<std::string>{"USERLIST.BBS"});
    // The copies' folder the run made goes with the copy it did not keep.
    EXPECT_FALSE(fs::exists(top / "copies"));
}

// SIGTERM in the middle of the purge: kavro's closers remove the scratch file, the line made
// ready at the start is logged, the copy of the unchanged list goes with the folder made for
// it, and the process ends by that signal.
TEST_F(NightlyFaults, ARealSigterm) {
    TempDir top;
    const fs::path board = top / "board";
    make_sample_board(board / "USERLIST.BBS", 8000, {"--span", "730"});
    const std::string before = read_file(board / "USERLIST.BBS");
    RunOptions o{.directory = top.path(),
                 .binary = nightly_binary(),
                 .arguments = {board.string(), "30"},
                 .date = NightlyDate};
    o.input_from = Stream::null();
    KavroProcess p(o);  // standard output is read only at the end: the purge waits on it
    ASSERT_TRUE(appears(board, "ZZ")) << "the purge did not start";
    p.process().signal(SIGTERM);
    RunResult r = p.wait();
    EXPECT_EQ(r.signal, SIGTERM);
    std::vector<std::string> lines = log_lines(board / "kavro-nightly.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              line_of("days=30 ending=interrupted status=143 signal=SIGTERM copy=none board=" +
                      shown(board)));
    EXPECT_NE(r.err.find("kavro-nightly: " + shown(board) + ": interrupted by SIGTERM\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(board / "USERLIST.BBS"), before);
    EXPECT_EQ(list_dir(board), (std::vector<std::string>{"USERLIST.BBS", "kavro-nightly.log"}));
}

// What a signalled run left in the board wrongly; empty when nothing. The list is the old or
// the purged one; nothing but the list, the log and the backups folder stays, and in that
// folder nothing but a dated copy of the old list, and only beside a purged one; the log is as
// it was (`earlier`, where it was there) with at most one whole line more, naming a copy that
// is there, or none, and a log the run made is never left empty. A restore's source copy, in
// the backups folder, stays as it was.
struct SourceCopy {
    std::string name;
    std::string bytes;
};
std::string left_wrongly(const fs::path& board, const std::string& old_list,
                         const std::string& new_list, const std::optional<std::string>& earlier,
                         int signal, const RunResult& r,
                         const std::optional<SourceCopy>& source = std::nullopt) {
    std::string found;
    for (const std::string& name : list_dir(board)) {
        if (name != "USERLIST.BBS" && name != "kavro-backups" && name != "kavro-nightly.log")
            found += " left " + name;
    }
    const std::string now = read_file(board / "USERLIST.BBS");
    if (now != old_list && now != new_list) found += " the list is torn";
    const fs::path backups = board / "kavro-backups";
    std::vector<std::string> copies =
        fs::exists(backups) ? list_dir(backups) : std::vector<std::string>{};
    if (source) {
        const auto at = std::find(copies.begin(), copies.end(), source->name);
        if (at == copies.end() || read_file(backups / source->name) != source->bytes) {
            found += " the source changed";
        } else {
            copies.erase(at);
        }
    }
    const bool kept = copies == std::vector<std::string>{FirstCopy};
    if (!copies.empty() && !kept) found += " backups: " + copies.front() + "...";
    if (kept && (now != new_list || read_file(backups / FirstCopy) != old_list))
        found += " a copy kept of an unchanged list, or not of the old one";
    if (now == new_list && !kept) found += " no copy of a purged list";
    const fs::path log = board / "kavro-nightly.log";
    std::string added;
    if (fs::exists(log)) {
        const std::string all = read_file(log);
        if (all.empty()) found += " an empty log";
        if (earlier && !all.starts_with(*earlier)) {
            found += " the earlier lines changed: " + all;
        } else {
            added = all.substr(earlier ? earlier->size() : 0);
        }
    } else if (earlier) {
        found += " the log is gone";
    }
    if (!added.empty() && (!added.ends_with("\n") || added.find('\n') != added.size() - 1))
        found += " not one whole line: " + added;
    const std::string copy_field =
        " copy=" + (kept ? nightly_copy_path(board, FirstCopy) : std::string("none")) + " ";
    if (!added.empty() && added.find(copy_field) == std::string::npos)
        found += " the log names another copy: " + added;
    if (r.signal == signal) {
        if (!added.empty() && added.find(" ending=interrupted ") == std::string::npos)
            found += " interrupted, but logged otherwise: " + added;
    } else if (r.status != 0 || now != new_list ||
               added.find(source ? " ending=restored " : " ending=sorted ") == std::string::npos) {
        // A request that comes once the ending is under way waits for its end.
        found += " ended with status " + std::to_string(r.status) + " " + r.err;
    }
    return found;
}

// The board a signalled run starts on: a first run's, or one that a run before has logged.
struct SignalledBoard {
    const char* name;
    bool logged;
    bool restore = false;  // every user the list lacks put back from a copy, instead of a purge
};

class NightlySignalled : public HostFaultsWith<SignalledBoard> {};

// A real termination signal right after every file call and every reading of the clock of a
// run, in turn: whatever the run had made by then (the copy's temporary file, the copy, kavro's
// scratch file) is gone or whole as the run's point says, nothing another run made is touched,
// and the log gains one whole line or none.
TEST_P(NightlySignalled, ASignalAfterEveryFileCall) {
    if (faketime_library().empty())
        KAVRO_SKIP_OR_FAIL(tool, "libfaketime is missing: no fixed date");
    if (!runner().empty()) {
        KAVRO_SKIP_OR_FAIL(platform,
                           "the library would be preloaded into the emulator, not the program");
    }
    TempDir top;
    TempDir box;
    const fs::path board = top / "board";
    const std::string old_list =
        make_board({{"SYSOP", 400}, {"ZED OLD", 900}, {"AMY ZED", 5}, {"BOB ABLE", 12}}, 365).file;
    std::optional<std::string> earlier;
    if (GetParam().logged) {
        earlier =
            "1991-03-14 03:30:00 +0000 days=365 ending=nothing status=3 processed=3 "
            "deleted=0 kept=3 copy=none board=" +
            shown(board.parent_path(), "board") + "\n";
    }
    // A restore's list is the purged one, its source the list before the purge.
    std::optional<SourceCopy> source;
    std::string list = old_list;
    if (GetParam().restore) {
        list = make_board({{"SYSOP", 400}, {"AMY ZED", 5}, {"BOB ABLE", 12}}, 365).file;
        source = SourceCopy{"USERLIST-19910314-030000Z-01.BBS", old_list};
    }
    auto lay_out = [&] {
        fs::remove_all(board);
        fs::create_directories(board);
        write_file(board / "USERLIST.BBS", list);
        if (source) {
            fs::create_directories(board / "kavro-backups");
            fs::permissions(board / "kavro-backups", fs::perms::owner_all);
            write_file(board / "kavro-backups" / source->name, source->bytes);
        }
        if (earlier) {
            write_file(board / "kavro-nightly.log", *earlier);
            fs::permissions(board / "kavro-nightly.log",
                            fs::perms::owner_read | fs::perms::owner_write);
        }
    };
    const std::vector<std::string> arguments =
        source ? std::vector<std::string>{"--all", "--restore", source->name, board.string()}
               : std::vector<std::string>{board.string(), "365"};
    lay_out();
    const std::string new_list =
        source ? list + old_list.substr(152, 152) : list_after_kavro(board, 365);
    auto signalled = [&](unsigned long call, int number) {
        RunOptions o{.environment = {"KAVRO_SIGNAL_AFTER=" + std::to_string(call),
                                     "KAVRO_SIGNAL_NUMBER=" + std::to_string(number),
                                     "KAVRO_SIGNAL_COUNT=" + (box / "count").string()},
                     .preload = {KAVRO_SIGNAL_AFTER_CALL}};
        o.output_to = Stream::null();
        return run_nightly(top.path(), arguments, o);
    };
    // Counted, and never signalled: no call is the millionth.
    lay_out();
    RunResult quiet = signalled(1000000, SIGTERM);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    ASSERT_EQ(read_file(board / "USERLIST.BBS"), new_list);
    ASSERT_EQ(log_lines(board / "kavro-nightly.log").size(), earlier ? 2u : 1u);
    const unsigned long calls = std::stoul(read_file(box / "count"));
    ASSERT_GT(calls, 30u);
    constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};
    std::string failures;
    for (unsigned long k = 1; k <= calls; ++k) {
        lay_out();
        const int number = Signals[k % 3];
        RunResult r = signalled(k, number);
        if (std::string found = left_wrongly(board, list, new_list, earlier, number, r, source);
            !found.empty())
            failures += "\n  after call " + std::to_string(k) + ":" + found;
    }
    EXPECT_EQ(failures, "") << "of " << calls << " calls";
}

INSTANTIATE_TEST_SUITE_P(Boards, NightlySignalled,
                         ::testing::Values(SignalledBoard{"FirstRun", false},
                                           SignalledBoard{"Logged", true},
                                           SignalledBoard{"Restored", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A kavro run that holds the board: the nightly is refused the list, says busy with kavro's
// report, and the run that holds it ends as it would alone.
TEST_F(NightlyFaults, ASecondRunHoldsTheBoard) {
    TempDir top;
    const fs::path board = top / "board";
    make_sample_board(board / "USERLIST.BBS", 8000, {"--span", "730"});
    const std::string expected = list_after_kavro(board, 30);
    RunOptions o{.directory = board, .input = "\r\n30\r\n"};
    KavroProcess holder(o);
    // Its answers go in as it prints its first users; then its output fills the pipe.
    ASSERT_TRUE(holder.process().read_until(" Saved.", std::chrono::seconds(20)));
    ASSERT_TRUE(appears(board, "ZZ")) << "the first run did not start its purge";
    RunResult r = run_nightly(top.path(), {board.string(), "365"});
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_NE(r.err.find(": busy (status 6): run-time error F6414: OPEN(USERLIST.BBS)"),
              std::string::npos)
        << r.err;
    std::vector<std::string> lines = log_lines(board / "kavro-nightly.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].find(
            " ending=busy status=6 copy=none report=\"run-time error F6414: OPEN(USERLIST.BBS)\" "),
        std::string::npos)
        << lines[0];
    RunResult first = holder.wait();
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(read_file(board / "USERLIST.BBS"), expected);
    EXPECT_TRUE(files_starting_with(board, "ZZ").empty());
    // Refused at the list's lock, before any copy.
    EXPECT_FALSE(fs::exists(board / "kavro-backups"));
}

// A list its account may not read: denied, with its status and a log line, and no copies folder
// left behind.
class NightlyUnreadable : public Unprivileged {
  protected:
    // A copy of the program its user may run, and a board folder of that user's.
    fs::path prepare() {
        fs::permissions(shared_.path(),
                        fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
        fs::copy_file(nightly_binary(), shared_ / "kavro-nightly");
        fs::permissions(shared_ / "kavro-nightly",
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(top_.path(), fs::perms::owner_all | fs::perms::others_exec);
        const fs::path board = top_ / "board";
        make_sample_board(board / "USERLIST.BBS", 300, {"--span", "730"});
        give(board);
        return board;
    }
    RunResult nightly(const std::vector<std::string>& arguments) {
        RunOptions o = as_operator({});
        o.binary = (shared_ / "kavro-nightly").string();
        return run_nightly(top_.path(), arguments, o);
    }
    TempDir shared_;
    TempDir top_;
};

// A list its user may read but not write: the preview says the run would fail to write it, as
// the run then does, and the list stays as it was.
TEST_F(NightlyUnreadable, AListThatCannotBeWrittenIsForeseen) {
    const fs::path board = prepare();
    const std::string before = read_file(board / "USERLIST.BBS");
    RunResult preview = nightly({"--preview", board.string(), "365"});
    EXPECT_EQ(preview.status, 1);
    EXPECT_TRUE(
        preview.err.ends_with("A run now would fail: run-time error F6421: "
                              "WRITE(USERLIST.BBS); USERLIST.BBS belongs to account root (uid 0), "
                              "mode 0644 (status 1).\n"))
        << preview.err;
    RunResult run = nightly({board.string(), "365"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("failure (status 1): run-time error F6421: WRITE(USERLIST.BBS)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_file(board / "USERLIST.BBS"), before);
}

TEST_F(NightlyUnreadable, ListGivesItsStatusAndLeavesNothing) {
    const fs::path board = prepare();
    fs::permissions(board / "USERLIST.BBS", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    RunResult r = nightly({board.string(), "365"});
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_NE(r.err.find(": denied (status 6): run-time error F6414: OPEN(USERLIST.BBS)"),
              std::string::npos)
        << r.err;
    // The list is there: the log tells of the run that could not open it.
    EXPECT_EQ(list_dir(board), (std::vector<std::string>{"USERLIST.BBS", "kavro-nightly.log"}));
    const std::vector<std::string> lines = log_lines(board / "kavro-nightly.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" ending=denied status=6 "), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace kavro::testing
