// The board's list while another program uses it: a second run at the same time, a board that
// holds the list open or appends to it while a run is in its purge, a folder renamed under a
// run, and names that lead to no plain file. A run is caught in its purge by standard output
// into a pipe the test stops reading: the run blocks in a write with the list held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "fault_kit.h"
#include "run_kavro.h"
#include "write_all.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BoardBusy : public HostFaults {};
// Cases that need nothing of this host but a second program at the list, so the Windows build
// runs them too.
class BoardChanged : public ::testing::Test {};
class BoardBusyAsOperator : public Unprivileged {};
class NotAFile : public HostFaults {};

// A descriptor of a file, closed at the end of the test.
class OpenFile {
  public:
    OpenFile(const fs::path& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    [[nodiscard]] int fd() const { return fd_; }

  private:
    int fd_;
};

// A run started over `options`, held in its purge: its output is read until the first user
// line, and then no more.
class HeldRun {
  public:
    explicit HeldRun(const RunOptions& options, const std::string& first_line) : run_(options) {
        ready_ = run_.process().read_until(first_line, 20s);
    }
    [[nodiscard]] bool ready() const { return ready_; }
    // What the run had said when it was not caught.
    [[nodiscard]] std::string so_far() {
        const RunResult& r = run_.process().so_far();
        return "output so far: " + r.out + "\nerror so far: " + r.err;
    }
    RunResult finish() { return run_.wait(); }

  private:
    KavroProcess run_;
    bool ready_ = false;
};

std::string first_line(const Board& board) {
    return board.user_lines.substr(0, board.user_lines.find("\r\n") + 2);
}

// How the second run reaches the list the first one holds.
struct SecondName {
    const char* name;
    const char* answer;  // the second run's directory answer
};

// The Windows build too: its sharing modes refuse the second run under Wine as on Windows.
class SecondRun : public ::testing::TestWithParam<SecondName> {};

// Day counts 400 and 30, the first run caught in its purge: the second is refused at once and
// changes nothing; the first run's purge is what the list holds.
TEST_P(SecondRun, IsRefusedWhileTheFirstHoldsTheList) {
    TempDir home;
    fs::create_directory(home / "BBS");
    for (int first_limit : {400, 30}) {
        const int second_limit = first_limit == 400 ? 30 : 400;
        const Board first = board_longer_than_a_pipe(first_limit);
        write_file(home / "BBS" / "USERLIST.BBS", first.file);
        fs::remove(home / "LINK");
        fs::remove(home / "USERLIST.BBS");
        fs::create_hard_link(home / "BBS" / "USERLIST.BBS", home / "USERLIST.BBS");
        fs::create_directory_symlink("BBS", home / "LINK");

        HeldRun held(
            {.directory = home.path(), .input = "BBS\r\n" + std::to_string(first_limit) + "\r\n"},
            first_line(first));
        ASSERT_TRUE(held.ready()) << held.so_far();
        RunResult second = run_kavro({.directory = home.path(),
                                      .input = std::string(GetParam().answer) + "\r\n" +
                                               std::to_string(second_limit) + "\r\n",
                                      .timeout_seconds = 20});
        const std::string shown = file_spec(GetParam().answer);
        std::string name(shown);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        EXPECT_EQ(second.status, 1) << GetParam().name << " " << first_limit;
        EXPECT_EQ(second.err, report(6414, "OPEN", name));
        EXPECT_EQ(second.out, dialogue_prefix() + processing_lines(GetParam().answer));
        EXPECT_TRUE(read_file(home / "BBS" / "USERLIST.BBS") == first.file);

        RunResult r = held.finish();
        EXPECT_EQ(r.status, 0) << r.err;
        // The first run's purge stands: its kept users, sorted, and no other.
        const std::string now = read_file(home / "BBS" / "USERLIST.BBS");
        EXPECT_EQ(now.size(), first.kept.size());
        EXPECT_EQ(files_starting_with(home / "BBS", "KV"), std::vector<std::string>{});
        EXPECT_EQ(files_starting_with(home.path(), "ZZ"), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SecondRun,
    ::testing::Values(SecondName{"SameName", "BBS"}, SecondName{"OtherLetterCase", "bbs"},
                      SecondName{"OtherPath", "BBS\\..\\BBS"}, SecondName{"SymbolicLink", "LINK"},
                      // USERLIST.BBS of the current folder
                      SecondName{"HardLink", ""}),
    [](const ::testing::TestParamInfo<SecondName>& info) { return std::string(info.param.name); });

// A board that has the list open as the rewrite begins: the lease cannot be had, and the run
// stops before it writes anything.
TEST_F(BoardBusy, ListHeldOpenByTheBoardStopsTheRewrite) {
    TempDir home;
    if (std::string why = lease_refusal(home.path()); !why.empty()) GTEST_SKIP() << why;
    Board board = make_board({{"SYSOP ONE", 400}, {"ZED OLD", 90}, {"AMY ZED", 5}}, 30);
    write_file(home / "USERLIST.BBS", board.file);
    OpenFile board_program(home / "USERLIST.BBS", O_RDWR);
    ASSERT_GE(board_program.fd(), 0);

    RunResult r =
        run_kavro({.directory = home.path(), .input = "\r\n30\r\n", .timeout_seconds = 20});
    expect_stopped(r, {.report = report(6414, "OPEN", "USERLIST.BBS"),
                       .out = dialogue_prefix() + processing_lines("") + board.user_lines +
                              totals_lines(3, 1) + sort_start_lines(2) +
                              "Writing sorted USERLIST to DISK!\r\n",
                       .folder = home.path(),
                       .bytes = board.file});
}

// A Windows program holding the list open for reading and writing, whatever it lets others
// do: the run's first open meets a sharing violation, and it stops before it reads anything.
// (A Linux process holding the list is not seen under Wine: Wine keeps its sharing modes to
// itself, and the run replaces the list as if nobody had it.)
class BoardHoldsTheListOnWindows : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (!windows_build()) GTEST_SKIP() << "a Windows program's sharing modes";
        const char* h = std::getenv("KAVRO_WINDOWS_HOLDER");
        if (h == nullptr || *h == '\0') {
            GTEST_SKIP() << "KAVRO_WINDOWS_HOLDER names no holding program (tools/check windows "
                            "builds kavro-hold-file.exe)";
        }
        holder_ = h;
    }
    std::string holder_;
};

TEST_P(BoardHoldsTheListOnWindows, RefusesTheRunAndLeavesTheList) {
    TempDir home;
    Board board = make_board({{"SYSOP ONE", 400}, {"ZED OLD", 90}, {"AMY ZED", 5}}, 30);
    write_file(home / "USERLIST.BBS", board.file);
    SpawnOptions board_program{.directory = home.path(), .keep_input_open = true};
    board_program.command = runner();
    board_program.command.insert(board_program.command.end(),
                                 {holder_, "USERLIST.BBS", GetParam()});
    Process holding(board_program);
    ASSERT_TRUE(holding.read_until("held", 60s)) << holding.so_far().err;

    RunResult r = run_kavro({.directory = home.path(), .input = "\r\n30\r\n"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report(6414, "OPEN", "USERLIST.BBS"));
    EXPECT_EQ(r.out, dialogue_prefix() + processing_lines(""));
    EXPECT_EQ(read_file(home / "USERLIST.BBS"), board.file);
    EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"USERLIST.BBS"});
    holding.close_input();
    EXPECT_EQ(holding.wait().status, 0);
}

