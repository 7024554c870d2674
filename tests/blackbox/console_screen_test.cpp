// The dialogue in a real terminal, as the operator sees it: tmux runs the utility under test (the
// Windows build under Wine, another machine's build under qemu), send-keys types and
// capture-pane reads the screen. Each screen is compared with the one this machine's Linux build
// shows at the same point, run the same way in tmux, and with the text the operator expects.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fault_kit.h"
#include "run_kavro.h"
#include "shell.h"
#include "skip_or_fail.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;

constexpr int Columns = 80;
constexpr int Rows = 60;

int count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// What the screen shows: its lines without trailing blanks, the empty lines at the bottom left
// out, and where the cursor stands.
struct Screen {
    std::vector<std::string> lines;
    int row = 0, column = 0;
    bool operator==(const Screen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Screen& s) {
    os << "cursor at row " << s.row << ", column " << s.column << "\n";
    for (const std::string& l : s.lines)
        os << "|" << l << "\n";
    return os;
}

std::string text_of(const Screen& s) {
    std::string t;
    for (const std::string& l : s.lines)
        t += l + "\n";
    return t;
}

// The lines a terminal shows for bytes written to it (line feeds also return the carriage,
// long lines wrap), for the expected screens.
std::vector<std::string> lines_for(const std::string& bytes) {
    std::vector<std::string> lines{""};
    std::size_t column = 0;
    for (char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            if (column == Columns) {
                lines.emplace_back();
                column = 0;
            }
            std::string& line = lines.back();
            if (line.size() <= column) line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    for (std::string& l : lines)
        l.erase(l.find_last_not_of(' ') + 1);
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// A key the operator presses; `eof` is the end-of-file character, which a Windows console
// takes as Ctrl+Z and a Linux terminal as Ctrl+V Ctrl+Z (Ctrl+Z alone suspends the job there).
struct Key {
    std::string text;  // typed as it stands, unless one of the names below
    bool named = false;
};
Key typed(const std::string& text) {
    return {text, false};
}
const Key Enter{"Enter", true};
const Key EndOfFile{"eof", true};

// The utility in a tmux window of its own; the window stays after the utility ends, so its last
// screen can be read, and its exit status is kept.
class Terminal {
  public:
    Terminal(const fs::path& directory, const std::vector<std::string>& command)
        : status_(home_ / "status"),
          window_(directory,
                  shell_line(command) + "; echo $? >" + shell_word(status_.string()) +
                      "; exec sleep 600",
                  Columns, Rows) {}

    void press(const Key& key, bool windows) {
        if (!key.named) {
            window_.type(key.text);
        } else if (key.text == "eof") {
            window_.press(windows ? "C-z" : "C-v C-z");
        } else {
            window_.press(key.text);
        }
    }

    Screen screen() const {
        Screen s;
        std::istringstream in(window_.capture());
        for (std::string line; std::getline(in, line);)
            s.lines.push_back(line.erase(line.find_last_not_of(' ') + 1));
        while (!s.lines.empty() && s.lines.back().empty())
            s.lines.pop_back();
        std::tie(s.row, s.column) = window_.cursor();
        return s;
    }

    // The screen once it holds `text` `times` times and has stopped changing.
    std::optional<Screen> wait_for(const std::string& text, int times, int seconds) {
        return settle(seconds, [&](const Screen& s) { return count(text_of(s), text) >= times; });
    }

    // The last screen and exit status of the utility, once it has ended.
    std::optional<std::pair<Screen, int>> wait_for_end(int seconds) {
        std::optional<Screen> s =
            settle(seconds, [&](const Screen&) { return fs::exists(status_); });
        if (!s) return std::nullopt;
        return std::pair{*s, std::stoi(read_file(status_))};
    }

  private:
    template <class Done>
    std::optional<Screen> settle(int seconds, Done done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::optional<Screen> last;
        while (std::chrono::steady_clock::now() < deadline) {
            Screen now = screen();
            if (done(now) && last && *last == now) return now;
            last = done(now) ? std::optional<Screen>(now) : std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return std::nullopt;
    }

    TempDir home_;
    fs::path status_;
    TmuxWindow window_;
};

// Keys typed once the screen holds `after` for the `times`-th time.
struct Step {
    std::string after;
    int times;
    std::vector<Key> keys;
};

struct TerminalRun {
    std::vector<Screen> screens;  // before each step's keys, and the last one
    int status = -1;
    bool eof_unseen = false;  // the end-of-file character typed never showed (^Z)
    std::string file;         // the user file afterwards
};

constexpr const char* PathPrompt = " Enter MOLTRAX User PATHspec:";
constexpr const char* DaysPrompt = " Days:";

// One run in a fresh board folder holding `board` as BBS/USERLIST.BBS.
TerminalRun run_in_terminal(const std::vector<std::string>& command, bool windows,
                            const std::string& board, const std::vector<Step>& steps) {
    TempDir home;
    fs::create_directory(home / "BBS");
    write_file(home / "BBS" / "USERLIST.BBS", board);
    Terminal terminal(home.path(), command);
    TerminalRun run;
    // A Wine prefix may take a while to start its first program.
    const int seconds = windows ? 120 : 60;
    for (const Step& step : steps) {
        std::optional<Screen> s = terminal.wait_for(step.after, step.times, seconds);
        if (!s) {
            ADD_FAILURE() << "the screen never showed \"" << step.after << "\"; it holds:\n"
                          << terminal.screen();
            return run;
        }
        run.screens.push_back(*s);
        for (const Key& k : step.keys)
            terminal.press(k, windows);
        // Every console echoes the end-of-file character as ^Z; a console that does not has
        // taken the key for something else, and the run goes on from another answer.
        bool eof = std::any_of(step.keys.begin(), step.keys.end(),
                               [](const Key& k) { return k.named && k.text == "eof"; });
        if (eof && !terminal.wait_for("^Z", count(text_of(*s), "^Z") + 1, 5)) {
            run.screens.push_back(terminal.screen());
            run.eof_unseen = true;
            return run;
        }
    }
    auto end = terminal.wait_for_end(seconds);
    if (!end) {
        ADD_FAILURE() << "the utility did not end; the screen holds:\n" << terminal.screen();
        return run;
    }
    run.screens.push_back(end->first);
    run.status = end->second;
    run.file = read_file(home / "BBS" / "USERLIST.BBS");
    return run;
}

struct ScreenCase {
    const char* what;
    std::vector<Step> steps;
    std::string console;  // every byte on the screen at the end, as a terminal receives them
    int status;
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.what;
}

class OperatorScreen : public ::testing::TestWithParam<ScreenCase> {
  protected:
    void SetUp() override {
        if (std::string why = tmux_refusal(); !why.empty()) GTEST_SKIP() << why;
        if (faketime_library().empty())
            KAVRO_SKIP_OR_FAIL(tool, "the date library (faketime) is missing");
    }
};

Board sample_board() {
    return make_board({{"SYSOP ONE", 400}, {"DORA ZED", 10}, {"EVE OLD", 45}, {"AMY BEE", 29}}, 30);
}

// The screen up to and including the directory prompt, and the days block after its answer.
std::string path_screen() {
    std::string p = dialogue_prefix();
    return p.substr(0, p.find(PathPrompt) + std::string(PathPrompt).size() + 1);
}
std::string days_screen() {
    std::string p = dialogue_prefix();
    std::size_t from = p.find(PathPrompt) + std::string(PathPrompt).size() + 4;  // "  \r\n"
    return p.substr(from, p.find(DaysPrompt) + std::string(DaysPrompt).size() + 1 - from);
}

const std::string Answer132(132, 'q');

TEST_P(OperatorScreen, MatchesTheLinuxBuildScreenForScreen) {
    const ScreenCase& c = GetParam();
    const bool windows = windows_build();
    std::vector<std::string> under_test = runner();
    under_test.push_back(kavro_binary());
    Board board = sample_board();

    TerminalRun reference =
        run_in_terminal(dated_command({KAVRO_LINUX_BINARY}), false, board.file, c.steps);
    ASSERT_FALSE(reference.screens.empty());
    EXPECT_EQ(reference.screens.back().lines, lines_for(c.console)) << reference.screens.back();
    EXPECT_EQ(reference.status, c.status);

    TerminalRun run = run_in_terminal(dated_command(under_test), windows, board.file, c.steps);
    if (windows && run.eof_unseen) {
        GTEST_SKIP()
            << "Wine's console takes Ctrl+Z as a key that erases the line typed so far, "
               "not as the end-of-file character: it echoes nothing and the read returns "
               "an empty line (CR LF), where a Windows console echoes ^Z and the read ends "
               "the input (F6501); here the answer counts as empty and the run goes on. "
               "The screen:\n"
            << run.screens.back();
    }
    EXPECT_FALSE(run.eof_unseen) << "the end-of-file character typed did not show";
    ASSERT_EQ(run.screens.size(), reference.screens.size());
    for (std::size_t i = 0; i < run.screens.size(); ++i) {
        EXPECT_EQ(run.screens[i], reference.screens[i])
            << "screen " << i + 1 << " of " << run.screens.size();
    }
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.file, reference.file);
}

INSTANTIATE_TEST_SUITE_P(
    Console, OperatorScreen,
    ::testing::Values(
        ScreenCase{"TypicalRun",
                   {{PathPrompt, 1, {typed("BBS"), Enter}}, {DaysPrompt, 1, {typed("30"), Enter}}},
                   path_screen() + "BBS\n\r\n" + days_screen() + "30\n\r\n" +
                       processing_lines("BBS") + sample_board().user_lines + totals_lines(4, 1) +
                       sort_start_lines(3) + "Writing sorted USERLIST to DISK!\r\nI'm done!\r\n",
                   0},
        ScreenCase{"CtrlZEnterAtThePathPrompt",
                   {{PathPrompt, 1, {EndOfFile, Enter}}},
                   path_screen() + "^Z\n" + report(6501, "READ", "CON") + "\r\n",
                   1},
        ScreenCase{"CtrlZEnterAtTheDaysPrompt",
                   {{PathPrompt, 1, {typed("BBS"), Enter}}, {DaysPrompt, 1, {EndOfFile, Enter}}},
                   path_screen() + "BBS\n\r\n" + days_screen() + "^Z\n" +
                       report(6501, "READ", "CON") + "\r\n",
                   1},
        ScreenCase{"Answer132AtThePathPrompt",
                   {{PathPrompt, 1, {typed(Answer132), Enter}}},
                   path_screen() + Answer132 + "\n" + report(6407, "READ", "CON") + "\r\n",
                   1}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kavro::testing
