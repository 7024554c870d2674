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
