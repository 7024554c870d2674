// Another program opens the list while the run holds its write lease. The injecting build
// stops itself at a chosen call of the rewrite and a second real process opens the list. Before
// the last look, one that only passes by (a reader, a second run the lock refuses) lets the run
// go on and one that writes stops it with the list as the board left it. From the last look on
// the lease is kept: an opener waits and then meets the new list whole, except a writer at the
// exchange, for whom the old list is put back. And an in-place rewrite stopped (SIGSTOP) just
// before its first write, while a board's append waits out the lease and goes in: the run sees
// it and keeps the append.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fault_kit.h"
#include "inject_binary.h"
#include "inject_run.h"
#include "run_kavro.h"
#include "skip_or_fail.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testhost::name_of;

constexpr const char* LeaseBreakTimeFile = "/proc/sys/fs/lease-break-time";

// How long the kernel lets a lease holder answer a break before it takes the lease away.
int lease_break_seconds() {
    std::ifstream in(LeaseBreakTimeFile);
    int seconds = -1;
    in >> seconds;
    return seconds;
}

// The kernel's lease break time set to `seconds` while it lives, and put back as it was
// whatever the test does; the machine-wide setting is changed only for this short while.
class LeaseBreakTime {
  public:
    static std::string refusal() {
        if (lease_break_seconds() < 0) return "no /proc/sys/fs/lease-break-time";
        if (::access(LeaseBreakTimeFile, W_OK) != 0) {
            return "/proc/sys/fs/lease-break-time cannot be written here (root only)";
        }
        return {};
    }
    explicit LeaseBreakTime(int seconds) : before_(lease_break_seconds()) { set(seconds); }
    ~LeaseBreakTime() { set(before_); }
    LeaseBreakTime(const LeaseBreakTime&) = delete;
    LeaseBreakTime& operator=(const LeaseBreakTime&) = delete;

  private:
    static void set(int seconds) {
        std::ofstream out(LeaseBreakTimeFile);
        out << seconds << "\n";
    }
    int before_;
};

Board board() {
    return make_board({{"SYSOP", 400}, {"ZED OLD", 90}, {"AMY ZED", 5}, {"BOB ABLE", 12}}, 30);
}

// Record 1, then AMY ZED and BOB ABLE by surname.
std::string sorted(const Board& b) {
    return b.kept_records[0] + b.kept_records[2] + b.kept_records[1];
}

// The injecting build in `cwd`, answers and output streams in files in `box`, beside the
// trace.
SpawnOptions inject_run(const fs::path& box, const fs::path& cwd, const std::string& inject) {
    return inject_process({.binary = inject_binary(),
                           .directory = cwd,
                           .box = box,
                           .input = "\r\n30\r\n",
                           .inject = inject,
                           .process = "",
                           .joined = false,
                           .timeout = std::chrono::seconds(30)});
}

// Where the last `call` before the first `before` falls (from 1) in an undisturbed run of the
// board.
std::size_t call_number(const Board& b, testhost::Call call, testhost::Call before) {
    TempDir quiet, box;
    write_file(quiet / "USERLIST.BBS", b.file);
    RunResult r = run_process(inject_run(box.path(), quiet.path(), "count"));
    if (r.status != 0) throw std::runtime_error("the quiet run failed: " + read_file(box / "err"));
    const Trace trace = read_trace(box / "trace");
    const std::size_t end = trace.find(before);
    if (end == 0) throw std::runtime_error("the run made no " + std::string(name_of(before)));
    for (std::size_t i = end; i > 0; --i) {
        if (trace.calls[i - 1].call == call) return i;
    }
    throw std::runtime_error("no " + std::string(name_of(call)) + " before " +
                             std::string(name_of(before)));
}

