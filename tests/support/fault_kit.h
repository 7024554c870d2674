// Real faults for black-box runs: a small disk, a folder whose entries cannot be removed, an
// unprivileged user, a fresh process-number space; and the console text the runs expect.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "run_kavro.h"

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

// Running as the unprivileged user nobody (65534), when the tests run as root.
inline constexpr uid_t NobodyId = 65534;
bool running_as_root();
std::string unprivileged_refusal();
std::vector<std::string> as_nobody();
void give_to(const std::filesystem::path& path, uid_t uid, gid_t gid);

// A copy of the utility that any user can run, whatever the permissions of the build tree.
class SharedBinary {
  public:
    SharedBinary();
    [[nodiscard]] std::string path() const { return (dir_.path() / "kavro").string(); }

  private:
    TempDir dir_;
};

// The utility as the first process of a new process-number space (its number is 1).
std::string pid_namespace_refusal();
std::vector<std::string> as_process_one();

// The scratch-file name for a process number.
std::string scratch_name_for(unsigned long process, int letter_index = 0);

// --- Boards and the console text they produce ----------------------------------------------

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

// The 32-character user file name built from a directory answer.
std::string file_spec(const std::string& answer);
// The processing line, the base-date line and the empty line, on 1991-03-15.
std::string processing_lines(const std::string& answer);
// The totals lines and their trailing empty line.
std::string totals_lines(int processed, int deleted);
// From the reload line to the empty line after the sort notices.
std::string sort_start_lines(int kept);

}  // namespace kavro::testing
