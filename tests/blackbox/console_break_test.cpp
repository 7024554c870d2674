// Ctrl+C typed at the operator's terminal, for real: tmux runs the utility under test in a pane
// (the Windows build under Wine, whose console is that pane), send-keys types the key. At a
// prompt the run ends at once with no failure report; in the middle of the purge (standard
// output into a pipe nobody reads, so the run is caught there) its scratch file goes too. The
// list is as it was, and the shell sees the interruption: the Linux build ends by SIGINT (130
// from the shell), the Windows build with STATUS_CONTROL_C_EXIT (0xC000013A, of which Wine
// hands the low byte, 58, to the Linux side; with no handler of the utility's own Wine ends it
// with 0 and leaves the scratch file).
// Under Wine a console read is not cut short by Ctrl+C as on Windows (it waits on while the
// handler runs), so the prompt cases there show the handler's exit, not the read's answer to
// Ctrl+C. Closing the pane is no case: Wine ends the program on the hang-up at once, with no
// CTRL_CLOSE_EVENT for its handler.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fault_kit.h"
#include "run_kavro.h"
#include "shell.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class Done>
bool wait_until(Done done, std::chrono::seconds within) {
    auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// The utility's command line, the date fixed in the first program of it (the utility, or the
// emulator that runs it).
std::string kavro_command() {
    std::vector<std::string> words = runner();
    words.push_back(kavro_binary());
    return shell_line(dated_command(words));
}

struct BreakCase {
    const char* name;
    const char* answer;  // typed at the path prompt before Ctrl+C at the next one
    bool mid_purge;
};

class CtrlC : public ::testing::TestWithParam<BreakCase> {
  protected:
    void SetUp() override {
        if (std::string why = tmux_refusal(); !why.empty()) GTEST_SKIP() << why;
    }
};

TEST_P(CtrlC, EndsTheRunCleanlyAndTheShellSeesIt) {
    const BreakCase& c = GetParam();
    TempDir home;
    fs::create_directory(home / "BBS");
    const Board board = board_longer_than_a_pipe();
    write_file(home / "BBS" / "USERLIST.BBS", board.file);
    write_file(home / "answers", "BBS\r\n30\r\n");
    TempDir box;
    const std::string status = shell_word((box / "status").string());
    // The shell traps SIGINT so that it goes on to write the status (the utility gets the
    // default action back); mid-purge the reader of the output ignores it, so that the run is
    // not stopped by a closed pipe instead.
    const std::string run = "trap : INT; " + kavro_command();
    const std::string script = c.mid_purge ? "{ " + run + " <answers; echo $? >" + status +
                                                 "; } | (trap '' INT; exec sleep 600)\n"
                                           : run + "; echo $? >" + status + "\nexec sleep 600\n";
    write_file(box / "run.sh", script);
    TmuxWindow pane(home.path(), "bash " + shell_word((box / "run.sh").string()), 80, 40);
    // A Wine prefix may take a while to start its first program.
    if (c.mid_purge) {
        ASSERT_TRUE(
            wait_until([&] { return !files_starting_with(home.path(), "ZZ").empty(); }, 120s))
            << "no scratch file appeared; the screen:\n"
            << pane.capture();
        std::this_thread::sleep_for(1s);  // blocked on the full pipe by now
    } else {
        ASSERT_TRUE(
            wait_until([&] { return pane.capture().find("PATHspec:") != std::string::npos; }, 120s))
            << pane.capture();
        if (*c.answer != '\0') {
            pane.type(c.answer);
            pane.press("Enter");
            ASSERT_TRUE(
                wait_until([&] { return pane.capture().find("Days:") != std::string::npos; }, 60s))
                << pane.capture();
        }
        std::this_thread::sleep_for(300ms);  // in the read by now
    }
    pane.press("C-c");
    // The shell makes the file before it writes the status into it.
    ASSERT_TRUE(wait_until([&] { return read_file(box / "status").ends_with("\n"); }, 60s))
        << "the run did not end on Ctrl+C; the screen:\n"
        << pane.capture();
    const int shell_status = std::stoi(read_file(box / "status"));
    EXPECT_EQ(shell_status, windows_build() ? 0xC000013A & 0xff : 128 + 2) << pane.capture();
    EXPECT_EQ(pane.capture().find("run-time error"), std::string::npos) << pane.capture();
    EXPECT_EQ(read_file(home / "BBS" / "USERLIST.BBS"), board.file);
    EXPECT_EQ(list_dir(home / "BBS"), std::vector<std::string>{"USERLIST.BBS"});
    EXPECT_EQ(files_starting_with(home.path(), "ZZ"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Moments, CtrlC,
                         ::testing::Values(BreakCase{"AtThePathPrompt", "", false},
                                           BreakCase{"AtTheDaysPrompt", "BBS", false},
                                           BreakCase{"MidPurge", "", true}),
                         [](const ::testing::TestParamInfo<BreakCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kavro::testing
