// The dialogue on a real pseudo-terminal: what the operator's screen shows (the utility's bytes
// and the terminal's echo, in order), typed lines too long for the buffer, the end-of-file
// character, and one stream on the terminal with the other redirected.
#include <gtest/gtest.h>

#include <filesystem>

#include "fault_kit.h"
#include "run_kavro.h"

namespace kavro::testing {
namespace {

// Standard input and output on the terminal, as at the operator's desk.
RunResult run_at_terminal(const std::filesystem::path& home, const std::vector<Keys>& keys,
                          TerminalMode mode = {}, Stream error = Stream::piped()) {
    return run_kavro({.directory = home,
                      .input_from = Stream::terminal(),
                      .output_to = Stream::terminal(),
                      .error_to = error,
                      .keys = keys,
                      .mode = mode});
}

class ReportOnScreen : public HostFaults {};

void expect_no_run_files(const std::filesystem::path& dir) {
    EXPECT_TRUE(files_starting_with(dir, "ZZ").empty());
    EXPECT_TRUE(files_starting_with(dir, "KV").empty());
}

struct LineEndStyle {
    const char* what;
    TerminalMode mode;
    std::string enter;  // the keys that end a typed line
    std::string echo;   // what the terminal shows for them
};

// Tests are named by their case, not by the bytes of their parameters.
void PrintTo(const LineEndStyle& c, std::ostream* os) {
    *os << c.what;
}

class WholeRunOnTerminal : public HostFaultsWith<LineEndStyle> {};

TEST_P(WholeRunOnTerminal, AnswersSitOnThePromptLinesAndAnEmptyLineFollows) {
    const LineEndStyle& style = GetParam();
    TempDir home;
    std::filesystem::create_directory(home / "BBS");
    Board board = make_board({{"SYSOP ONE", 400},
                              {"DORA ZED", 10},
                              {"EVE OLD", 45},
                              {"AMY BEE", 29},
                              {"CARL ACE", 30},
                              {"BOB CAT", 0}},
                             30);
    write_file(home / "BBS" / "USERLIST.BBS", board.file);

    RunResult r = run_at_terminal(
        home.path(), {{PathPrompt, "BBS" + style.enter}, {DaysPrompt, "30" + style.enter}},
        style.mode);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.screen, up_to_path_prompt() + "BBS" + style.echo + "\r\n" + days_block() + "30" +
                            style.echo + "\r\n" + processing_lines("BBS") + board.user_lines +
                            totals_lines(6, 2) + sort_start_lines(4) + std::string(RewriteLines));
    const std::vector<std::string>& k =
        board.kept_records;  // SYSOP ONE, DORA ZED, AMY BEE, BOB CAT
    EXPECT_EQ(read_file(home / "BBS" / "USERLIST.BBS"), k[0] + k[2] + k[3] + k[1]);
    EXPECT_EQ(list_dir(home / "BBS"), std::vector<std::string>{"USERLIST.BBS"});
    EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"BBS"});
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, WholeRunOnTerminal,
    ::testing::Values(
        // The host's terminal: Enter sends CR, which the terminal turns into the line feed.
        LineEndStyle{"EnterAsLineFeed", {.enter_as_line_feed = true}, "\r", "\n"},
        // A terminal that hands over CR LF as typed, as the board's home system does.
        LineEndStyle{"CarriageReturnLineFeed",
                     {.enter_as_line_feed = false, .echo_control = false},
                     "\r\n",
                     "\r\n"}),
    [](const auto& info) { return std::string(info.param.what); });

struct TypedStop {
    const char* what;
    TerminalMode mode;
    std::vector<Keys> keys;
    std::string screen;  // what the screen holds at the end
    int number;          // the failure number, 0 for a normal run
};

void PrintTo(const TypedStop& c, std::ostream* os) {
    *os << c.what;
}

class TypedLines : public HostFaultsWith<TypedStop> {};

