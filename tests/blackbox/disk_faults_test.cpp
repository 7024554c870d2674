// Real file faults: a small disk that the scratch file fills (during the purge pass, and only
// at the rewind), standard output on a full device, a user file that can only be read, and a
// board folder that refuses the operator new files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "fault_kit.h"
#include "run_kavro.h"
#include "skip_or_fail.h"

namespace kavro::testing {
namespace {

class FullDisk : public HostFaults {};
class UndeletableScratch : public HostFaults {};
class ReadOnly : public Unprivileged {};

namespace fs = std::filesystem;

constexpr std::size_t Page = 4096;
constexpr std::size_t ScratchBuffer = 65536;  // the utility writes its scratch file in such pieces
constexpr int RecordLength = 152;

std::size_t pages_for(std::size_t bytes) {
    return (bytes + Page - 1) / Page * Page;
}

std::vector<User> young_users(int count, int old_every = 0) {
    std::vector<User> users;
    for (int i = 1; i <= count; ++i) {
        bool old = old_every > 0 && i % old_every == 0;
        users.push_back({"USER " + std::to_string(100000 + i), old ? 45 : i % 30});
    }
    return users;
}

// The first `count` of the board's user lines.
std::string first_lines(const Board& board, int count) {
    std::size_t at = 0;
    for (int i = 0; i < count; ++i)
        at = board.user_lines.find("\r\n", at) + 2;
    return board.user_lines.substr(0, at);
}

TEST_F(FullDisk, ScratchFileFillsTheDiskDuringThePurge) {
    if (std::string why = SmallDisk::refusal(); !why.empty()) GTEST_SKIP() << why;
    TempDir home;
    // 1000 kept records need 152000 bytes of scratch; the disk leaves room for 26 pages after
    // the user file, so the first 64 KiB piece fits and the second runs out.
    Board board = make_board(young_users(1000), 30);
    const std::size_t size = pages_for(board.file.size()) + 26 * Page;
    SmallDisk disk(home.path(), size);
    write_file(home / "USERLIST.BBS", board.file);
    ASSERT_EQ(disk.free_bytes(), 26 * Page);
    ASSERT_GT(2 * ScratchBuffer, disk.free_bytes());
    // The second piece fills up while record 863 is appended; its line is never printed.
    const int appended_whole = static_cast<int>(2 * ScratchBuffer / RecordLength);  // 862

    RunResult r = run_kavro({.directory = home.path(), .input = "\r\n30\r\n"});
    expect_stopped(
        r, {.report = report(6422, "WRITE", scratch_name_for(r.pid)),
            .out = dialogue_prefix() + processing_lines("") + first_lines(board, appended_whole),
            .folder = home.path(),
            .bytes = board.file});
    EXPECT_EQ(disk.free_bytes(), 26 * Page) << "the scratch file's space is given back";
}

TEST_F(FullDisk, LastPieceFailsAtTheRewind) {
    if (std::string why = SmallDisk::refusal(); !why.empty()) GTEST_SKIP() << why;
    TempDir home;
    // 520 users, every 26th too old: 500 kept, 76000 bytes of scratch. The disk holds one full
    // 64 KiB piece and one page more, so only the last piece, written at the rewind, fails.
    Board board = make_board(young_users(520, 26), 30);
    ASSERT_EQ(board.deleted, 20);
    const std::size_t room = ScratchBuffer + Page;
    ASSERT_LT(room, board.kept.size());
    SmallDisk disk(home.path(), pages_for(board.file.size()) + room);
    write_file(home / "USERLIST.BBS", board.file);
    ASSERT_EQ(disk.free_bytes(), room);

    RunResult r = run_kavro({.directory = home.path(), .input = "\r\n30\r\n"});
    // Every line and the totals are out before the failure shows.
    expect_stopped(r, {.report = report(6422, "REWIND", scratch_name_for(r.pid)),
                       .out = dialogue_prefix() + processing_lines("") + board.user_lines +
                              totals_lines(520, 20),
                       .folder = home.path(),
                       .bytes = board.file});
}

TEST_F(FullDisk, NoRoomForTheScratchFileItself) {
    if (std::string why = SmallDisk::refusal(); !why.empty()) GTEST_SKIP() << why;
    TempDir home;
    Board board = make_board(young_users(3, 2), 30);
    // Room for bytes, but for two entries only: the disk's own folder and the user file.
    SmallDisk disk(home.path(), 64 * Page, 2);
    write_file(home / "USERLIST.BBS", board.file);
    ASSERT_EQ(read_file(home / "USERLIST.BBS"), board.file);

    RunResult r = run_kavro({.directory = home.path(), .input = "\r\n30\r\n"});
    expect_stopped(r, {.report = report(6422, "OPEN", scratch_name_for(r.pid)),
                       .out = dialogue_prefix() + processing_lines(""),
                       .folder = home.path(),
                       .bytes = board.file});
}

// The board is on the small disk, the current folder is not: the scratch file fits, the new
// copy of the user file beside the old one does not. The old file stays whole.
TEST_F(FullDisk, NoRoomForTheRewrittenFileLeavesTheOldOne) {
    if (std::string why = SmallDisk::refusal(); !why.empty()) GTEST_SKIP() << why;
    TempDir home;
    fs::create_directory(home / "BBS");
    Board board = make_board(young_users(600, 6), 30);  // 100 deleted, 500 kept
    const std::size_t room = 8 * Page;
    ASSERT_LT(room, board.kept.size());
    SmallDisk disk(home / "BBS", pages_for(board.file.size()) + room);
    write_file(home / "BBS" / "USERLIST.BBS", board.file);
    ASSERT_EQ(disk.free_bytes(), room);

    RunResult r = run_kavro({.directory = home.path(), .input = "BBS\r\n30\r\n"});
    expect_stopped(r, {.report = report(6422, "WRITE", "BBS\\USERLIST.BBS"),
                       .out = dialogue_prefix() + processing_lines("BBS") + board.user_lines +
                              totals_lines(600, 100) + sort_start_lines(500) + RewriteStartLine,
                       .folder = home / "BBS",
                       .bytes = board.file});
    EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"BBS"});
    EXPECT_EQ(disk.free_bytes(), room) << "the partial new file is gone";
}

