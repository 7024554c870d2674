// What kavro-nightly shows and leaves besides its purge: control bytes from a user's name or a
// path kept from the terminal but not from a file or the log, output that cannot be written,
// and the backups folder of a run that kept no copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fault_kit.h"
#include "nightly_support.h"
#include "shell.h"
#include "skip_or_fail.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string preview_head(const fs::path& board, int days) {
    return "Preview of " + shown(board, "USERLIST.BBS") + " with " + std::to_string(days) +
           " days; nothing of the board is changed.\n" +
           (running_as_root() ? "A run now would act as account root (uid 0).\n" : "");
}

// Users whose names hold a C1 control as a byte and as UTF-8, a C0 control, and a letter of
// the DOS code page (0x81, u with diaeresis) that is a C1 byte too.
Board board_with_controls() {
    return make_board({{"SYSOP", 400},
                       {"CSI\x9B"
                        "2J",
                        500},
                       {"UTF\xC2\x9B"
                        "2J",
                        500},
                       {"ESC\x1B[2J", 500},
                       {"M\x81LLER", 500},
                       {"KEPT", 10}},
                      365);
}

std::string preview_of_controls(const fs::path& board, const std::vector<std::string>& names) {
    std::string text =
        preview_head(board, 365) + "Users whose last call is 365 days ago or more:\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string number = std::to_string(i + 2);
        text += std::string(7 - number.size(), ' ') + number + "     500  " + names[i] + "\n";
    }
    return text +
           "Processed 6 users: 4 old enough to delete, 2 to keep (record 1 included).\n"
           "A run now would delete these 4 users and write the 2 others back sorted "
           "(status 0).\n";
}

class NightlyControls : public HostFaults {};

// To a file or a pipe the names' bytes are as stored but for the C0 controls; to a terminal
// every control, C1 ones in either form included, is '?'.
TEST_F(NightlyControls, AreShownOnATerminalAsQuestionMarksAndKeptElsewhere) {
    TempDir top;
    const fs::path board = top / "board";
    fs::create_directories(board);
    write_file(board / "USERLIST.BBS", board_with_controls().file);
    RunResult piped = run_nightly(top.path(), {"--preview", board.string(), "365"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, preview_of_controls(board, {"CSI\x9B"
                                                     "2J",
                                                     "UTF\xC2\x9B"
                                                     "2J",
                                                     "ESC?[2J", "M\x81LLER"}));
    RunResult screen = run_nightly(top.path(), {"--preview", board.string(), "365"},
                                   {.output_to = Stream::terminal()});
    EXPECT_EQ(screen.status, 0);
    EXPECT_EQ(screen.screen, preview_of_controls(board, {"CSI?2J", "UTF?2J", "ESC?[2J", "M?LLER"}));
}

// As the operator's terminal shows it: a control let through would have cleared the screen.
TEST_F(NightlyControls, APreviewInTmuxShowsThemAsQuestionMarks) {
    if (std::string why = tmux_refusal(); !why.empty()) KAVRO_SKIP_OR_FAIL(tool, why);
    if (faketime_library().empty()) KAVRO_SKIP_OR_FAIL(tool, "the date library is missing");
    TempDir top;
    const fs::path board = top / "board";
    fs::create_directories(board);
    write_file(board / "USERLIST.BBS", board_with_controls().file);
    const std::string command =
        shell_line(
            dated_command({nightly_binary(), "--preview", board.string(), "365"}, NightlyDate)) +
        "; echo ENDED $?; exec sleep 600";
    TmuxWindow pane(top.path(), command, 120, 30);
    std::string screen;
    for (int i = 0; i < 200 && screen.find("ENDED") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        screen = pane.capture();
    }
    ASSERT_NE(screen.find("ENDED 0"), std::string::npos) << screen;
    EXPECT_NE(screen.find(preview_head(board, 365)), std::string::npos) << screen;
    for (const char* line : {"      2     500  CSI?2J\n", "      3     500  UTF?2J\n",
                             "      4     500  ESC?[2J\n", "      5     500  M?LLER\n"}) {
        EXPECT_NE(screen.find(line), std::string::npos) << line << " in\n" << screen;
    }
}

// A board's path with C1 controls: \xHH in the log and on a pipe, '?' on a terminal.
TEST_F(NightlyControls, InABoardsPathAreEscapedInTheLog) {
    TempDir top;
    const fs::path board = top / ("b\x9Bx\xC2\x9By");
    make_sample_board(board / "USERLIST.BBS", 300, {"--span", "730"});
    RunResult r = run_nightly(top.path(), {"--summary", board.string(), "730"});
    EXPECT_EQ(r.status, 3);
    const std::string fields =
        "days=730 ending=nothing-to-do status=3 processed=300 deleted=0 "
        "kept=300 copy=none board=\"" +
        shown(top.path()) + "/b\\x9Bx\\xC2\\x9By\"";
    EXPECT_EQ(log_lines(board / "kavro-nightly.log"),
              std::vector<std::string>{NightlyStamp + fields});
    EXPECT_EQ(r.out, fields + "\n");

    const fs::path empty = top / ("e\x9Bx\xC2\x9By");
    fs::create_directories(empty);
    const std::string message = "kavro-nightly: %: not-found (status 5): no USERLIST.BBS in %\n";
    auto with = [&](const std::string& path) {
        std::string m = message;
        for (std::size_t at; (at = m.find('%')) != std::string::npos;)
            m.replace(at, 1, path);
        return m;
    };
    RunResult piped = run_nightly(top.path(), {empty.string(), "365"});
    EXPECT_EQ(piped.status, 5);
    EXPECT_EQ(piped.err, with(shown(empty)));
    RunResult screen =
        run_nightly(top.path(), {empty.string(), "365"}, {.error_to = Stream::terminal()});
    EXPECT_EQ(screen.status, 5);
    EXPECT_EQ(screen.screen, with(shown(top.path()) + "/e?x?y"));
}

// --- Output that cannot be written --------------------------------------------------------

class NightlyFullOutput : public HostFaults {
  protected:
    void SetUp() override {
        HostFaults::SetUp();
        if (IsSkipped()) return;
        full_ = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (full_ < 0) KAVRO_SKIP_OR_FAIL(facility, "no /dev/full");
    }
    void TearDown() override {
        if (full_ >= 0) ::close(full_);
    }
    RunResult run(const fs::path& cwd, std::vector<std::string> arguments) {
        return run_nightly(cwd, std::move(arguments), {.output_to = Stream::descriptor(full_)});
    }
    int full_ = -1;
};

// The preview and the help are what they print: lost, they failed. A run's output is not what
// it is for (the log is), so a run goes on and ends as it would have.
TEST_F(NightlyFullOutput, FailsAPreviewAndTheHelpButNotARun) {
    TempDir top;
    const fs::path board = top / "board";
    make_sample_board(board / "USERLIST.BBS", 300, {"--span", "730"});
    const std::string before = snapshot(top.path());
    const std::string lost = "kavro-nightly: cannot write to standard output: no space left\n";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--preview", board.string(), "365"}, 1, lost},
        {{"--preview", "--summary", board.string(), "730"}, 1, lost},
        // The preview's own status stands where it is a failure already: its words on stderr.
        {{"--preview", (top / "nowhere").string(), "365"}, 5, ""},
        {{"--help"}, 1, lost},
        {{"--version"}, 1, lost},
    };
    for (const Case& c : cases) {
        RunResult r = run(top.path(), c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments[0] << " " << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << c.arguments[0];
        }
    }
    EXPECT_EQ(snapshot(top.path()), before);

    RunResult purge = run(top.path(), {board.string(), "365"});
    EXPECT_EQ(purge.status, 0) << purge.err;
    EXPECT_EQ(purge.err, "");
    RunResult summary = run(top.path(), {"--summary", board.string(), "730"});
    EXPECT_EQ(summary.status, 3) << summary.err;
    EXPECT_EQ(log_lines(board / "kavro-nightly.log").size(), 2u);
}

