// The sample-board maker: reproducible bytes, the operator first, names of every shape, dates
// inside the span, and boards that take kavro to the endings they are made for.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "run_kavro.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Runs the maker as a separate process inside a temporary directory, then judges it by its exit
// status, its stderr and the bytes it left behind. A board is read back whole into one string, and
// the helpers cut fields out of it by record index, counted from 0, while failure messages count
// records from 1. The record length and field offsets repeat the maker's own layout, so a change
// there has to be made here too. The last test hands finished boards to kavro with its date set to
// the day they were made for.
constexpr std::size_t Record = 152;

// The arguments go into the shell line unquoted, so a test can pass an empty word as '' or
// redirect stdout with >help. Starting with cd makes relative output names land in dir. Gives the
// exit status, or -1 if the command did not exit normally.
int make_board(const fs::path& dir, const std::string& arguments) {
    std::string command = "cd '" + dir.string() + "' && '" KAVRO_MAKE_BOARD "' " + arguments +
                          " 2>'" + (dir / "make.err").string() + "'";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Cuts trailing blanks only, so a blank typed before the name survives. For 41 blanks the search
// gives npos, which wraps to 0 when 1 is added, and the name comes back empty.
std::string name_of(const std::string& board, std::size_t n) {
    std::string name = board.substr(n * Record, 41);
    return name.substr(0, name.find_last_not_of(' ') + 1);
}

// Days from the record's last call to `today`.
int age_of(const std::string& board, std::size_t n, year_month_day today) {
    // Going through unsigned char keeps a byte above 0x7F from turning negative where char is
    // signed. 2026-06-30 is stored as DE 5C, packed 23774: the top bits give 46, so 2026, then
    // month 6 and day 30.
    auto low = static_cast<unsigned char>(board[n * Record + 128]);
    auto high = static_cast<unsigned char>(board[n * Record + 129]);
    unsigned packed = low | (high << 8);
    year_month_day date{year{static_cast<int>(packed >> 9) + 1980}, month{(packed >> 5) & 15},
                        day{packed & 31}};
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function returning
    // void.
    EXPECT_TRUE(date.ok()) << "record " << n + 1 << " holds no real date: " << packed;
    return static_cast<int>((sys_days{today} - sys_days{date}).count());
}

TEST(MakeBoard, SameArgumentsSameBytesAndTheSeedChangesThem) {
    TempDir dir;
    // The day is pinned because the default is the local date, and a midnight between two runs
    // would shift the last calls.
    const std::string common = "--count 500 --today 2026-06-30 ";
    ASSERT_EQ(make_board(dir.path(), common + "--seed 9 --output a"), 0);
    ASSERT_EQ(make_board(dir.path(), common + "--seed 9 --output b"), 0);
    ASSERT_EQ(make_board(dir.path(), common + "--seed 10 --output c"), 0);
    std::string a = read_file(dir / "a");
    EXPECT_EQ(a.size(), 500 * Record);
    EXPECT_EQ(a, read_file(dir / "b"));
    EXPECT_NE(a, read_file(dir / "c"));
}

TEST(MakeBoard, DefaultsToThreeHundredUsers) {
    TempDir dir;
    ASSERT_EQ(make_board(dir.path(), "--output USERLIST.BBS"), 0);
    EXPECT_EQ(read_file(dir / "USERLIST.BBS").size(), 300 * Record);
    ASSERT_EQ(make_board(dir.path(), "--count 0 --output empty"), 0);
    EXPECT_EQ(read_file(dir / "empty").size(), 0U);
}

TEST(MakeBoard, OperatorFirstThenNamesOfEveryShapeWithDatesInTheSpan) {
    TempDir dir;
    const year_month_day today{year{2026}, month{6}, day{30}};
    ASSERT_EQ(
        make_board(dir.path(), "--count 2000 --span 400 --today 2026-06-30 --output USERLIST.BBS"),
        0);
    std::string board = read_file(dir / "USERLIST.BBS");
    ASSERT_EQ(board.size(), 2000 * Record);

    EXPECT_EQ(name_of(board, 0), "Sysop");
    // The maker draws the operator's age from 0 to 2 days, whatever the span.
    EXPECT_LE(age_of(board, 0, today), 2);
    std::set<int> word_counts;
    int lower = 0;
    int upper = 0;
    int blank = 0;
    // Both start beyond what the span can yield, so the first named record replaces them.
    int youngest = 1 << 30;
    int oldest = -1;
    for (std::size_t n = 1; n < 2000; ++n) {
        for (std::size_t i = 0; i < 41; ++i) {
            char c = board[n * Record + i];
            ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << "record " << n + 1 << " byte " << i;
        }
        std::string name = name_of(board, n);
        // Skipping emptied entries also guarantees that the search for the first non-blank below
        // finds one.
        if (name.empty()) {
            ++blank;
            continue;
        }
        std::size_t first = name.find_first_not_of(' ');
        int words = 0;
        // A word starts at a non-blank that is first or follows a blank, so a doubled gap adds
        // nothing: " Ben  Quillon" counts 2. Testing i == first beforehand keeps name[i - 1] from
        // being read at index 0.
        for (std::size_t i = first; i < name.size(); ++i)
            if (name[i] != ' ' && (i == first || name[i - 1] == ' ')) ++words;
        word_counts.insert(words);
        bool has_lower = name.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
        bool has_upper = name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos;
        lower += has_lower && !has_upper;
        upper += has_upper && !has_lower;
        int age = age_of(board, n, today);
        youngest = std::min(youngest, age);
        oldest = std::max(oldest, age);
    }
    EXPECT_TRUE(word_counts.contains(1) && word_counts.contains(2) && word_counts.contains(3));
    EXPECT_GT(lower, 0) << "no name in lower case";
    EXPECT_GT(upper, 0) << "no name in capitals";
    // The maker's odds come to roughly 260 of the 1999 names, all-capital handles included.
    EXPECT_LT(blank + lower + upper, 400) << "oddities should be the exception";
    // A span of 400 allows ages 0 to 399. The ends are given a little slack because a random draw
    // need not hit them, but with the default seed and a fixed day the outcome is the same on each
    // run.
    EXPECT_GE(youngest, 0);
    EXPECT_LE(youngest, 3);
    EXPECT_LE(oldest, 399);
    EXPECT_GE(oldest, 396);
}

TEST(MakeBoard, RefusesBadArgumentsAndWritesNothing) {
    // A bare --count swallows the --output appended below as its value and fails as no number.
    // Span 11 from 1980-01-10 would need 10 days back to 1980-01-01 where only 9 exist; span 10
    // would pass.
    for (const char* arguments : {"--count -1", "--count 12x", "--span 0", "--today 2026-02-30",
                                  "--today 1979-12-31", "--today 2026-6-30", "--count",
                                  "--frobnicate", "--today 1980-01-10 --span 11", "--output ''"}) {
        TempDir dir;
        EXPECT_EQ(make_board(dir.path(), std::string(arguments) + " --output USERLIST.BBS"), 2)
            << arguments;
        EXPECT_FALSE(fs::exists(dir / "USERLIST.BBS")) << arguments;
        EXPECT_NE(read_file(dir / "make.err"), "") << arguments;
    }
}

// Without --output nothing is written where the maker happens to stand; it shows its usage.
TEST(MakeBoard, WithoutAnOutputShowsTheUsageAndWritesNothing) {
    for (const char* arguments : {"", "--count 12", "--seed 3 --many-kept"}) {
        TempDir dir;
        EXPECT_EQ(make_board(dir.path(), arguments), 2) << arguments;
        // The shell's redirection creates make.err, so it is the one file expected.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename(), "make.err") << arguments;
        EXPECT_NE(read_file(dir / "make.err").find("usage: kavro-make-board --output PATH"),
                  std::string::npos)
            << arguments;
    }
}

// A board's list given by mistake is not replaced by a sample one: what is there stays, a link
// included, unless --force says to replace it.
TEST(MakeBoard, RefusesAnExistingOutputUnlessForced) {
    struct Case {
        const char* what;
        bool link;
        bool force;
    };
    for (const Case& c : {Case{"a file", false, false}, Case{"a dangling link", true, false},
                          Case{"a file, forced", false, true}}) {
        TempDir dir;
        if (c.link) {
            fs::create_symlink("nowhere", dir / "USERLIST.BBS");
        } else {
            write_file(dir / "USERLIST.BBS", "a real board");
        }
        const int status = make_board(dir.path(), std::string("--count 3 --output USERLIST.BBS") +
                                                      (c.force ? " --force" : ""));
        if (c.force) {
            EXPECT_EQ(status, 0) << c.what << "\n" << read_file(dir / "make.err");
            // The old text is 12 bytes and three records are 456, so the size shows that the file
            // was replaced, not appended to.
            EXPECT_EQ(read_file(dir / "USERLIST.BBS").size(), 3 * Record) << c.what;
            continue;
        }
        EXPECT_EQ(status, 2) << c.what;
        EXPECT_NE(read_file(dir / "make.err").find("USERLIST.BBS exists; give --force"),
                  std::string::npos)
            << c.what << ": " << read_file(dir / "make.err");
        if (c.link) {
            EXPECT_TRUE(fs::is_symlink(dir / "USERLIST.BBS")) << c.what;
            // Opening the link for writing would have created its target, so the refusal must come
            // before the open.
            EXPECT_FALSE(fs::exists(dir / "nowhere")) << c.what;
        } else {
            EXPECT_EQ(read_file(dir / "USERLIST.BBS"), "a real board") << c.what;
        }
    }
    TempDir dir;
    ASSERT_EQ(make_board(dir.path(), "--help >help"), 0);
    EXPECT_NE(read_file(dir / "help").find("--force"), std::string::npos);
}

// kavro itself ages the users: a sample board takes it to the endings it is made for.
TEST(MakeBoard, BoardsReachTheirEndingsInARealRun) {
    if (faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
    struct Case {
        const char* arguments;
        const char* days;
        const char* ending;
    };
    for (const Case& c : {
             // With --many-kept ages stay within 0 to 19, so 30 days keeps all 1200 users, over
             // the limit of 1000. A span of 730 gives ages up to 729, so a limit of 730 finds
             // nobody to drop, while 365 cuts through the middle.
             Case{"--count 1200 --many-kept", "30", "More than 1000 records, sort abandoned!"},
             Case{"--count 300 --span 730", "730", "There was nothing to do!"},
             Case{"--count 300 --span 730", "365", "I'm done!"},
         }) {
        TempDir dir;
        ASSERT_EQ(make_board(dir.path(), std::string(c.arguments) +
                                             " --today 2026-06-30 --output USERLIST.BBS"),
                  0);
        RunOptions run;
        run.directory = dir.path();
        // Must match the --today given to the maker, or the ages kavro works out would differ from
        // those drawn.
        run.date = "2026-06-30";
        run.input = std::string("\n") + c.days + "\n";
        RunResult r = run_kavro(run);
        EXPECT_EQ(r.status, 0) << c.arguments << "\n" << r.err;
        EXPECT_NE(r.out.find(c.ending), std::string::npos) << c.arguments << "\n" << r.out;
    }
}

}  // namespace
}  // namespace kavro::testing