// The scratch file reads back as zeros past its first 4096 bytes, as FAT through FUSE gives a
// file read through the descriptor that wrote it: the run stops before the list changes, and
// no zeros reach it.
TEST_F(HostFaults, ScratchFileReadBackOtherwiseStopsTheRun) {
    if (!runner().empty()) GTEST_SKIP() << "the library would be preloaded into the emulator";
    TempDir home;
    Board board = make_board(young_users(40, 10), 30);  // 4 deleted, 36 kept: 5472 bytes
    write_file(home / "USERLIST.BBS", board.file);
    RunResult r = run_kavro({.directory = home.path(),
                             .input = "\r\n30\r\n",
                             .environment = {"KAVRO_ZERO_READS_OF=ZZ"},
                             .preload = {KAVRO_ZERO_READS}});
    expect_stopped(r, {.report = report(6500, "READ", scratch_name_for(r.pid)),
                       .out = dialogue_prefix() + processing_lines("") + board.user_lines +
                              totals_lines(40, 4) + sort_start_lines(36),
                       .folder = home.path(),
                       .bytes = board.file});
}

TEST_F(FullDisk, StandardOutputOnAFullDevice) {
    TempDir home;
    Board board = make_board(young_users(3, 2), 30);
    write_file(home / "USERLIST.BBS", board.file);
    RunResult r = run_kavro(
        {.directory = home.path(), .input = "\r\n30\r\n", .output_to = Stream::file("/dev/full")});
    // The first lines go out before the first answer is read, and nothing can be written.
    expect_stopped(r, {.report = report(6422, "WRITE", "CON"),
                       .out = "",
                       .folder = home.path(),
                       .bytes = board.file});
}