// Whether `done` comes true within `bound`, looked at every 10 ms.
template <class Done>
bool within(std::chrono::milliseconds bound, Done done) {
    const auto until = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Whether the kernel shows the lease on `file` being broken, that is, an opener has come.
bool lease_breaking(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    char id[64];  // as /proc/locks writes it
    std::snprintf(id, sizeof id, "%02x:%02x:%ju", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<std::uintmax_t>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::string number, kind, state, type, pid, where;
        words >> number >> kind >> state >> type >> pid >> where;
        if (kind == "LEASE" && state == "BREAKING" && where == id) return true;
    }
    return false;
}

// Waits until an opener of `file` waits on the lease: a sleep instead would let a slow host
// start the opener after the run went on.
bool opener_waits(const fs::path& file) {
    return within(20s, [&] { return lease_breaking(file); });
}

bool ends_within(Process& p, std::chrono::milliseconds bound) {
    return within(bound, [&] { return !p.running(); });
}

class HeldWithALease : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!running_as_root()) GTEST_SKIP() << "needs root, who may always take a lease";
        if (std::string why = lease_refusal(home_.path()); !why.empty()) GTEST_SKIP() << why;
        if (lease_break_seconds() < 10) {
            GTEST_SKIP() << "a lease break time under 10 s (/proc/sys/fs/lease-break-time) "
                            "cannot tell a lease let go from one taken away";
        }
    }

    TempDir home_;
    TempDir box_;
    const Board board_ = board();
};

struct BreakCase {
    const char* name;
    testhost::Call held_at;  // held just before the last such call before the exchange
    bool appends;            // the opener appends a user; else it reads
    int status;              // and ends so
    int number;              // with this report, if it fails
    const char* word;
};

class LeaseBreak : public HeldWithALease, public ::testing::WithParamInterface<BreakCase> {};