// A run that ends normally (number 0) or stops reading the console with that number.
void expect_ending(const RunResult& r, int number) {
    if (number == 0) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, report(number, "READ", "CON"));
    }
}

TEST_P(TypedLines, EndAsTheTerminalDeliversThem) {
    const TypedStop& c = GetParam();
    TempDir home;
    RunResult r = run_at_terminal(home.path(), c.keys, c.mode);
    EXPECT_EQ(r.screen, c.screen);
    expect_ending(r, c.number);
    EXPECT_TRUE(list_dir(home.path()).empty()) << "nothing is opened or created";
}

const std::string Line131(131, 'p');
const std::string Line132(132, 'p');

INSTANTIATE_TEST_SUITE_P(
    Terminal, TypedLines,
    ::testing::Values(
        // 131 characters and the line feed fill the buffer exactly and end the line.
        TypedStop{"Line131FitsWithItsLineEnd",
                  {},
                  {{PathPrompt, Line131 + "\r"}, {DaysPrompt, "30\r"}},
                  up_to_path_prompt() + Line131 + "\n\r\n" + days_block() + "30\n\r\n" +
                      processing_lines(Line131) + not_found_lines(Line131),
                  0},
        // The terminal hands over the first 132 bytes; no line feed among them.
        TypedStop{"Line132AtThePathPrompt",
                  {},
                  {{PathPrompt, Line132 + "\r"}},
                  up_to_path_prompt() + Line132 + "\n\r\n",
                  6407},
        TypedStop{"Line140AtTheDaysPrompt",
                  {},
                  {{PathPrompt, "\r"}, {DaysPrompt, std::string(140, '1') + "\r"}},
                  up_to_path_prompt() + "\n\r\n" + days_block() + std::string(140, '1') + "\n\r\n",
                  6407},
        // The end-of-file character is delivered, not taken as the suspend key.
        TypedStop{"CtrlZEnterAtThePathPrompt",
                  {},
                  {{PathPrompt, "\x1a\r"}},
                  up_to_path_prompt() + "^Z\n\r\n",
                  6501},
        TypedStop{"TextThenCtrlZAtThePathPrompt",
                  {},
                  {{PathPrompt, "ab\x1a\r"}},
                  up_to_path_prompt() + "ab^Z\n\r\n",
                  6501},
        TypedStop{"CtrlZCarriageReturnLineFeedAtTheDaysPrompt",
                  {.enter_as_line_feed = false, .echo_control = false},
                  {{PathPrompt, "\r\n"}, {DaysPrompt, "\x1a\r\n"}},
                  up_to_path_prompt() + "\r\n\r\n" + days_block() + "\x1a\r\n\r\n",
                  6501},
        // The terminal's own end-of-file key: the read returns nothing.
        TypedStop{"CtrlDAtThePathPrompt",
                  {},
                  {{PathPrompt, "\x04"}},
                  up_to_path_prompt() + "\r\n",
                  6501}),
    [](const auto& info) { return std::string(info.param.what); });

class NamesOnScreen : public HostFaults {};