// The scratch file cannot be deleted (its folder keeps every entry): in the nothing-to-do
// ending the refusal shows when the run ends, and turns the ending into a failure.
TEST_F(UndeletableScratch, RefusedDeletionFailsTheNothingToDoEnding) {
    if (std::string why = AppendOnlyFolder::refusal(); !why.empty()) GTEST_SKIP() << why;
    TempDir home;
    Board board = make_board(young_users(3), 30);
    write_file(home / "USERLIST.BBS", board.file);
    AppendOnlyFolder no_deleting(home.path());
    RunResult r = run_kavro({.directory = home.path(), .input = "\r\n30\r\n"});
    const std::string scratch = scratch_name_for(r.pid);
    expect_stopped(r, {.report = report(6404, "CLOSE", scratch),
                       .out = dialogue_prefix() + processing_lines("") + board.user_lines +
                              totals_lines(3, 0) + std::string(NothingToDoLines),
                       .folder = home.path(),
                       .bytes = board.file,
                       .entries = {"USERLIST.BBS", scratch}});
    // Cut before the deletion was refused: no users' records stay in it.
    EXPECT_EQ(read_file(home / scratch), "");
}

// Few descriptors, a real limit in the run's own process: each open the run cannot make is
// reported as too many open files, naming what it was opening. Beyond the standard streams the
// board's folder takes one and the list one; the look for a recovery copy lists the folder with
// a third. Nothing is preloaded (the date library takes a descriptor of its own).
struct DescriptorCase {
    const char* name;
    rlim_t limit;
    const char* named;  // in the report; empty: the run sorts
};

class TooFewDescriptors : public HostFaultsWith<DescriptorCase> {};

TEST_P(TooFewDescriptors, AreReportedAsTooManyOpenFiles) {
    if (windows_build() || !runner().empty()) {
        GTEST_SKIP() << "the limit would be the emulator's, not the utility's";
    }
    // The sanitize stage sets these for its build, whose runtime opens descriptors of its own
    // (its type checks read /proc/self/maps): under this limit it fails, not the utility.
    if (std::getenv("ASAN_OPTIONS") != nullptr || std::getenv("UBSAN_OPTIONS") != nullptr) {
        GTEST_SKIP() << "a sanitized utility's runtime takes descriptors of its own";
    }
    TempDir home;
    Board board = make_board(young_users(6, 3), 30);
    write_file(home / "USERLIST.BBS", board.file);
    RunResult r = run_kavro({.directory = home.path(),
                             .input = "\r\n30\r\n",
                             .limits = {{RLIMIT_NOFILE, GetParam().limit, GetParam().limit}},
                             .date = ""});
    const std::string named = GetParam().named;
    if (named.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(read_file(home / "USERLIST.BBS"), board.file);
    } else {
        const std::string target =
            named == "copy" ? (fs::canonical(home.path()) / "USERLIST.RCV").string() : named;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, report(6417, "OPEN", target));
        EXPECT_EQ(read_file(home / "USERLIST.BBS"), board.file);
    }
    EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"USERLIST.BBS"});
}

