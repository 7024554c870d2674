// Termination signals and a file-size limit, made real: the run is caught in the middle of its
// purge by a standard output pipe that nobody reads, and then signalled.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_kit.h"
#include "run_kavro.h"
#include "skip_or_fail.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits for a scratch file in `dir`, then a little longer, so that the run is blocked on the
// full pipe with the scratch file open.
bool wait_for_scratch(const fs::path& dir) {
    for (int i = 0; i < 500; ++i) {
        if (!files_starting_with(dir, "ZZ").empty()) {
            std::this_thread::sleep_for(300ms);
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string core_pattern() {
    std::ifstream in("/proc/sys/kernel/core_pattern");
    std::string line;
    std::getline(in, line);
    return line;
}

// What qemu-user itself writes on its standard error when a signal that dumps core ends the
// program it runs; the utility's own standard error is what comes before it.
std::string emulator_note(int number) {
    std::vector<std::string> words = runner();
    if (words.empty() ||
        !std::filesystem::path(words[0]).filename().string().starts_with("qemu-")) {
        return "";
    }
    if (number != SIGQUIT) return "";
    return "qemu: uncaught target signal " + std::to_string(number) + " (Quit) - core dumped\n";
}

struct SignalCase {
    int number;
    const char* name;
};

class Signals : public HostFaultsWith<SignalCase> {};

// Each signal ends the run by that same signal, with its scratch file gone, the user file as
// it was, and no core file, even where core files are allowed.
TEST_P(Signals, MidPurgeLeavesNoScratchFileAndEndsBySignal) {
    TempDir home;
    Board b = board_longer_than_a_pipe();
    write_file(home / "USERLIST.BBS", b.file);
    TempDir box;
    write_file(box / "answers", "\r\n30\r\n");
    // The answers come from a file: a pipe would be fed only while the test reads the output.
    KavroProcess run({.directory = home.path(),
                      .input_from = Stream::file(box / "answers"),
                      .limits = {{RLIMIT_CORE, RLIM_INFINITY, RLIM_INFINITY}}});
    ASSERT_TRUE(wait_for_scratch(home.path())) << "no scratch file appeared";
    run.process().signal(GetParam().number);
    RunResult r = run.wait();
    EXPECT_EQ(r.signal, GetParam().number) << "status " << r.status;
    EXPECT_EQ(r.err, emulator_note(GetParam().number));
    EXPECT_EQ(read_file(home / "USERLIST.BBS"), b.file);
    EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"USERLIST.BBS"});
    if (GetParam().number == SIGQUIT && core_pattern().starts_with("|")) {
        GTEST_SKIP() << "core files go to a program here (" << core_pattern()
                     << "), not into the folder";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Termination, Signals,
    ::testing::Values(SignalCase{SIGINT, "Interrupt"}, SignalCase{SIGTERM, "Terminate"},
                      SignalCase{SIGHUP, "HangUp"}, SignalCase{SIGQUIT, "Quit"}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// Signals at every seam of whole runs: right after each file call of the C library in turn
// (a preloaded library sends it), and at moments spread over a run. Whatever the moment, the
// run ends by the signal, the list is old or wholly new, and no file of the run is left: each
// file is made and registered for removal, and unregistered and removed, with no request
// between; a failure stop closes and removes them with none either.
struct SweepBoard {
    const char* name;
    bool second_link;  // rewritten in place, with a recovery copy, rather than replaced
    // The largest file the run may write, where the scratch file is to meet it: the run stops
    // with a full disk, its status then.
    rlim_t file_limit;
    int status;
    // The day count answered; with none old enough the run ends with nothing to do, and its
    // scratch file goes at the run's end.
    const char* days = "30";
};

class SignalSweep : public HostFaultsWith<SweepBoard> {
  protected:
    void SetUp() override {
        HostFaultsWith<SweepBoard>::SetUp();
        if (IsSkipped()) return;
        if (faketime_library().empty())
            KAVRO_SKIP_OR_FAIL(tool, "libfaketime is missing: no fixed date");
        if (!runner().empty()) {
            GTEST_SKIP() << "the library would be preloaded into the emulator, not the utility";
        }
    }

    void write_answers() {
        write_file(box_ / "answers", std::string("\r\n") + GetParam().days + "\r\n");
    }
    [[nodiscard]] bool sorts() const {
        return GetParam().status == 0 && std::string(GetParam().days) == "30";
    }

    void lay_out_board() {
        for (const std::string& name : list_dir(home_.path()))
            fs::remove_all(home_ / name);
        write_file(home_ / "USERLIST.BBS", board_.file);
        if (GetParam().second_link)
            fs::create_hard_link(home_ / "USERLIST.BBS", home_ / "LINK.BBS");
    }

    // The run alone; with `call`, sent signal `number` right after that file call.
    RunOptions run_signalled(unsigned long call = 0, int number = SIGTERM) {
        RunOptions o{.directory = home_.path(),
                     .input_from = Stream::file(box_ / "answers"),
                     .output_to = Stream::null()};
        if (GetParam().file_limit != 0) {
            o.limits = {{RLIMIT_FSIZE, GetParam().file_limit, GetParam().file_limit}};
        }
        if (call == 0) return o;
        o.environment = {"KAVRO_SIGNAL_AFTER=" + std::to_string(call),
                         "KAVRO_SIGNAL_NUMBER=" + std::to_string(number),
                         "KAVRO_SIGNAL_COUNT=" + (box_ / "count").string()};
        o.preload = {KAVRO_SIGNAL_AFTER_CALL};
        return o;
    }

    // What is wrong with the board after a run; empty when nothing is.
    std::string problems() {
        std::string found;
        std::vector<std::string> want = {"USERLIST.BBS"};
        if (GetParam().second_link) want.insert(want.begin(), "LINK.BBS");
        if (list_dir(home_.path()) != want) {
            found += " left:";
            for (const std::string& name : list_dir(home_.path()))
                found += " " + name;
        }
        const std::string now = read_file(home_ / "USERLIST.BBS");
        if (now != board_.file && now != new_list_) {
            found += " the list is torn (" + std::to_string(now.size()) + " bytes)";
        }
        return found;
    }

    TempDir home_;
    TempDir box_;
    const Board board_ = make_board(
        {{"SYSOP", 400}, {"ZED OLD", 90}, {"AMY ZED", 5}, {"BOB ABLE", 12}, {"OLD TOO", 31}}, 30);
    const std::string new_list_ =
        board_.kept_records[0] + board_.kept_records[2] + board_.kept_records[1];
};

constexpr int SweepSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Whether the run that ended wrote a count of its calls below `k`, so that the signal due after
// call `k` was never sent.
bool fewer_calls_than(const fs::path& count, unsigned long k) {
    const std::string text = fs::exists(count) ? read_file(count) : std::string();
    return !text.empty() && std::stoul(text) < k;
}

TEST_P(SignalSweep, AfterEveryFileCallLeavesNothingBehind) {
    write_answers();
    lay_out_board();
    // Counted, and never signalled: no call is the millionth.
    RunResult quiet = run_kavro(run_signalled(1000000));
    ASSERT_EQ(quiet.status, GetParam().status) << quiet.err;
    ASSERT_EQ(read_file(home_ / "USERLIST.BBS"), sorts() ? new_list_ : board_.file);
    ASSERT_EQ(problems(), "");
    const unsigned long calls = std::stoul(read_file(box_ / "count"));
    ASSERT_GT(calls, 20u);
    std::string failures;
    for (unsigned long k = 1; k <= calls; ++k) {
        lay_out_board();
        const int number = SweepSignals[k % 3];
        RunResult r = run_kavro(run_signalled(k, number));
        std::string found = problems();
        if (r.signal == 0 && fewer_calls_than(box_ / "count", k)) {
            // A host that splits a read (a file system through FUSE, under load) may take
            // fewer calls in this run than the counted one: it never got the signal.
            if (found.empty()) continue;
        }
        if (r.signal != number) found += " ended with status " + std::to_string(r.status) + r.err;
        if (!found.empty()) failures += "\n  after call " + std::to_string(k) + ":" + found;
    }
    EXPECT_EQ(failures, "") << "of " << calls << " calls";
}

// The same at moments spread over a run's length, by the clock: signals that land inside a
// call, too.
TEST_P(SignalSweep, AtMomentsAcrossARunLeavesNothingBehind) {
    write_answers();
    lay_out_board();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run_kavro(run_signalled()).status, GetParam().status);
    const auto length = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    constexpr int Moments = 40;
    std::string failures;
    for (int i = 0; i < Moments; ++i) {
        lay_out_board();
        const int number = SweepSignals[i % 3];
        KavroProcess run(run_signalled());
        std::this_thread::sleep_for(length * i / Moments);
        run.process().signal(number);
        RunResult r = run.wait();
        std::string found = problems();
        if (r.signal != number && r.status != GetParam().status) {
            found += " status " + std::to_string(r.status) + ": " + r.err;
        }
        if (!found.empty()) failures += "\n  moment " + std::to_string(i) + ":" + found;
    }
    EXPECT_EQ(failures, "");
}

INSTANTIATE_TEST_SUITE_P(Boards, SignalSweep,
                         ::testing::Values(SweepBoard{"Replaced", false, 0, 0},
                                           SweepBoard{"InPlace", true, 0, 0},
                                           // Three kept records are 456 bytes.
                                           SweepBoard{"ScratchFull", false, 200, 1},
                                           SweepBoard{"NothingToDo", false, 0, 0, "500"}),
                         [](const ::testing::TestParamInfo<SweepBoard>& info) {
                             return std::string(info.param.name);
                         });

class StopInsideAHold : public HostFaults {};

// The current folder will not let the scratch file go: the run stops with F6404 from inside the
// span that holds requests while the scratch file is removed. A request that comes at any call
// of the run, that stop's own included, still ends it by its signal once the stop has closed
// what it must: the holds of the code the stop leaves never come back to let it through.
TEST_F(StopInsideAHold, StillEndsByTheRequestThatCameMeanwhile) {
    if (std::string why = AppendOnlyFolder::refusal(); !why.empty()) GTEST_SKIP() << why;
    if (faketime_library().empty())
        KAVRO_SKIP_OR_FAIL(tool, "libfaketime is missing: no fixed date");
    if (!runner().empty()) GTEST_SKIP() << "the library would be preloaded into the emulator";
    TempDir home, box;
    fs::create_directory(home / "BBS");
    fs::create_directory(home / "RUN");
    const Board board = make_board({{"SYSOP", 400}, {"ZED OLD", 90}, {"AMY ZED", 5}}, 30);
    write_file(box / "answers", "..\\BBS\r\n30\r\n");
    AppendOnlyFolder no_deleting(home / "RUN");
    auto run = [&](unsigned long call, int number) {
        write_file(home / "BBS" / "USERLIST.BBS", board.file);
        return run_kavro({.directory = home / "RUN",
                          .input_from = Stream::file(box / "answers"),
                          .output_to = Stream::null(),
                          .environment = {"KAVRO_SIGNAL_AFTER=" + std::to_string(call),
                                          "KAVRO_SIGNAL_NUMBER=" + std::to_string(number),
                                          "KAVRO_SIGNAL_COUNT=" + (box / "count").string()},
                          .preload = {KAVRO_SIGNAL_AFTER_CALL}});
    };
    RunResult quiet = run(1000000, SIGTERM);
    ASSERT_EQ(quiet.status, 1);
    ASSERT_TRUE(quiet.err.starts_with("\r\nrun-time error F6404: CLOSE(ZZ")) << quiet.err;
    const unsigned long calls = std::stoul(read_file(box / "count"));
    std::string failures;
    for (unsigned long k = 1; k <= calls; ++k) {
        const int number = SweepSignals[k % 3];
        RunResult r = run(k, number);
        if (r.signal == 0 && fewer_calls_than(box / "count", k)) continue;  // never signalled
        if (r.signal != number) {
            failures += "\n  after call " + std::to_string(k) + ": ended with status " +
                        std::to_string(r.status) + " " + r.err;
        }
    }
    EXPECT_EQ(failures, "") << "of " << calls << " calls";
}

class FileSizeLimit : public HostFaults {};

// The scratch file reaches the limit: a full-disk report, the scratch file gone, the user
// file as it was.
TEST_F(FileSizeLimit, IsReportedAsDiskFull) {
    TempDir home;
    Board b = board_longer_than_a_pipe();
    write_file(home / "USERLIST.BBS", b.file);
    RunResult r = run_kavro({.directory = home.path(),
                             .input = "\r\n30\r\n",
                             .limits = {{RLIMIT_FSIZE, 32 * 1024, 32 * 1024}}});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report(6422, "WRITE", scratch_name_for(static_cast<unsigned long>(r.pid))));
    EXPECT_TRUE(r.out.starts_with(dialogue_prefix() + processing_lines("")));
    EXPECT_EQ(read_file(home / "USERLIST.BBS"), b.file);
    EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"USERLIST.BBS"});
}

}  // namespace
}  // namespace kavro::testing