INSTANTIATE_TEST_SUITE_P(Sharing, BoardHoldsTheListOnWindows,
                         ::testing::Values("none", "rw", "rwd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string s = info.param;
                             return s == "none" ? std::string("SharingNothing")
                                    : s == "rw" ? std::string("SharingReadAndWrite")
                                                : std::string("SharingAll");
                         });

// The board appends a user while the run is in its purge: the append is caught at the last
// check, the run stops and the list keeps the new user.
TEST_F(BoardChanged, UserAppendedDuringThePurgeIsKept) {
    TempDir home;
    fs::create_directory(home / "BBS");
    const Board board = board_longer_than_a_pipe(30);
    write_file(home / "BBS" / "USERLIST.BBS", board.file);
    const std::string appended = make_record("NEW CALLER", 1991, 3, 15, 'n');

    HeldRun held({.directory = home.path(), .input = "BBS\r\n30\r\n"}, first_line(board));
    ASSERT_TRUE(held.ready()) << held.so_far();
    {
        OpenFile board_program(home / "BBS" / "USERLIST.BBS", O_WRONLY | O_APPEND);
        ASSERT_TRUE(testhost::write_all(board_program.fd(), appended));
    }
    RunResult r = held.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report(6430, "WRITE", "BBS\\USERLIST.BBS"));
    EXPECT_EQ(read_file(home / "BBS" / "USERLIST.BBS"), board.file + appended);
    EXPECT_EQ(list_dir(home / "BBS"), std::vector<std::string>{"USERLIST.BBS"});
    EXPECT_EQ(files_starting_with(home.path(), "ZZ"), std::vector<std::string>{});
}

