// Real faults for black-box runs: a small disk, a folder whose entries cannot be removed, an
// unprivileged user, a fresh process-number space; boards with the lines they print; and the
// checks of a run that stopped.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run_kavro.h"
#include "spawn.h"

namespace kavro::testing {

// Cases that make their faults with this host's own mechanisms (terminals, mounts, users,
// process numbers); a Windows build run under an emulator is not such a host.
template <class Base>
class OnThisHost : public Base {
  protected:
    void SetUp() override {
        if (windows_build()) GTEST_SKIP() << "the utility under test is the Windows build";
    }
};
using HostFaults = OnThisHost<::testing::Test>;
template <class Param>
using HostFaultsWith = OnThisHost<::testing::TestWithParam<Param>>;

// Each *_refusal() is empty when the machine allows the capability, else says what it refused.

// A tmpfs of `bytes` over `where`, mounted in a mount namespace private to this test process,
// so nothing outside it sees the mount; unmounted when the object goes.
class SmallDisk {
  public:
    static std::string refusal();
    // `files` limits the entries it can hold, its own root folder counted; 0 leaves the default.
    SmallDisk(const std::filesystem::path& where, std::size_t bytes, int files = 0);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    // Bytes still free for file data.
    [[nodiscard]] std::size_t free_bytes() const;

  private:
    std::filesystem::path where_;
};

// A file of the test's own over a file of the host (/etc/passwd, say), bind-mounted in the same
// private mount namespace, so that nothing outside this test process and its children sees it;
// unmounted when the object goes.
class BindFile {
  public:
    static std::string refusal();
    BindFile(const std::filesystem::path& own, const std::filesystem::path& over);
    ~BindFile();
    BindFile(const BindFile&) = delete;
    BindFile& operator=(const BindFile&) = delete;

  private:
    std::filesystem::path over_;
};

// A folder in which entries can be created but not removed or renamed (append-only); the flag
// is cleared when the object goes.
class AppendOnlyFolder {
  public:
    static std::string refusal();
    explicit AppendOnlyFolder(const std::filesystem::path& folder);
    ~AppendOnlyFolder();
    AppendOnlyFolder(const AppendOnlyFolder&) = delete;
    AppendOnlyFolder& operator=(const AppendOnlyFolder&) = delete;

  private:
    std::filesystem::path folder_;
};

// A second view of a folder through FUSE (Debian's bindfs), mounted in this test process's
// private mount namespace; unmounted when the object goes. Locks taken through one view are
// not seen through the other, and the view cannot exchange two names.
class FuseView {
  public:
    static std::string refusal();
    FuseView(const std::filesystem::path& folder, const std::filesystem::path& view);
    ~FuseView();
    FuseView(const FuseView&) = delete;
    FuseView& operator=(const FuseView&) = delete;

  private:
    std::filesystem::path view_;
};

// Running as the unprivileged user nobody (65534), when the tests run as root.
inline constexpr uid_t NobodyId = 65534;
bool running_as_root();
std::string unprivileged_refusal();
void give_to(const std::filesystem::path& path, uid_t uid, gid_t gid);

// A copy of the utility (or of another program) that any user can run, whatever the
// permissions of the build tree.
class SharedBinary {
  public:
    SharedBinary() : SharedBinary(kavro_binary()) {}
    explicit SharedBinary(const std::string& program);
    [[nodiscard]] std::string path() const { return (dir_.path() / "kavro").string(); }
    // A copy of `file` beside it, as readable; its path. Copied once.
    [[nodiscard]] std::string share(const std::string& file) const;

  private:
    TempDir dir_;
};

// Cases run by a user without privileges: as root (who may write any file) the run is made as
// nobody, with a copy of the utility nobody may run, and the case skips where root cannot
// become nobody; otherwise the tests' own user runs it.
class Unprivileged : public HostFaults {
  protected:
    void SetUp() override;
    // `options` run as that user.
    [[nodiscard]] RunOptions as_operator(RunOptions options) const;
    // Gives a path to that user (nothing to do when it is the tests' own).
    void give(const std::filesystem::path& path) const;

  private:
    std::optional<SharedBinary> binary_;
};

// A write lease on a file in `folder`, as the tests' own user.
std::string lease_refusal(const std::filesystem::path& folder);

// A new process-number space for the run, where the utility is process 1.
std::string pid_namespace_refusal();
inline constexpr Namespaces AsProcessOne{.pid = true};

// The scratch-file name for a process number.
std::string scratch_name_for(unsigned long process, int letter_index = 0);
// How a report names the recovery copy at `path`: its full name as the utility's host spells
// it (on Windows with the leaf as the run asks for it), and, where the host numbers owners,
// its owner's.
std::string recovery_copy_name(const std::filesystem::path& path);

// A recovery copy at `copy` holding `content`, its owner's alone, with the record a run gives
// it for the list at `list`: the list's content before that run's rewrite and after it. Empty
// when made; else why not (a file system without extended attributes, say).
std::string leave_recovery_copy(const std::filesystem::path& copy,
                                const std::filesystem::path& list, const std::string& content,
                                const std::string& old_content, const std::string& new_content);

// --- Boards and the lines they print ----------------------------------------------------

struct User {
    std::string name;
    int age = 0;  // days since the last call, on the run's date
};

struct Board {
    std::string file;        // the user file's bytes
    std::string kept;        // the kept records in file order (the scratch file's content)
    std::string user_lines;  // one kept or deleted line per record, each with its line end
    std::vector<std::string> kept_records;
    int processed = 0;
    int deleted = 0;
};

// Records dated from 1991-03-15 back by each user's age; record 1 is always kept.
Board make_board(const std::vector<User>& users, int day_limit);
// Far more user lines than a pipe holds (8000 users, some 330 KB of them): a run whose output
// is not read stops in the middle of its purge. At a day count of 30 record 1 and 800 more are
// kept, at 400 a thousand in all: both rewrite the list.
Board board_longer_than_a_pipe(int day_limit = 30);
// 800 users with distinct surnames, some in lower case, about three in eight old at a day count
// of 30: the kept ones are more than one write buffer's worth, and the sort moves most of them.
std::vector<User> users_to_sort();
// The key a record sorts by, cut from its name as the literal procedure cuts it (not as the sort
// under test does).
std::string sort_key(const std::string& record);
// The board's kept records as the rewrite leaves them: record 1 first, then by that key.
std::string sorted_kept(const Board& board);

// A run that stopped with a failure and left the board as it was: status 1, exactly `report`
// on standard error, exactly `out` on standard output, the user file's bytes unchanged and its
// folder holding `entries` and nothing else.
struct Stopped {
    std::string report;
    std::string out;
    std::filesystem::path folder;  // the user file's folder
    std::string bytes;             // the user file's bytes before the run
    std::vector<std::string> entries = {"USERLIST.BBS"};
};
void expect_stopped(const RunResult& r, const Stopped& expected);

}  // namespace kavro::testing
