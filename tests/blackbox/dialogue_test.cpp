// The dialogue on redirected streams: the exact bytes, every form of answer, every refusal.
#include <gtest/gtest.h>

#include <random>

#include "run_kavro.h"

namespace kavro::testing {
namespace {

constexpr const char* PathPrompt = " Enter MOLTRAX User PATHspec: ";
constexpr const char* DaysPrompt = " Days: ";

// What standard output holds when the run stops at a prompt: everything up to the prompt, then
// the line end still owed.
std::string stopped_at_path_prompt() {
    std::string p = dialogue_prefix();
    return p.substr(0, p.find(PathPrompt) + std::string(PathPrompt).size()) + "\r\n";
}

std::string stopped_at_days_prompt() {
    std::string p = dialogue_prefix();
    return p.substr(0, p.find(DaysPrompt) + std::string(DaysPrompt).size()) + "\r\n";
}

std::string not_found_tail(const std::string& spec32) {
    return " Processing MOLTRAX: " + spec32 +
           "\r\n"
           "Base date:  3-15-1991\r\n"
           "\r\n"
           " I couldn't find: " +
           spec32 +
           "\r\n"
           " Run me again and get it right this time!\r\n";
}

std::string pad32(std::string s) {
    s.resize(32, ' ');
    return s;
}

TEST(Dialogue, NotFoundEndingOnRedirectedStreams) {
    TempDir board;
    RunResult r = run_kavro({.input = "\r\n30\r\n", .directory = board.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, dialogue_prefix() + not_found_tail(pad32("USERLIST.BBS")));
    EXPECT_TRUE(list_dir(board.path()).empty());
}

TEST(Dialogue, DirectoryAnswerIsCutToThirtyTwoOrPadded) {
    struct Case {
        std::string answer, file_spec;
    };
    const Case cases[] = {
        {std::string(40, 'q'), std::string(32, 'q')},
        {"abc", pad32("abc\\USERLIST.BBS")},
        {"  C:\\X ", pad32("  C:\\X\\USERLIST.BBS")},
        {"a\tb", pad32("a\tb\\USERLIST.BBS")},
        {std::string("n\0l", 3), pad32(std::string("n\0l\\USERLIST.BBS", 16))},
    };
    for (const Case& c : cases) {
        TempDir board;
        RunResult r = run_kavro({.input = c.answer + "\n30\n", .directory = board.path()});
        EXPECT_EQ(r.status, 0) << c.answer;
        EXPECT_EQ(r.out, dialogue_prefix() + not_found_tail(c.file_spec)) << c.answer;
        EXPECT_TRUE(list_dir(board.path()).empty());
    }
}

TEST(Dialogue, LongLinesAreReadInPiecesAndDiscarded) {
    TempDir board;
    // Ten megabytes on the directory line; the day count on the next line still counts.
    std::string big(10 * 1024 * 1024, 'w');
    RunResult r =
        run_kavro({.input = big + "\r\n\r\n  \t\r\n 30 rest\r\n", .directory = board.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dialogue_prefix() + not_found_tail(std::string(32, 'w')));
}

TEST(Dialogue, ALastLineWithoutLineEndIsStillALine) {
    TempDir board;
    RunResult r = run_kavro({.input = "\n30", .directory = board.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dialogue_prefix() + not_found_tail(pad32("USERLIST.BBS")));
}

struct Refusal {
    const char* what;
    std::string input;
    int number;
    bool at_path_prompt;
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, StopWithTheirNumber) {
    const Refusal& c = GetParam();
    TempDir board;
    RunResult r =
        run_kavro({.input = c.input, .close_input = c.input.empty(), .directory = board.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report(c.number, "READ", "CON"));
    EXPECT_EQ(r.out, c.at_path_prompt ? stopped_at_path_prompt() : stopped_at_days_prompt());
    EXPECT_TRUE(list_dir(board.path()).empty()) << "nothing is opened or created";
}

INSTANTIATE_TEST_SUITE_P(
    DayCount, Refusals,
    ::testing::Values(
        Refusal{"letters", "\nabc\n", 6101, false},
        Refusal{"decimal point", "\n96.5\n", 6101, false},
        Refusal{"trailing letter", "\n9x\n", 6101, false},
        Refusal{"exponent", "\n1e2\n", 6101, false},
        Refusal{"NUL in the value", std::string("\n9\0\n", 4), 6101, false},
        Refusal{"2^31", "\n2147483648\n", 6100, false},
        Refusal{"-2^31", "\n-2147483648\n", 6100, false},
        Refusal{"a thousand digits", "\n" + std::string(1000, '7') + "\n", 6100, false},
        Refusal{"ten megabytes of digits", "\n" + std::string(10 << 20, '1') + "\n", 6100, false},
        Refusal{"base one", "\n1#1\n", 6303, false}, Refusal{"base 37", "\n37#1\n", 6303, false},
        Refusal{"two number signs", "\n16#1#1\n", 6302, false},
        Refusal{"quoted", "\n'30'\n", 6504, false},
        Refusal{"in parentheses", "\n(30)\n", 6504, false},
        Refusal{"repeat count 0", "\n0*30\n", 6502, false},
        Refusal{"repeat count 65536", "\n65536*30\n", 6502, false},
        Refusal{"second repeat count", "\n2*3*30\n", 6503, false},
        Refusal{"end of input at the day count", "\n", 6501, false},
        Refusal{"only blank lines left", "\n\r\n   \r\n\t\n", 6501, false},
        Refusal{"0x1A line at the day count", "\n\x1a\r\n", 6501, false},
        Refusal{"0x1A line with a host line end", "\n\x1a\n", 6501, false}));

INSTANTIATE_TEST_SUITE_P(
    Directory, Refusals,
    ::testing::Values(Refusal{"empty input", "", 6501, true},
                      Refusal{"0x1A line at the path prompt", "\x1a\r\n30\r\n", 6501, true},
                      Refusal{"text then 0x1A", "ab\x1a\r\n30\r\n", 6501, true}));

TEST(Dialogue, AReadErrorStopsWith6500) {
    TempDir board;
    // A directory as standard input: every read of it fails.
    RunResult r = run_kavro({.input_file = board.path().string(), .directory = board.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report(6500, "READ", "CON"));
    EXPECT_EQ(r.out, stopped_at_path_prompt());
}

TEST(Dialogue, OutputOnAFullDeviceStopsWith6422) {
    TempDir board;
    RunResult r =
        run_kavro({.input = "\n30\n", .directory = board.path(), .output_file = "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report(6422, "WRITE", "CON"));
    EXPECT_TRUE(list_dir(board.path()).empty());
}

TEST(Dialogue, BinaryNoiseGetsAnAnswerOrAReport) {
    std::mt19937 random(20261222);
    auto is_console_read_report = [](const std::string& err) {
        return err.size() == 37 && err.starts_with("\r\nrun-time error F6") &&
               err.ends_with(": READ(CON)\r\n\r\n");
    };
    for (int round = 0; round < 40; ++round) {
        std::string noise(static_cast<std::size_t>(random() % 600), '\0');
        for (char& c : noise)
            c = static_cast<char>(random());
        TempDir board;
        RunResult r =
            run_kavro({.input = noise, .close_input = noise.empty(), .directory = board.path()});
        ASSERT_EQ(r.signal, 0) << "round " << round;
        if (r.status == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.out.find(" Run me again and get it right this time!\r\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(is_console_read_report(r.err)) << r.err;
        }
    }
}

}  // namespace
}  // namespace kavro::testing