// --- The backups folder ------------------------------------------------------------------

// A run that kept no copy takes away the backups folder it made; one it did not make stays,
// empty or not, and one that holds the run's copy stays.
TEST(NightlyBackupsFolder, MadeAndLeftEmptyGoesAgain) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int days;
        int status;
        bool there_before;
        bool kept;
    };
    const Case cases[] = {
        {"NothingToDo", {}, 730, 3, false, false},
        {"OverTheLimit", {"--max-delete", "1"}, 365, 7, false, false},
        {"Sorted", {}, 365, 0, false, true},
        {"NothingToDoInAFolderThereBefore", {}, 730, 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top;
        const fs::path board = top / "board";
        make_sample_board(board / "USERLIST.BBS", 300, {"--span", "730"});
        if (c.there_before) {
            fs::create_directory(board / "kavro-backups");
            fs::permissions(board / "kavro-backups", fs::perms::owner_all);
        }
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {board.string(), std::to_string(c.days)});
        RunResult r = run_nightly(top.path(), arguments);
        EXPECT_EQ(r.status, c.status) << r.err;
        const bool folder = c.there_before || c.kept;
        EXPECT_EQ(list_dir(board),
                  folder ? (std::vector<std::string>{"USERLIST.BBS", "kavro-backups",
                                                     "kavro-nightly.log"})
                         : (std::vector<std::string>{"USERLIST.BBS", "kavro-nightly.log"}));
        if (folder) {
            EXPECT_EQ(list_dir(board / "kavro-backups"),
                      c.kept ? std::vector<std::string>{FirstCopy} : std::vector<std::string>{});
        }
    }
}

// A --backups folder elsewhere that the run made goes too; its parent stays as it was.
TEST(NightlyBackupsFolder, AGivenFolderMadeGoesAgain) {
    TempDir top;
    const fs::path board = top / "board";
    make_sample_board(board / "USERLIST.BBS", 300, {"--span", "730"});
    fs::create_directory(top / "copies");
    RunResult r = run_nightly(
        top.path(), {"--backups", (top / "copies" / "nightly").string(), board.string(), "730"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(list_dir(top / "copies").empty());
    EXPECT_EQ(list_dir(board), (std::vector<std::string>{"USERLIST.BBS", "kavro-nightly.log"}));
}

}  // namespace
}  // namespace kavro::testing