// kavro writes a name's bytes as stored, whatever they are (a DOS code page's letters among
// them), on a terminal as on a pipe: the nightly's filter of control bytes is not kavro's.
TEST_F(NamesOnScreen, AreTheStoredBytes) {
    TempDir home;
    std::filesystem::create_directory(home / "BBS");
    Board board = make_board({{"SYSOP ONE", 400},
                              {"CSI\x9B"
                               "2J",
                               10},
                              {"UTF\xC2\x9B"
                               "2J",
                               45},
                              {"ESC\x1B[2J", 20},
                              {"M\x81LLER", 31}},
                             30);
    write_file(home / "BBS" / "USERLIST.BBS", board.file);
    ASSERT_NE(board.user_lines.find("CSI\x9B"
                                    "2J"),
              std::string::npos);
    ASSERT_NE(board.user_lines.find("UTF\xC2\x9B"
                                    "2J"),
              std::string::npos);
    ASSERT_NE(board.user_lines.find("ESC\x1B[2J"), std::string::npos);
    ASSERT_NE(board.user_lines.find("M\x81LLER"), std::string::npos);
    RunResult r = run_at_terminal(home.path(), {{PathPrompt, "BBS\r"}, {DaysPrompt, "30\r"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.screen, up_to_path_prompt() + "BBS\n\r\n" + days_block() + "30\n\r\n" +
                            processing_lines("BBS") + board.user_lines + totals_lines(5, 2) +
                            sort_start_lines(3) + std::string(RewriteLines));
}

// Standard error on the terminal too, as at the operator's desk: the report shows after the
// echoed answer, and the line end still owed comes after the report.
TEST_F(ReportOnScreen, FollowsTheEchoedAnswer) {
    struct Case {
        std::vector<Keys> keys;
        std::string screen;
    };
    const Case cases[] = {
        {{{PathPrompt, "\x1a\r"}},
         up_to_path_prompt() + "^Z\n" + report(6501, "READ", "CON") + "\r\n"},
        // The day answer's line is consumed before it is refused: no line end is owed.
        {{{PathPrompt, "\r"}, {DaysPrompt, "abc\r"}},
         up_to_path_prompt() + "\n\r\n" + days_block() + "abc\n" + report(6101, "READ", "CON")},
    };
    for (const Case& c : cases) {
        TempDir home;
        RunResult r = run_at_terminal(home.path(), c.keys, {}, Stream::terminal());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.screen, c.screen);
        EXPECT_TRUE(list_dir(home.path()).empty());
    }
}

struct MixedCase {
    const char* what;
    Stream input, output;
    std::vector<Keys> keys;
    std::string piped;
    std::string screen, out;
    int number;
};

void PrintTo(const MixedCase& c, std::ostream* os) {
    *os << c.what;
}

class OneStreamRedirected : public HostFaultsWith<MixedCase> {};

TEST_P(OneStreamRedirected, FollowsTheRedirectedRule) {
    const MixedCase& c = GetParam();
    TempDir home;
    RunResult r = run_kavro({.directory = home.path(),
                             .input = c.piped,
                             .input_from = c.input,
                             .output_to = c.output,
                             .keys = c.keys});
    EXPECT_EQ(r.screen, c.screen);
    EXPECT_EQ(r.out, c.out);
    expect_ending(r, c.number);
    expect_no_run_files(home.path());
}

const std::string NotFoundRun = not_found_run("BBS");

INSTANTIATE_TEST_SUITE_P(
    Terminal, OneStreamRedirected,
    ::testing::Values(
        // Output on a pipe: each prompt is followed by the next record's control blank.
        MixedCase{"InputOnTerminal",
                  Stream::terminal(),
                  Stream::piped(),
                  {{PathPrompt, "BBS\r"}, {DaysPrompt, "30\r"}},
                  "",
                  "BBS\n30\n",
                  NotFoundRun,
                  0},
        // Input still at a terminal: a line too long for the buffer still stops the run.
        MixedCase{"InputOnTerminalLineTooLong",
                  Stream::terminal(),
                  Stream::piped(),
                  {{PathPrompt, Line132 + "\r"}},
                  "",
                  Line132 + "\n",
                  up_to_path_prompt() + "\r\n",
                  6407},
        MixedCase{"OutputOnTerminal",
                  Stream::piped(),
                  Stream::terminal(),
                  {},
                  "BBS\r\n30\r\n",
                  NotFoundRun,
                  "",
                  0},
        // From a pipe a long line is read in pieces, even with the screen a terminal.
        MixedCase{"OutputOnTerminalLongPipedLine",
                  Stream::piped(),
                  Stream::terminal(),
                  {},
                  std::string(200, 'w') + "\r\n30\r\n",
                  dialogue_prefix() + processing_lines(std::string(32, 'w')) +
                      not_found_lines(std::string(32, 'w')),
                  "",
                  0}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kavro::testing
