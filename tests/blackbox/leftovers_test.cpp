// What a run that was killed leaves behind does not pile up: the next run removes the files it
// can prove dead (nobody holds their lock), and no other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fault_kit.h"
#include "run_kavro.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Leftovers : public HostFaults {};

TEST_F(Leftovers, NextRunRemovesWhatADeadRunLeft) {
    TempDir home;
    TempDir box;
    fs::create_directory(home / "BBS");
    Board b = board_longer_than_a_pipe();
    write_file(home / "BBS" / "USERLIST.BBS", b.file);
    write_file(box / "answers", "BBS\r\n30\r\n");
    {
        // Caught in its purge by a full pipe, then killed: its scratch file stays.
        KavroProcess killed(
            {.directory = home.path(), .input_from = Stream::file(box / "answers")});
        for (int i = 0; i < 500 && files_starting_with(home.path(), "ZZ").empty(); ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(200ms);
        killed.process().signal(SIGKILL);
        EXPECT_EQ(killed.wait().signal, SIGKILL);
    }
    ASSERT_EQ(files_starting_with(home.path(), "ZZ").size(), 1u);
    // A new user file and an unfinished recovery copy of another dead run.
    write_file(home / "BBS" / "KV012345.NEW", "users");
    write_file(home / "BBS" / "KVa12345.RCV", "users");
    // A live run's scratch file, held as a run holds it; and names that only look alike.
    write_file(home / "ZZ777777", "live");
    int live = ::open((home / "ZZ777777").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
    write_file(home / "ZZNOTES", "mine");
    write_file(home / "BBS" / "KV01234.NEW", "mine");

    RunResult r = run_kavro({.directory = home.path(), .input = "BBS\r\n2\r\n"});
    ::close(live);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(home.path()), (std::vector<std::string>{"BBS", "ZZ777777", "ZZNOTES"}));
    EXPECT_EQ(list_dir(home / "BBS"), (std::vector<std::string>{"KV01234.NEW", "USERLIST.BBS"}));
}

}  // namespace
}  // namespace kavro::testing
