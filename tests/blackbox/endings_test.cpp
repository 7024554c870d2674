// Whole runs on real boards: the four endings, the report lines and the rewritten file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_kavro.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;

// Builds user files from 152-byte records, runs the program on them in a temporary folder with the
// board folder and day limit as typed input, then compares exit status, report text and the bytes
// left on disk. A run can end with no list found, nothing to delete, too many users kept, or a
// sorted rewrite. The cases share one keep rule: record 1 stays whatever its age, and a later
// record goes once its age reaches the limit. Lists are built in memory first, so that the
// expected file can be put together from the same bytes.
std::string board_of(const std::vector<std::pair<std::string, int>>& users) {
    std::string bytes;
    for (const auto& [name, age] : users)
        bytes += aged_record(name, age, static_cast<char>(bytes.size() / 152 + 'A'));
    return bytes;
}

// Run this on the current folder and, where it differs, on the board's folder as well. The
// expectations are non-fatal, so one call reports every leftover it meets.
void expect_no_run_files(const fs::path& dir) {
    EXPECT_TRUE(files_starting_with(dir, "ZZ").empty()) << "a scratch file was left";
    for (const std::string& n : list_dir(dir)) {
        EXPECT_FALSE(n.starts_with("KV") && n.ends_with(".NEW")) << "a new file was left: " << n;
    }
}

// Gives -1 when the totals line is absent, which no expected count can match, so a run that
// stopped early is not taken for one that deleted nobody.
int deleted_count(const std::string& out) {
    const std::string label = " users;   Deleted ";
    std::size_t at = out.find(label);
    if (at == std::string::npos) return -1;
    // The label already takes one blank after "Deleted", so the count fills the next four
    // characters: "Deleted    2 users" leaves "   2", and stoi skips the leading blanks.
    return std::stoi(out.substr(at + label.size(), 4));
}

