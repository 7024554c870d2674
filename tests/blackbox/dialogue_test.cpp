// The dialogue on redirected streams: the exact bytes, every form of answer, every refusal.
#include <gtest/gtest.h>

#include <random>

#include "run_kavro.h"

namespace kavro::testing {
namespace {

// Runs the program in empty temporary folders with chosen bytes on standard input and checks exit
// status, error text and output. The input holds a directory line and then a day count. Accepted
// answers lead to the not-found ending with status 0, since no folder holds a user file; refused
// ones lead to a numbered report with status 1. The refusals share one parameterized body, which
// takes the report number and the prompt from its case. The last test sends random bytes and
// accepts either outcome.
std::string pad32(std::string s) {
    s.resize(32, ' ');
    return s;
}

TEST(Dialogue, NotFoundEndingOnRedirectedStreams) {
    TempDir board;
    RunResult r = run_kavro({.directory = board.path(), .input = "\r\n30\r\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, not_found_run(""));
    EXPECT_TRUE(list_dir(board.path()).empty());
}

TEST(Dialogue, DirectoryAnswerIsCutToThirtyTwoOrPadded) {
    struct Case {
        std::string answer, file_spec;
    };
    // The joined path is held to 32 bytes: forty q's fill it, so no file name follows, while abc
    // plus the 13 bytes of "\USERLIST.BBS" makes 16 and gets 16 blanks. Leading blanks stay and a
    // trailing blank goes before the backslash is added. The NUL case passes its lengths, 3 and
    // 16, because a plain literal would end at the NUL.
    const Case cases[] = {
        {std::string(40, 'q'), std::string(32, 'q')},
        {"abc", pad32("abc\\USERLIST.BBS")},
        {"  C:\\X ", pad32("  C:\\X\\USERLIST.BBS")},
        {"a\tb", pad32("a\tb\\USERLIST.BBS")},
        {std::string("n\0l", 3), pad32(std::string("n\0l\\USERLIST.BBS", 16))},
    };
    for (const Case& c : cases) {
        TempDir board;
        RunResult r = run_kavro({.directory = board.path(), .input = c.answer + "\n30\n"});
        EXPECT_EQ(r.status, 0) << c.answer;
        EXPECT_EQ(r.out, dialogue_prefix() + processing_lines_for(c.file_spec) +
                             not_found_lines_for(c.file_spec))
            << c.answer;
        EXPECT_TRUE(list_dir(board.path()).empty());
    }
}

TEST(Dialogue, LongLinesAreReadInPiecesAndDiscarded) {
    TempDir board;
    // Ten megabytes on the directory line; the day count on the next line still counts.
    std::string big(10 * 1024 * 1024, 'w');
    // Two blank lines stand before the day count and are skipped; the word after 30 is ignored.
    RunResult r =
        run_kavro({.directory = board.path(), .input = big + "\r\n\r\n  \t\r\n 30 rest\r\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, not_found_run(std::string(32, 'w')));
}

TEST(Dialogue, ALastLineWithoutLineEndIsStillALine) {
    TempDir board;
    RunResult r = run_kavro({.directory = board.path(), .input = "\n30"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, not_found_run(""));
}

struct Refusal {
    const char* what;  // the case's name
    std::string input;
    int number;
    // Selects the expected output: stopped at the first prompt if true, at the day count if false.
    bool at_path_prompt;
};

// Must stay in the namespace of Refusal, where googletest looks it up; it keeps inputs of ten
// megabytes out of the failure messages.
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.what;
}

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, StopWithTheirNumber) {
    const Refusal& c = GetParam();
    TempDir board;
    // An empty input is given as the null stream, so the first read meets end of input at once.
    RunResult r = run_kavro({.directory = board.path(),
                             .input = c.input,
                             .input_from = c.input.empty() ? Stream::null() : Stream::piped()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report(c.number, "READ", "CON"));
    EXPECT_EQ(r.out, c.at_path_prompt ? stopped_at_path_prompt() : stopped_at_days_prompt());
    EXPECT_TRUE(list_dir(board.path()).empty()) << "nothing is opened or created";
}

// Each input starts with an empty directory line, so the refusal comes at the day count. Both
// 2147483648 and -2147483648 are out of range, although the negative one would fit 32 bits. The
// NUL case needs its length of 4 to keep the bytes after the 9.
INSTANTIATE_TEST_SUITE_P(
    DayCount, Refusals,
    ::testing::Values(Refusal{"Letters", "\nabc\n", 6101, false},
                      Refusal{"DecimalPoint", "\n96.5\n", 6101, false},
                      Refusal{"TrailingLetter", "\n9x\n", 6101, false},
                      Refusal{"Exponent", "\n1e2\n", 6101, false},
                      Refusal{"NulInTheValue", std::string("\n9\0\n", 4), 6101, false},
                      Refusal{"TwoToThe31", "\n2147483648\n", 6100, false},
                      Refusal{"MinusTwoToThe31", "\n-2147483648\n", 6100, false},
                      Refusal{"AThousandDigits", "\n" + std::string(1000, '7') + "\n", 6100, false},
                      Refusal{"TenMegabytesOfDigits", "\n" + std::string(10 << 20, '1') + "\n",
                              6100, false},
                      Refusal{"BaseOne", "\n1#1\n", 6303, false},
                      Refusal{"Base37", "\n37#1\n", 6303, false},
                      Refusal{"TwoNumberSigns", "\n16#1#1\n", 6302, false},
                      Refusal{"Quoted", "\n'30'\n", 6504, false},
                      Refusal{"InParentheses", "\n(30)\n", 6504, false},
                      Refusal{"RepeatCount0", "\n0*30\n", 6502, false},
                      Refusal{"RepeatCount65536", "\n65536*30\n", 6502, false},
                      Refusal{"SecondRepeatCount", "\n2*3*30\n", 6503, false},
                      Refusal{"EndOfInputAtTheDayCount", "\n", 6501, false},
                      Refusal{"OnlyBlankLinesLeft", "\n\r\n   \r\n\t\n", 6501, false},
                      Refusal{"CtrlZLineAtTheDayCount", "\n\x1a\r\n", 6501, false},
                      Refusal{"CtrlZLineWithAHostLineEnd", "\n\x1a\n", 6501, false}),
    [](const auto& info) { return std::string(info.param.what); });

// Here the input ends on the directory line itself. Ctrl-Z counts as end of input even after text,
// as in "ab\x1a", and the 30 on the next line does not rescue the run.
INSTANTIATE_TEST_SUITE_P(
    Directory, Refusals,
    ::testing::Values(Refusal{"EmptyInput", "", 6501, true},
                      Refusal{"CtrlZLineAtThePathPrompt", "\x1a\r\n30\r\n", 6501, true},
                      Refusal{"TextThenCtrlZ", "ab\x1a\r\n30\r\n", 6501, true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Dialogue, AReadErrorStopsWith6500) {
    TempDir board;
    // A directory as standard input: every read of it fails.
    RunResult r = run_kavro({.directory = board.path(), .input_from = Stream::file(board.path())});
    EXPECT_EQ(r.status, 1);
    // A failed read has its own number, 6500, apart from the 6501 of plain end of input.
    EXPECT_EQ(r.err, report(6500, "READ", "CON"));
    EXPECT_EQ(r.out, stopped_at_path_prompt());
}

TEST(Dialogue, OutputOnAFullDeviceStopsWith6422) {
    TempDir board;
    RunResult r = run_kavro(
        {.directory = board.path(), .input = "\n30\n", .output_to = Stream::file("/dev/full")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report(6422, "WRITE", "CON"));
    EXPECT_TRUE(list_dir(board.path()).empty());
}

TEST(Dialogue, BinaryNoiseGetsAnAnswerOrAReport) {
    // The fixed seed makes every run of the test use the same forty inputs, so a failing round can
    // be repeated.
    std::mt19937 random(20261222);
    auto is_console_read_report = [](const std::string& err) {
        // The fixed text takes 34 of the 37 bytes, which leaves three for the rest of the number
        // after F6.
        return err.size() == 37 && err.starts_with("\r\nrun-time error F6") &&
               err.ends_with(": READ(CON)\r\n\r\n");
    };
    for (int round = 0; round < 40; ++round) {
        std::string noise(static_cast<std::size_t>(random() % 600), '\0');
        for (char& c : noise)
            c = static_cast<char>(random());
        TempDir board;
        RunResult r = run_kavro({.directory = board.path(),
                                 .input = noise,
                                 .input_from = noise.empty() ? Stream::null() : Stream::piped()});
        // A death by signal ends the test here, since status and output would then mean nothing.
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
