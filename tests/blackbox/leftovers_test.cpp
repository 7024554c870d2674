// A run deletes only files it made. In a shared current folder (1777) another account's files
// under scratch names, and beside the list files under the run's own new-list and recovery
// names, whoever left them, are passed over and stay; with every scratch name taken the run
// stops with F6701 and deletes nothing. The run is process 1 of a new process-number space, so
// its names are known.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

class Leftovers : public HostFaults {
  protected:
    void SetUp() override {
        HostFaults::SetUp();
        if (IsSkipped()) return;
        if (!running_as_root()) GTEST_SKIP() << "needs root to leave files of another account";
        if (std::string why = pid_namespace_refusal(); !why.empty()) GTEST_SKIP() << why;
        fs::permissions(shared_.path(), fs::perms(01777));
        fs::create_directory(shared_ / "BBS");
        write_file(shared_ / "BBS" / "USERLIST.BBS", board_.file);
    }

    // A file as a run of another account makes it: that account's, readable by it alone.
    void leave(const fs::path& path, uid_t owner) {
        write_file(path, "someone's users");
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    }

    RunResult run() {
        return run_kavro(
            {.directory = shared_.path(), .input = "BBS\r\n30\r\n", .namespaces = AsProcessOne});
    }

    TempDir shared_;
    const Board board_ = make_board({{"SYSOP", 400}, {"ANN ZED", 2}, {"BOB OLD", 90}}, 30);
};

TEST_F(Leftovers, ExistingRunFileNamesArePassedOverAndStay) {
    leave(shared_ / scratch_name_for(1), NobodyId);
    leave(shared_ / scratch_name_for(1, 1), NobodyId);
    // Beside the list: another account's, and the running account's own from a run that died.
    leave(shared_ / "BBS" / "KV000001.NEW", NobodyId);
    leave(shared_ / "BBS" / "KVa00001.RCV", NobodyId);
    leave(shared_ / "BBS" / "KV000002.NEW", 0);
    leave(shared_ / "BBS" / "KV000002.RCV", 0);

    RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with(RewriteLines));
    EXPECT_EQ(read_file(shared_ / "BBS" / "USERLIST.BBS"),
              board_.kept_records[0] + board_.kept_records[1]);
    EXPECT_EQ(list_dir(shared_.path()),
              (std::vector<std::string>{"BBS", scratch_name_for(1), scratch_name_for(1, 1)}));
    EXPECT_EQ(list_dir(shared_ / "BBS"),
              (std::vector<std::string>{"KV000001.NEW", "KV000002.NEW", "KV000002.RCV",
                                        "KVa00001.RCV", "USERLIST.BBS"}));
    for (const std::string& name : {scratch_name_for(1), scratch_name_for(1, 1)})
        EXPECT_EQ(read_file(shared_ / name), "someone's users");
}

TEST_F(Leftovers, EveryScratchNameTakenStopsTheRunAndNothingGoes) {
    std::vector<std::string> names = {"BBS"};
    for (int i = 0; i < 27; ++i) {
        const std::string name = scratch_name_for(1, i);
        names.push_back(name);
        // Another account's files, a folder and a link that leads nowhere: each holds its name.
        if (i == 5) {
            fs::create_directory(shared_ / name);
        } else if (i == 6) {
            fs::create_symlink("gone", shared_ / name);
        } else {
            leave(shared_ / name, NobodyId);
        }
    }
    std::sort(names.begin(), names.end());

    RunResult r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report(6701, "OPEN", scratch_name_for(1, 26)));
    EXPECT_EQ(r.out, dialogue_prefix() + processing_lines("BBS"));
    EXPECT_EQ(read_file(shared_ / "BBS" / "USERLIST.BBS"), board_.file);
    EXPECT_EQ(list_dir(shared_.path()), names);
    EXPECT_EQ(list_dir(shared_ / "BBS"), std::vector<std::string>{"USERLIST.BBS"});
}

// A FUSE file system without hard_remove (bindfs here, as fuse2fs) keeps a file that is still
// open to anyone when its deletion comes, as .fuse_hidden...: where the library has not yet
// seen the run's own close, as here where the test holds the scratch file open, that file must
// hold no users' records.
class HiddenOnDeletion : public HostFaults {};

TEST_F(HiddenOnDeletion, TheScratchFileIsCutBeforeItGoes) {
    if (windows_build()) GTEST_SKIP() << "the utility under test is the Windows build";
    if (std::string why = FuseView::refusal(); !why.empty()) GTEST_SKIP() << why;
    TempDir home;
    fs::create_directory(home / "REAL");
    fs::create_directory(home / "VIEW");
    const Board b = board_longer_than_a_pipe();
    write_file(home / "REAL" / "USERLIST.BBS", b.file);
    write_file(home / "answers", "\r\n30\r\n");
    FuseView view(home / "REAL", home / "VIEW");
    // Blocked on its full output pipe with the scratch file open, as the signal tests hold it.
    KavroProcess run({.directory = home / "VIEW", .input_from = Stream::file(home / "answers")});
    std::vector<std::string> scratch;
    for (int i = 0; i < 500 && scratch.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        scratch = files_starting_with(home / "REAL", "ZZ");
    }
    ASSERT_EQ(scratch.size(), 1u) << "no scratch file appeared";
    std::ifstream held(home / "VIEW" / scratch[0], std::ios::binary);
    ASSERT_TRUE(held.is_open());
    RunResult r = run.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> hidden = files_starting_with(home / "REAL", ".fuse_hidden");
    ASSERT_EQ(hidden.size(), 1u) << "the view deleted the open file outright: nothing to show";
    EXPECT_EQ(fs::file_size(home / "REAL" / hidden[0]), 0u) << "the hidden file holds records";
    const std::string list = read_file(home / "REAL" / "USERLIST.BBS");
    EXPECT_TRUE(list == b.file || list == sorted_kept(b)) << list.size() << " bytes";
}

}  // namespace
}  // namespace kavro::testing