TEST(Endings, TheTypicalRun) {
    TempDir cwd;
    fs::create_directories(cwd / "C:/BBS");
    // The ages sit around the limit of 30: 29 is saved and 30 is deleted, so the limit itself
    // counts as old. Record 1 is saved at 365 days. The two later survivors stand in reverse
    // surname order, so a rewrite without a sort would fail.
    const std::string r1 = aged_record("SYSOP ONE", 365, '1');
    const std::string r2 = aged_record("ZED ZULU", 10, '2');
    const std::string r3 = aged_record("OLD TIMER", 45, '3');
    const std::string r4 = aged_record("ANN ABLE", 29, '4');
    const std::string r5 = aged_record("BOB BORDER", 30, '5');
    write_file(cwd / "C:/BBS/USERLIST.BBS", r1 + r2 + r3 + r4 + r5);

    RunResult r = run_kavro({.directory = cwd.path(), .input = "C:\\BBS\r\n30\r\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, dialogue_prefix() +
                         " Processing MOLTRAX: C:\\BBS\\USERLIST.BBS             \r\n"
                         "Base date:  3-15-1991\r\n"
                         "\r\n"
                         "    1 SYSOP ONE              365 Saved.\r\n"
                         "    2 ZED ZULU                10 Saved.\r\n"
                         "    3 OLD TIMER               45 Deleted.\r\n"
                         "    4 ANN ABLE                29 Saved.\r\n"
                         "    5 BOB BORDER              30 Deleted.\r\n"
                         "Processed    5 users;   Deleted    2 users.\r\n"
                         "\r\n"
                         "Wrote  SCRATCH FILE  in current directory.\r\n"
                         "\r\n"
                         "Reloading  SCRATCH FILE  from disk!\r\n"
                         "Beginning sort of          3 users in RAM!\r\n"
                         "Be patient - Simple bubble sort in progress!\r\n"
                         "\r\n"
                         "Writing sorted USERLIST to DISK!\r\n"
                         "I'm done!\r\n");
    std::string after = read_file(cwd / "C:/BBS/USERLIST.BBS");
    // Three kept records of 152 bytes make 456.
    EXPECT_EQ(after.size(), 456u);
    EXPECT_EQ(after, r1 + r4 + r2);  // " ABLE" sorts before " ZULU"
    expect_no_run_files(cwd.path());
    expect_no_run_files(cwd / "C:/BBS");
}

TEST(Endings, NotFoundCreatesNothing) {
    TempDir cwd;
    RunResult r = run_kavro({.directory = cwd.path(), .input = "no\\such\\dir\r\n30\r\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, not_found_run("no\\such\\dir"));
    // The folder stays empty, so neither the missing path nor a scratch file was created.
    EXPECT_TRUE(list_dir(cwd.path()).empty());
}

struct NothingCase {
    const char* what;
    std::string board;
    std::string limit;
    // Whole records counted, including record 1; a file of 151 bytes is one short of a record and
    // counts 0.
    int processed;
};

TEST(Endings, NothingToDoLeavesTheFileAlone) {
    const NothingCase cases[] = {
        {"empty file", "", "30", 0},
        {"shorter than a record", std::string(151, 'p'), "30", 0},
        {"record 1 only, however old", aged_record("SYSOP", 4000), "30", 1},
        {"limit above every age", board_of({{"SYSOP", 1}, {"A B", 100}, {"C D", 500}}), "501", 3},
    };
    for (const NothingCase& c : cases) {
        TempDir cwd;
        write_file(cwd / "USERLIST.BBS", c.board);
        // The empty first answer selects the current folder, which is why the list is written
        // straight into it.
        RunResult r = run_kavro({.directory = cwd.path(), .input = "\r\n" + c.limit + "\r\n"});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        std::string tail = totals_lines(c.processed, 0) + std::string(NothingToDoLines);
        EXPECT_TRUE(r.out.ends_with(tail)) << c.what << "\n" << r.out;
        // Even the 151 stray bytes must survive, because a run with nothing to delete does not
        // rewrite the list.
        EXPECT_EQ(read_file(cwd / "USERLIST.BBS"), c.board) << c.what;
        expect_no_run_files(cwd.path());
    }
}

TEST(Endings, RecordOneIsKeptWithItsFullAge) {
    TempDir cwd;
    // A stored date of 0 comes out as 4092 days, far past the limit of 30. Record 1 must show that
    // age and still be saved, while the second user is deleted at 40.
    write_file(cwd / "USERLIST.BBS", make_record("SYSOP", 0) + aged_record("A B", 40));
    RunResult r = run_kavro({.directory = cwd.path(), .input = "\r\n30\r\n"});
    EXPECT_NE(r.out.find("    1 SYSOP                 4092 Saved.\r\n"
                         "    2 A B                     40 Deleted.\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(cwd / "USERLIST.BBS"), make_record("SYSOP", 0));
}

// 1001 users kept: nothing is reloaded, sorted or written, whether or not some were deleted.
TEST(Endings, TooManyKeptAbandonsTheSort) {
    // With 3 deleted the run processes 1004 users and reports the deletions, yet the list must
    // keep all 1004 records because the sort is abandoned.
    for (int deleted : {0, 3}) {
        std::string board;
        for (int i = 0; i < 1001; ++i)
            board += aged_record("U" + std::to_string(1001 - i) + " X", 5);
        for (int i = 0; i < deleted; ++i)
            board += aged_record("OLD ONE", 90);
        TempDir cwd;
        write_file(cwd / "USERLIST.BBS", board);
        RunResult r = run_kavro({.directory = cwd.path(), .input = "\r\n30\r\n"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(
            r.out.ends_with(totals_lines(1001 + deleted, deleted) + std::string(TooManyLines)))
            << r.out.substr(r.out.size() - 300);
        EXPECT_EQ(read_file(cwd / "USERLIST.BBS"), board);
        expect_no_run_files(cwd.path());
    }
}

TEST(Endings, ExactlyAThousandKeptAreSorted) {
    std::string board = aged_record("SYSOP", 3);
    std::vector<std::string> kept;
    // Record 1 and these 999 make exactly 1000 kept, one below the count that abandons the sort.
    // Their ages run from 0 to 19, under the limit.
    for (int i = 0; i < 999; ++i) {
        // The letter falls from Z to A and starts again every 26 users, so the input is out of
        // order; the number keeps the names distinct. For i = 27 the name is "N Y27".
        std::string name =
            "N " + std::string(1, static_cast<char>('Z' - i % 26)) + std::to_string(i);
        kept.push_back(aged_record(name, i % 20));
        board += kept.back();
    }
    // One deletion is needed: with nobody to delete, the run would leave the file alone and never
    // reach the sort.
    board += aged_record("GONE USER", 31);
    TempDir cwd;
    write_file(cwd / "USERLIST.BBS", board);
    RunResult r = run_kavro({.directory = cwd.path(), .input = "\r\n30\r\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Beginning sort of       1000 users in RAM!\r\n"), std::string::npos);
    std::string after = read_file(cwd / "USERLIST.BBS");
    ASSERT_EQ(after.size(), 1000u * 152u);
    EXPECT_EQ(after.substr(0, 152), aged_record("SYSOP", 3));
    // Starts at 2 so that the first pair compared is the second and third records; record 1 is
    // outside the sort. The shared first name "N" lets a plain comparison of the name bytes stand
    // for surname order.
    for (std::size_t i = 2; i < 1000; ++i) {
        EXPECT_LE(after.substr((i - 1) * 152 + 1, 40), after.substr(i * 152 + 1, 40)) << i;
    }
    expect_no_run_files(cwd.path());
}

TEST(Endings, RewriteDropsDeletedAndPartialRecords) {
    // Ten records, four of them old; a partial record trails the file.
    std::vector<std::pair<std::string, int>> users = {
        {"SYSOP", 1}, {"B B", 3},  {"C C", 60}, {"D D", 4},  {"E E", 70},
        {"F F", 5},   {"G G", 80}, {"H H", 6},  {"I I", 90}, {"J J", 7}};
    // The surnames already rise from B to J, so the sort moves nothing and the expected file is
    // the kept records in their old order.
    std::string board = board_of(users);
    TempDir cwd;
    write_file(cwd / "USERLIST.BBS", board + std::string(100, 'p'));
    RunResult r = run_kavro({.directory = cwd.path(), .input = "\r\n30\r\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(deleted_count(r.out), 4);
    std::string after = read_file(cwd / "USERLIST.BBS");
    // Six kept records of 152 bytes make 912; the 100 trailing bytes are gone too.
    EXPECT_EQ(after.size(), 912u);
    std::string expected;
    for (int i : {0, 1, 3, 5, 7, 9})
        expected += board.substr(static_cast<std::size_t>(i) * 152, 152);
    EXPECT_EQ(after, expected);
    expect_no_run_files(cwd.path());
}

// The day count reaches the keep rule as the operator wrote it.
TEST(Endings, DayCountFormsDecideWhoIsDeleted) {
    // Ages 0, 5, 20, 95, 96, 97, 200 and one in the future.
    const std::string board = board_of({{"SYSOP", 300},
                                        {"A", 0},
                                        {"B", 5},
                                        {"C", 20},
                                        {"D", 95},
                                        {"E", 96},
                                        {"F", 97},
                                        {"G", 200},
                                        {"H", -7}});
    struct Case {
        std::string answer;
        int deleted;
    };
    // Record 1 is exempt, so at most 8 of the 9 users can go. A limit of 96 takes ages 96, 97 and
    // 200, giving 3; 16#60, #60 and 2#1100000 are 96 in other bases. An answer with no value
    // before its separator, or "4*", acts as 0 and takes 7, sparing only the age of -7. A limit of
    // -7 takes that one as well.
    const Case cases[] = {
        {"96", 3},          {"   96", 3}, {"+96", 3},    {"96 days", 3},
        {"96,", 3},         {"96/", 3},   {"\t96\t", 3}, {"\r\n\r\n  \r\n96", 3},
        {"3*96", 3},        {"16#60", 3}, {"#60", 3},    {"2#1100000", 3},
        {",", 7},           {"/", 7},     {"  , 96", 7}, {"0", 7},
        {"1", 6},           {"-5", 7},    {"-7", 8},     {"-6", 7},
        {"-8", 8},          {"201", 0},   {"97", 2},     {"2147483647", 0},
        {"-2147483647", 8}, {"4*", 7},
    };
    for (const Case& c : cases) {
        TempDir cwd;
        write_file(cwd / "USERLIST.BBS", board);
        RunResult r = run_kavro({.directory = cwd.path(), .input = "\r\n" + c.answer + "\r\n"});
        EXPECT_EQ(r.status, 0) << c.answer;
        EXPECT_EQ(deleted_count(r.out), c.deleted) << "answer '" << c.answer << "'";
    }
}

TEST(Endings, AgesAndNamesUseTheirFieldWidths) {
    // The explicit length of 9 keeps the bytes after the embedded zero, which would otherwise end
    // the string. With 11 blanks they fill the 20-byte name column.
    const std::string odd("N\0\x80\xff name", 9);
    std::string board = make_record("SYSOP", 0) + make_record("FUTURE KID", 0xFF9F) +
                        make_record(std::string(41, ' '), 0x0021) + make_record(odd, 0x1621);
    TempDir cwd;
    write_file(cwd / "USERLIST.BBS", board);
    // The limit of 30000 is above every age here, so all four are saved. The age -42659 fills its
    // six columns with no blank to spare, and it is too low for a signed 16-bit number.
    RunResult r = run_kavro({.directory = cwd.path(), .input = "\r\n30000\r\n"});
    // number in 5, a blank, 20 bytes of the name as stored, age in 6
    EXPECT_NE(r.out.find("    1 SYSOP                 4092 Saved.\r\n"
                         "    2 FUTURE KID          -42659 Saved.\r\n"
                         "    3                       4091 Saved.\r\n"
                         "    4 " +
                         odd + std::string(11, ' ') + "    73 Saved.\r\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace kavro::testing