// The operator is in the board's group but does not own the list, so no lease: the board
// holding it open goes unseen, but its append during the purge is still caught.
TEST_F(BoardBusyAsOperator, AppendByABoardHoldingTheListIsCaughtWithoutALease) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to make a list the operator does not own";
    TempDir home;
    const Board board = board_longer_than_a_pipe(30);
    write_file(home / "USERLIST.BBS", board.file);
    // Root's list, writable by the operator's group.
    ASSERT_EQ(::chown((home / "USERLIST.BBS").c_str(), 0, NobodyId), 0);
    fs::permissions(home / "USERLIST.BBS", fs::perms(0664));
    ::chmod(home.path().c_str(), 0777);
    const std::string appended = make_record("NEW CALLER", 1991, 3, 15, 'n');

    OpenFile board_program(home / "USERLIST.BBS", O_WRONLY | O_APPEND);
    RunOptions options = as_operator({.directory = home.path(), .input = "\r\n30\r\n"});
    options.user->groups = {NobodyId};
    HeldRun held(options, first_line(board));
    ASSERT_TRUE(held.ready()) << held.so_far();
    ASSERT_TRUE(testhost::write_all(board_program.fd(), appended));
    RunResult r = held.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report(6430, "WRITE", "USERLIST.BBS"));
    EXPECT_EQ(read_file(home / "USERLIST.BBS"), board.file + appended);
    EXPECT_EQ(files_starting_with(home.path(), "KV"), std::vector<std::string>{});
    EXPECT_EQ(files_starting_with(home.path(), "ZZ"), std::vector<std::string>{});
}

// The board folder renamed while the run is in its purge: the run goes on in the folder it
// found, and the list it read is the list it replaces there.
// Not under Wine: a handle's path there stays the one it was opened by, so the moved folder
// is not found (F6416) and the list stays as it was.
TEST_F(BoardBusy, BoardFolderRenamedDuringTheRunIsRewrittenWhereItWent) {
    TempDir home;
    fs::create_directory(home / "BBS");
    const Board board = board_longer_than_a_pipe(30);
    write_file(home / "BBS" / "USERLIST.BBS", board.file);

    HeldRun held({.directory = home.path(), .input = "BBS\r\n30\r\n"}, first_line(board));
    ASSERT_TRUE(held.ready()) << held.so_far();
    fs::rename(home / "BBS", home / "MOVED");
    RunResult r = held.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with(RewriteLines));
    EXPECT_EQ(read_file(home / "MOVED" / "USERLIST.BBS").size(), board.kept.size());
    EXPECT_EQ(list_dir(home / "MOVED"), std::vector<std::string>{"USERLIST.BBS"});
    EXPECT_FALSE(fs::exists(home / "BBS"));
    EXPECT_EQ(files_starting_with(home.path(), "ZZ"), std::vector<std::string>{});
}

// The list renamed away in its folder during the purge: its name is missing at the last
// check, a not-found stop, and nothing is left behind.
TEST_F(BoardChanged, ListRenamedAwayDuringTheRunIsNotFound) {
    TempDir home;
    fs::create_directory(home / "BBS");
    const Board board = board_longer_than_a_pipe(30);
    write_file(home / "BBS" / "USERLIST.BBS", board.file);

    HeldRun held({.directory = home.path(), .input = "BBS\r\n30\r\n"}, first_line(board));
    ASSERT_TRUE(held.ready()) << held.so_far();
    fs::rename(home / "BBS" / "USERLIST.BBS", home / "BBS" / "USERLIST.OLD");
    RunResult r = held.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report(6416, "WRITE", "BBS\\USERLIST.BBS"));
    EXPECT_EQ(read_file(home / "BBS" / "USERLIST.OLD"), board.file);
    EXPECT_EQ(list_dir(home / "BBS"), std::vector<std::string>{"USERLIST.OLD"});
    EXPECT_EQ(files_starting_with(home.path(), "ZZ"), std::vector<std::string>{});
}

// A name that leads to a pipe or a device is refused as a folder is: no wait, nothing made.
struct NotPlain {
    const char* name;
    void (*make)(const fs::path& list);
};

class NotAPlainFile : public OnThisHost<::testing::TestWithParam<NotPlain>> {};

TEST_P(NotAPlainFile, IsRefusedWithoutWaitingAndNothingIsCreated) {
    TempDir home;
    GetParam().make(home / "USERLIST.BBS");
    RunResult r =
        run_kavro({.directory = home.path(), .input = "\r\n30\r\n", .timeout_seconds = 20});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report(6414, "OPEN", "USERLIST.BBS"));
    EXPECT_EQ(r.out, dialogue_prefix() + processing_lines(""));
    EXPECT_EQ(files_starting_with(home.path(), "ZZ"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotAPlainFile,
    ::testing::Values(
        NotPlain{"Fifo", [](const fs::path& list) { ASSERT_EQ(::mkfifo(list.c_str(), 0666), 0); }},
        NotPlain{"LinkToDevZero",
                 [](const fs::path& list) { fs::create_symlink("/dev/zero", list); }},
        NotPlain{"LinkToFifo",
                 [](const fs::path& list) {
                     ASSERT_EQ(::mkfifo((list.parent_path() / "pipe").c_str(), 0666), 0);
                     fs::create_symlink("pipe", list);
                 }}),
    [](const ::testing::TestParamInfo<NotPlain>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavro::testing