INSTANTIATE_TEST_SUITE_P(Limits, TooFewDescriptors,
                         ::testing::Values(DescriptorCase{"OneFree", 4, "USERLIST.BBS"},
                                           // No copy is there: the listing met the limit.
                                           DescriptorCase{"TwoFree", 5, "copy"},
                                           DescriptorCase{"ThreeFree", 6, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard output goes to a log on a disk with room for one page. The run stops when the
// screen is brought up to date before the rewrite, so the board's file never changes.
TEST_F(FullDisk, LogOfTheRunFillsItsDisk) {
    if (std::string why = SmallDisk::refusal(); !why.empty()) GTEST_SKIP() << why;
    TempDir home;
    fs::create_directory(home / "LOG");
    Board board = make_board(young_users(200, 7), 30);
    write_file(home / "USERLIST.BBS", board.file);
    SmallDisk disk(home / "LOG", Page);
    const std::string all = dialogue_prefix() + processing_lines("") + board.user_lines +
                            totals_lines(200, 28) + sort_start_lines(172) + RewriteStartLine;
    ASSERT_GT(all.size(), Page);

    RunResult r = run_kavro({.directory = home.path(),
                             .input = "\r\n30\r\n",
                             .output_to = Stream::file(home / "LOG" / "run.txt")});
    expect_stopped(r, {.report = report(6422, "WRITE", "CON"),
                       .out = "",
                       .folder = home.path(),
                       .bytes = board.file,
                       .entries = {"LOG", "USERLIST.BBS"}});
    EXPECT_EQ(read_file(home / "LOG" / "run.txt"), all.substr(0, Page));
}

// A user file that can only be read, in a run that reaches the sorting ending. As root the run
// is made as nobody, since root may write any file.
TEST_F(ReadOnly, UserFileStopsTheRewriteAndStaysAsItWas) {
    TempDir home;
    Board board =
        make_board({{"SYSOP ONE", 400}, {"ZED OLD", 90}, {"AMY ZED", 5}, {"BOB ACE", 6}}, 30);
    write_file(home / "USERLIST.BBS", board.file);
    fs::permissions(home / "USERLIST.BBS",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    give(home.path());
    give(home / "USERLIST.BBS");

    RunResult r = run_kavro(as_operator({.directory = home.path(), .input = "\r\n30\r\n"}));
    // The purge, the reload and the sort ran; the stop comes at the rewrite.
    expect_stopped(r, {.report = report(6421, "WRITE", "USERLIST.BBS"),
                       .out = dialogue_prefix() + processing_lines("") + board.user_lines +
                              totals_lines(4, 1) + sort_start_lines(3) + RewriteStartLine,
                       .folder = home.path(),
                       .bytes = board.file});
    struct stat st {};
    ASSERT_EQ(::stat((home / "USERLIST.BBS").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// The current folder lets the user read but not create: the scratch file cannot be made.
TEST_F(ReadOnly, CurrentFolderRefusesTheScratchFile) {
    TempDir home;
    Board board = make_board(young_users(3, 2), 30);
    write_file(home / "USERLIST.BBS", board.file);
    // Root's folder, open to others for reading only; or the user's own, made read-only.
    fs::permissions(home.path(), running_as_root() ? fs::perms(0755) : fs::perms(0555));

    RunResult r = run_kavro(as_operator({.directory = home.path(), .input = "\r\n30\r\n"}));
    // The user changes in the started process itself: the number is the utility's.
    expect_stopped(r, {.report = report(6414, "OPEN", scratch_name_for(r.pid)),
                       .out = dialogue_prefix() + processing_lines(""),
                       .folder = home.path(),
                       .bytes = board.file});
}

// A board folder that refuses new files (root's, or the operator's own made read-only) to an
// operator who may write the list: the list cannot be replaced, and its in-place rewrite needs
// a recovery copy beside it, where every later run would find it. The run stops before the list
// changes, naming the copy it could not make, and makes nothing anywhere else.
TEST_F(ReadOnly, BoardFolderRefusingNewFilesStopsBeforeTheListChanges) {
    TempDir home;
    fs::create_directory(home / "BBS");
    Board board =
        make_board({{"SYSOP ONE", 400}, {"ZED OLD", 90}, {"AMY ZED", 5}, {"BOB ACE", 6}}, 30);
    write_file(home / "BBS" / "USERLIST.BBS", board.file);
    fs::permissions(home / "BBS" / "USERLIST.BBS", fs::perms(0640));
    give(home.path());
    give(home / "BBS" / "USERLIST.BBS");
    fs::permissions(home / "BBS", running_as_root() ? fs::perms(0755) : fs::perms(0555));

    RunResult r = run_kavro(as_operator({.directory = home.path(), .input = "BBS\r\n30\r\n"}));
    EXPECT_EQ(r.status, 1);
    const std::string copy = (fs::canonical(home / "BBS") / "USERLIST.RCV").string();
    EXPECT_EQ(r.err, report(6414, "OPEN", copy));
    EXPECT_EQ(r.out, dialogue_prefix() + processing_lines("BBS") + board.user_lines +
                         totals_lines(4, 1) + sort_start_lines(3) + RewriteStartLine);
    EXPECT_EQ(read_file(home / "BBS" / "USERLIST.BBS"), board.file);
    EXPECT_EQ(list_dir(home / "BBS"), std::vector<std::string>{"USERLIST.BBS"});
    EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"BBS"});
}

class VolatileCurrentFolder : public Unprivileged {};

// Whether the process stopped itself (true) or ended first (false), within `bound`.
bool stops_before_it_ends(Process& p, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (!p.running()) return false;
        if (wait_until_stopped(p.pid(), std::chrono::milliseconds(10))) return true;
    }
    return false;
}

// The operator runs from a folder on a tmpfs (as /tmp often is) on a board whose folder is
// root's and refuses the operator new files, the list the operator's own: the list can only be
// rewritten in place, and its recovery copy has no place but beside it. The run stops before
// the list changes. (It once put the copy in the current folder; killed at its second write to
// the list and the tmpfs made anew, as a reboot does, the next run found no copy and purged
// the torn list.)
TEST_F(VolatileCurrentFolder, GetsNoRecoveryCopyAndTheListStaysWhole) {
    if (!running_as_root())
        GTEST_SKIP() << "needs root for a board folder the operator cannot write";
    if (std::string why = SmallDisk::refusal(); !why.empty()) GTEST_SKIP() << why;
    if (faketime_library().empty())
        KAVRO_SKIP_OR_FAIL(tool, "libfaketime is missing: no fixed date");
    if (!runner().empty()) GTEST_SKIP() << "the library would be preloaded into the emulator";
    TempDir home;
    TempDir box;
    fs::permissions(home.path(), fs::perms(0755));
    fs::permissions(box.path(), fs::perms(0777));
    fs::create_directory(home / "BBS");
    fs::create_directory(home / "CUR");
    std::vector<User> users{{"SYSOP", 400}};
    for (int i = 1200; i >= 2; --i)
        users.push_back({"USER " + std::to_string(10000 + i), i % 3 == 0 ? 90 : i % 30});
    const Board board = make_board(users, 30);
    const fs::path list = home / "BBS" / "USERLIST.BBS";
    write_file(list, board.file);
    give(list);
    std::optional<SmallDisk> disk(std::in_place, home / "CUR", 1 << 20);
    fs::permissions(home / "CUR", fs::perms(01777));
    write_file(box / "answers", "..\\BBS\r\n30\r\n");
    RunOptions o =
        as_operator({.directory = home / "CUR",
                     .input_from = Stream::file(box / "answers"),
                     .output_to = Stream::file(box / "out"),
                     .error_to = Stream::file(box / "err"),
                     .environment = {"KAVRO_STOP_WRITE_TO=" + fs::canonical(list).string(),
                                     "KAVRO_STOP_WRITE_AT=2"},
                     .preload = {KAVRO_STOP_AT_WRITE}});
    KavroProcess run(o);
    const bool wrote = stops_before_it_ends(run.process(), std::chrono::seconds(20));
    EXPECT_FALSE(wrote) << "the run was rewriting the list with its copy in the current folder";
    if (wrote) {
        run.process().signal(SIGKILL);
        run.wait();
        disk.reset();
        disk.emplace(home / "CUR", 1 << 20);
        fs::permissions(home / "CUR", fs::perms(01777));
        RunResult next =
            run_kavro(as_operator({.directory = home / "CUR", .input = "..\\BBS\r\n30\r\n"}));
        EXPECT_NE(next.status, 0) << "the next run purged the torn list";
    } else {
        RunResult r = run.wait();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(box / "err"),
                  report(6414, "OPEN", (fs::canonical(home / "BBS") / "USERLIST.RCV").string()));
        EXPECT_EQ(list_dir(home / "CUR"), std::vector<std::string>{});
    }
    EXPECT_TRUE(read_file(list) == board.file) << "the list changed";
    EXPECT_EQ(list_dir(home / "BBS"), std::vector<std::string>{"USERLIST.BBS"});
}

}  // namespace
}  // namespace kavro::testing