// Another program opens the list while the run is held: it waits only until the run goes on. A
// reader sees the old list whole; a writer's append at the swap goes to the old list, which is
// put back.
TEST_P(LeaseBreak, LetsTheOpenerInAtOnce) {
    const BreakCase& c = GetParam();
    const std::size_t held_at = call_number(board_, c.held_at, testhost::Call::exchange_in);
    write_file(home_ / "USERLIST.BBS", board_.file);
    const std::string appended = make_record("NEW CALLER", 1991, 3, 15, 'n');
    write_file(box_ / "appended", appended);
    Process run(inject_run(box_.path(), home_.path(), "hold:" + std::to_string(held_at)));
    ASSERT_TRUE(wait_until_stopped(run.pid())) << "the run was not held";
    ASSERT_TRUE(read_file(box_ / "trace").find(std::string(name_of(c.held_at))) !=
                std::string::npos);

    const std::string command =
        c.appends ? "cat \"$BOX/appended\" >>USERLIST.BBS" : "cat USERLIST.BBS >\"$BOX/seen\"";
    Process opener({.command = {"sh", "-c", command},
                    .directory = home_.path(),
                    .environment = clean_environment({"BOX=" + box_.path().string()}),
                    .timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(opener_waits(home_ / "USERLIST.BBS")) << "the open did not wait: no lease was held";
    ASSERT_TRUE(opener.running()) << "the open did not wait";

    run.signal(SIGCONT);
    EXPECT_TRUE(ends_within(opener, 5s)) << "the run kept its lease";
    RunResult r = run.wait();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(opener.wait().status, 0);
    if (!c.appends) {
        EXPECT_TRUE(read_file(box_ / "seen") == board_.file) << "the board saw another list";
    }
    const std::string now = read_file(home_ / "USERLIST.BBS");
    if (c.status == 0) {
        EXPECT_EQ(read_file(box_ / "err"), "");
        EXPECT_TRUE(now == sorted(board_)) << "the list is not the new one";
    } else {
        EXPECT_EQ(read_file(box_ / "err"), report(c.number, c.word, "USERLIST.BBS"));
        EXPECT_TRUE(now == board_.file + (c.appends ? appended : ""))
            << "the list is not the old one";
    }
    EXPECT_EQ(list_dir(home_.path()), std::vector<std::string>{"USERLIST.BBS"});
}

INSTANTIATE_TEST_SUITE_P(
    Points, LeaseBreak,
    ::testing::Values(
        // The last look before the swap: the reader has gone by, the list is
        // unchanged, and the run takes the lease it keeps and goes on.
        BreakCase{"ReaderAtTheLastCheck", testhost::Call::take_lease, false, 0, 0, ""},
        // Opened as the swap is made: the reader waits, and gets the old list whole; the new
        // one stays.
        BreakCase{"ReaderAtTheExchange", testhost::Call::exchange_in, false, 0, 0, ""},
        // A writer there would write to the old list: it is put back, with the append.
        BreakCase{"AppenderAtTheExchange", testhost::Call::exchange_in, true, 1, 6430, "WRITE"}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

struct Opener {
    const char* name;
    const char* command;  // run by sh in the board folder
    int status;           // the held run's
};

class PassingOpener : public HeldWithALease, public ::testing::WithParamInterface<Opener> {};

// The run held while it makes its new list durable (its lease taken, the list not yet
// changed), and another program opens the list: one that only reads, or a second run that the
// lock refuses, is let in at once and the run goes on; an append is a change, and the run
// stops with the appended list as it is.
TEST_P(PassingOpener, DuringTheNewListStopsTheRunOnlyIfItWrites) {
    const Opener& c = GetParam();
    const std::size_t held_at =
        call_number(board_, testhost::Call::sync_file, testhost::Call::exchange_in);
    write_file(home_ / "USERLIST.BBS", board_.file);
    const std::string appended = make_record("NEW CALLER", 1991, 3, 15, 'n');
    write_file(box_ / "appended", appended);
    Process run(inject_run(box_.path(), home_.path(), "hold:" + std::to_string(held_at)));
    ASSERT_TRUE(wait_until_stopped(run.pid())) << "the run was not held";

    write_file(box_ / "second-answers", "\r\n30\r\n");
    Process opener({.command = {"sh", "-c", c.command},
                    .directory = home_.path(),
                    .output = Stream::file(box_ / "opener-out"),
                    .error = Stream::file(box_ / "opener-err"),
                    .environment = clean_environment(
                        {"KAVRO=" + kavro_binary(), "BOX=" + box_.path().string()}),
                    .timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(opener_waits(home_ / "USERLIST.BBS")) << "the opener never came to the list";
    run.signal(SIGCONT);
    EXPECT_TRUE(ends_within(opener, 5s)) << "the opener was kept waiting";
    RunResult opened = opener.wait();
    RunResult r = run.wait();
    EXPECT_EQ(r.status, c.status) << read_file(box_ / "err");
    const std::string now = read_file(home_ / "USERLIST.BBS");
    if (c.status == 0) {
        EXPECT_EQ(read_file(box_ / "err"), "");
        EXPECT_TRUE(now == sorted(board_)) << "the list is not the new one";
    } else {
        EXPECT_EQ(read_file(box_ / "err"), report(6430, "WRITE", "USERLIST.BBS"));
        EXPECT_TRUE(now == board_.file + appended) << "the append is not kept";
    }
    if (std::string(c.name) == "SecondRun") {
        EXPECT_EQ(opened.status, 1);
        EXPECT_EQ(read_file(box_ / "opener-err"), report(6414, "OPEN", "USERLIST.BBS"));
    } else {
        EXPECT_EQ(opened.status, 0) << read_file(box_ / "opener-err");
    }
    EXPECT_EQ(list_dir(home_.path()), std::vector<std::string>{"USERLIST.BBS"});
}

INSTANTIATE_TEST_SUITE_P(
    Openers, PassingOpener,
    ::testing::Values(Opener{"Reader", "cat USERLIST.BBS >/dev/null", 0},
                      Opener{"Backup", "cp USERLIST.BBS \"$BOX/backup\"", 0},
                      Opener{"SecondRun", "\"$KAVRO\" <\"$BOX/second-answers\"", 0},
                      Opener{"Appender", "cat \"$BOX/appended\" >>USERLIST.BBS", 1}),
    [](const ::testing::TestParamInfo<Opener>& info) { return std::string(info.param.name); });

using SwappedIn = HeldWithALease;

// The run held just after its new list took the list's name, before it has settled the
// exchange: a second run that opens the list now meets the new list, which the first still
// holds locked, and finds the board busy; the first then ends with its own new list in place and
// nothing of the second's ever exchanged back.
TEST_F(SwappedIn, ASecondRunFindsTheNewListLocked) {
    const std::size_t exchange =
        call_number(board_, testhost::Call::exchange_in, testhost::Call::exchange_in);
    write_file(home_ / "USERLIST.BBS", board_.file);
    Process run(inject_run(box_.path(), home_.path(), "hold:" + std::to_string(exchange + 1)));
    ASSERT_TRUE(wait_until_stopped(run.pid())) << "the run was not held";
    ASSERT_TRUE(read_file(home_ / "USERLIST.BBS") == sorted(board_)) << "not held after the swap";

    write_file(box_ / "second-answers", "\r\n30\r\n");
    Process second({.command = {"sh", "-c", "\"$KAVRO\" <\"$BOX/second-answers\""},
                    .directory = home_.path(),
                    .output = Stream::file(box_ / "second-out"),
                    .error = Stream::file(box_ / "second-err"),
                    .environment = clean_environment(
                        {"KAVRO=" + kavro_binary(), "BOX=" + box_.path().string()}),
                    .timeout = std::chrono::seconds(30)});
    EXPECT_TRUE(ends_within(second, 10s)) << "the second run was kept waiting";
    RunResult other = second.wait();
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(read_file(box_ / "second-err"), report(6414, "OPEN", "USERLIST.BBS"));
    run.signal(SIGCONT);
    RunResult r = run.wait();
    EXPECT_EQ(r.status, 0) << read_file(box_ / "err");
    EXPECT_TRUE(read_file(home_ / "USERLIST.BBS") == sorted(board_))
        << "the list is not the new one";
    EXPECT_EQ(list_dir(home_.path()), std::vector<std::string>{"USERLIST.BBS"});
}

// --- In place: the lease kept from the last look to the sync ---------------------------------

// Where the in-place rewrite is held, as a quiet run's trace finds it.
enum class InPlacePoint : std::uint8_t {
    last_read,
    copy_sync,
    copy_rename,
    first_write,
    cut,
    sync
};

std::size_t in_place_call(const Trace& t, InPlacePoint point) {
    using testhost::Call;
    const std::string list = "USERLIST.BBS";
    // The last look reads the list again once the scratch file is gone.
    const std::size_t scratch_gone = t.find(Call::delete_file);
    const std::size_t copy_made = t.find(Call::create_in);
    const std::size_t copy_named = t.find(Call::rename_in, {}, copy_made);
    const std::size_t written = t.find(Call::write_file, list, copy_named);
    const std::size_t cut = t.find(Call::truncate_file, list, written);
    switch (point) {
        case InPlacePoint::last_read:
            return scratch_gone == 0 ? 0 : t.find(Call::read_file, list, scratch_gone);
        case InPlacePoint::copy_sync:
            return copy_made == 0 ? 0 : t.find(Call::sync_file, {}, copy_made);
        case InPlacePoint::copy_rename:
            return copy_named;
        case InPlacePoint::first_write:
            return written;
        case InPlacePoint::cut:
            return cut;
        case InPlacePoint::sync:
            return cut == 0 ? 0 : t.find(Call::sync_file, list, cut);
    }
    return 0;
}

enum class OpenerKind : std::uint8_t { reader, nonblocking_writer, appender };

struct InPlaceCase {
    const char* name;
    InPlacePoint point;
    OpenerKind opener;
};

class InPlaceOpener : public HeldWithALease, public ::testing::WithParamInterface<InPlaceCase> {
  protected:
    // The list with a second name, so that it is rewritten where it is.
    void lay_board() {
        write_file(home_ / "USERLIST.BBS", board_.file);
        fs::create_hard_link(home_ / "USERLIST.BBS", home_ / "SECOND.BBS");
    }
};

// The run held at each step from its last look to the sync of the list, and another program
// opening the list meanwhile: a reader waits and then reads the whole new list; an open for
// writing that will not wait is refused and changes nothing; a blocking append waits and then
// follows the new list. The run ends sorted each time, and leaves no copy.
TEST_P(InPlaceOpener, WaitsForTheWholeNewList) {
    const InPlaceCase& c = GetParam();
    std::size_t held_at = 0;
    {
        TempDir quiet, box;
        write_file(quiet / "USERLIST.BBS", board_.file);
        fs::create_hard_link(quiet / "USERLIST.BBS", quiet / "SECOND.BBS");
        RunResult r = run_process(inject_run(box.path(), quiet.path(), "count"));
        ASSERT_EQ(r.status, 0) << read_file(box / "err");
        held_at = in_place_call(read_trace(box / "trace"), c.point);
    }
    ASSERT_NE(held_at, 0u) << "the quiet run made no such call";
    lay_board();
    const std::string appended = make_record("NEW CALLER", 1991, 3, 15, 'n');
    write_file(box_ / "appended", appended);
    Process run(inject_run(box_.path(), home_.path(), "hold:" + std::to_string(held_at)));
    ASSERT_TRUE(wait_until_stopped(run.pid())) << "the run was not held";

    const fs::path list = home_ / "USERLIST.BBS";
    std::optional<Process> opener;
    if (c.opener == OpenerKind::nonblocking_writer) {
        int fd = ::open(list.c_str(), O_RDWR | O_NONBLOCK);
        const int error = errno;
        if (fd >= 0) ::close(fd);
        ASSERT_LT(fd, 0) << "the open did not wait: no lease was held";
        EXPECT_EQ(error, EWOULDBLOCK);
    } else {
        const std::string command = c.opener == OpenerKind::reader
                                        ? "cat USERLIST.BBS >\"$BOX/seen\""
                                        : "cat \"$BOX/appended\" >>USERLIST.BBS";
        opener.emplace(
            SpawnOptions{.command = {"sh", "-c", command},
                         .directory = home_.path(),
                         .error = Stream::file(box_ / "opener-err"),
                         .environment = clean_environment({"BOX=" + box_.path().string()}),
                         .timeout = std::chrono::seconds(30)});
    }
    ASSERT_TRUE(opener_waits(list)) << "the opener never came to the list";
    if (opener) {
        EXPECT_TRUE(opener->running()) << "the open did not wait";
    }

    run.signal(SIGCONT);
    RunResult r = run.wait();
    EXPECT_EQ(r.status, 0) << read_file(box_ / "err");
    EXPECT_EQ(read_file(box_ / "err"), "");
    std::string expected = sorted(board_);
    if (opener) {
        EXPECT_TRUE(ends_within(*opener, 5s)) << "the run kept its lease";
        EXPECT_EQ(opener->wait().status, 0) << read_file(box_ / "opener-err");
        if (c.opener == OpenerKind::reader) {
            EXPECT_TRUE(read_file(box_ / "seen") == expected) << "the reader saw another list";
        } else {
            expected += appended;
        }
    }
    EXPECT_TRUE(read_file(list) == expected) << "the list is not the new one";
    EXPECT_TRUE(fs::equivalent(list, home_ / "SECOND.BBS"));
    EXPECT_EQ(list_dir(home_.path()), (std::vector<std::string>{"SECOND.BBS", "USERLIST.BBS"}));
}

std::vector<InPlaceCase> in_place_cases() {
    const std::pair<const char*, InPlacePoint> points[] = {
        {"LastRead", InPlacePoint::last_read},
        {"CopySync", InPlacePoint::copy_sync},
        {"CopyRename", InPlacePoint::copy_rename},
        {"FirstWrite", InPlacePoint::first_write},
        {"Cut", InPlacePoint::cut},
        {"Sync", InPlacePoint::sync}};
    const std::pair<const char*, OpenerKind> openers[] = {
        {"Reader", OpenerKind::reader},
        {"NonBlockingWriter", OpenerKind::nonblocking_writer},
        {"Appender", OpenerKind::appender}};
    static std::vector<std::string> names;
    std::vector<InPlaceCase> cases;
    names.reserve(std::size(points) * std::size(openers));
    for (const auto& [point_name, point] : points) {
        for (const auto& [opener_name, opener] : openers) {
            names.push_back(std::string("At") + point_name + "_" + opener_name);
            cases.push_back({names.back().c_str(), point, opener});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Points, InPlaceOpener, ::testing::ValuesIn(in_place_cases()),
                         [](const ::testing::TestParamInfo<InPlaceCase>& info) {
                             return std::string(info.param.name);
                         });

// Many kept users, so that the new list takes two writes and a short stop leaves it torn.
Board large_board() {
    std::vector<User> users{{"SYSOP", 400}};
    for (int i = 1200; i >= 2; --i)
        users.push_back({"USER " + std::to_string(10000 + i), i % 3 == 0 ? 90 : i % 30});
    return make_board(users, 30);
}

std::string sorted_large(const Board& b) {
    std::vector<std::string> rest(b.kept_records.begin() + 1, b.kept_records.end());
    std::sort(rest.begin(), rest.end(), [](const std::string& x, const std::string& y) {
        return x.compare(0, 41, y, 0, 41) < 0;
    });
    std::string all = b.kept_records[0];
    for (const std::string& r : rest)
        all += r;
    return all;
}

class InPlaceStoppedWithALease : public HeldWithALease {
  protected:
    void SetUp() override {
        if (std::string why = LeaseBreakTime::refusal(); !why.empty()) GTEST_SKIP() << why;
        if (faketime_library().empty())
            KAVRO_SKIP_OR_FAIL(tool, "libfaketime is missing: no fixed date");
        if (!runner().empty()) {
            GTEST_SKIP() << "the library would be preloaded into the emulator, not the utility";
        }
        HeldWithALease::SetUp();
    }
};

// The list has a second name, so it is rewritten in place. The run is stopped (SIGSTOP, which
// nothing can hold back) just before its first write, holding its lease; the board appends a
// user, waiting out the lease break time (lowered to a second for the test); the run, continued,
// writes, sees the break, stops before it cuts the list and keeps its recovery copy. The
// manual's restore then gives the new list with the user appended.
TEST_F(InPlaceStoppedWithALease, BoardAppendIsSeenAndKept) {
    const Board b = large_board();
    const std::string new_list = sorted_large(b);
    fs::create_directory(home_ / "BBS");
    const fs::path list = home_ / "BBS" / "USERLIST.BBS";
    write_file(list, b.file);
    fs::create_hard_link(list, home_ / "BBS" / "BACKUP.BBS");
    const std::string appended = make_record("NEW CALLER", 1991, 3, 15, 'n');
    write_file(box_ / "appended", appended);
    write_file(box_ / "answers", "BBS\r\n30\r\n");

    KavroProcess run({.directory = home_.path(),
                      .input_from = Stream::file(box_ / "answers"),
                      .output_to = Stream::file(box_ / "out"),
                      .error_to = Stream::file(box_ / "err"),
                      .environment = {"KAVRO_STOP_WRITE_TO=" + fs::canonical(list).string()},
                      .preload = {KAVRO_STOP_AT_WRITE}});
    ASSERT_TRUE(wait_until_stopped(run.process().pid())) << "the run never reached the rewrite";
    {
        LeaseBreakTime short_break(1);
        RunResult board_append = run_process(
            {.command = {"sh", "-c", "cat \"$0\" >>USERLIST.BBS", (box_ / "appended").string()},
             .directory = home_ / "BBS",
             .timeout = std::chrono::seconds(20)});
        ASSERT_EQ(board_append.status, 0) << board_append.err;
    }
    run.process().signal(SIGCONT);
    RunResult r = run.wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(box_ / "err"), report(6430, "WRITE", "BBS\\USERLIST.BBS"));
    const fs::path copy = home_ / "BBS" / "USERLIST.RCV";
    ASSERT_TRUE(fs::exists(copy)) << "no recovery copy kept";
    EXPECT_TRUE(read_file(copy) == new_list);
    const std::string now = read_file(list);
    EXPECT_TRUE(now.ends_with(appended) && now.size() == b.file.size() + appended.size())
        << "the append is gone";

    // The restore of the manual, keeping the users registered since the run began.
    RunResult restore = run_process(
        {.command = {"sh", "-c",
                     "set -e; set -- $(getfattr --only-values -n user.kavro.recovery USERLIST.RCV)"
                     "; tail -c +$(($5 + 1)) USERLIST.BBS >USERLIST.NEW"
                     "; cp USERLIST.RCV USERLIST.BBS && cat USERLIST.NEW >>USERLIST.BBS"
                     " && rm USERLIST.RCV USERLIST.NEW"},
         .directory = home_ / "BBS"});
    ASSERT_EQ(restore.status, 0) << restore.err;
    EXPECT_TRUE(read_file(list) == new_list + appended);
    EXPECT_TRUE(fs::equivalent(list, home_ / "BBS" / "BACKUP.BBS"));
    EXPECT_EQ(list_dir(home_ / "BBS"), (std::vector<std::string>{"BACKUP.BBS", "USERLIST.BBS"}));
}

}  // namespace
}  // namespace kavro::testing
