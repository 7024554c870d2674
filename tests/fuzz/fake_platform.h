// An in-memory host for running the utility many times in one process: answers on standard
// input from a string, the files in a map, and an end of process that throws instead of
// exiting. `FakePlatform` wraps it and fails one chosen call with a chosen error, as a real
// host's call might.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <type_traits>

#include "console/console.h"
#include "driver/dialogue.h"
#include "failure/failure.h"
#include "platform/forwarding_platform.h"
#include "platform/platform.h"
#include "userfile/user_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace kavro::fuzzing {

// A broken promise found by a target: printed and turned into a crash the fuzzer records.
#define KAVRO_FUZZ_CHECK(condition)                                                            \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// What end_process throws.
struct ProcessEnded {
    int status;
};

// What a target sets up before the run and reads back after it.
struct FakeWorld {
    struct File {
        std::string bytes;
        std::map<std::string, std::string> notes;
    };

    std::string input;
    bool input_terminal = false;
    bool output_terminal = false;
    // Files by name, blanks trimmed; `\` and `/` are ordinary characters, and a folder is the
    // start of a name up to its last separator.
    std::map<std::string, File> files;
    bool replaceable = true;  // false: the user file has a second link
    std::uint32_t process = 466;
    int holds = 0;  // termination holds not yet released
    platform::LocalDate today{1991, 3, 15};

    std::string out;
    std::string err;
};

class MemoryHost final : public platform::Platform {
  public:
    using OsError = platform::OsError;
    using FileHandle = platform::FileHandle;
    using FolderHandle = platform::FolderHandle;
    using HostName = platform::HostName;

    explicit MemoryHost(FakeWorld& world) : world_(world) {}

    // Files and folders still open.
    [[nodiscard]] std::size_t open_handles() const { return open_.size() + folders_.size(); }

    void guard_standard_streams() override {}
    bool is_terminal(platform::StdStream stream) override;
    platform::IoResult read_console(std::span<char> into) override;
    platform::IoResult write_stream(platform::StdStream stream,
                                    std::span<const char> bytes) override;
    HostName resolve_trimmed(std::string_view name) override;
    HostName leaf_name(std::string_view leaf) override;
    platform::EntryState query_entry_following_links(const HostName& name) override;
    platform::EntryState query_entry_itself(const HostName& name) override;
    platform::OpenResult open_file(const HostName& name, platform::Access access) override;
    platform::OpenResult create_file(const HostName& name, platform::Exposure exposure) override;
    OsError delete_file(const HostName& name) override;
    platform::IoResult read_file(FileHandle file, std::span<char> into) override;
    platform::IoResult write_file(FileHandle file, std::span<const char> bytes) override;
    OsError seek_file(FileHandle file, std::int64_t offset) override;
    OsError truncate_file(FileHandle file) override;
    OsError sync_file(FileHandle file) override;
    platform::InfoResult query_file(FileHandle file) override;
    OsError copy_attributes(FileHandle from, FileHandle to) override;
    OsError close_file(FileHandle file) override;
    platform::FolderResult open_folder_of(const HostName& name, HostName& leaf) override;
    platform::InfoResult query_folder(FolderHandle folder) override;
    platform::OpenResult create_in(FolderHandle folder, const HostName& leaf,
                                   platform::Exposure exposure) override;
    OsError rename_in(FolderHandle folder, const HostName& from, const HostName& to) override;
    OsError exchange_in(FolderHandle folder, const HostName& a, const HostName& b) override;
    OsError delete_in(FolderHandle folder, const HostName& leaf) override;
    OsError sync_folder(FolderHandle folder) override;
    OsError close_folder(FolderHandle folder) override;
    platform::OpenResult open_in(FolderHandle folder, const HostName& leaf,
                                 platform::Access access) override;
    platform::InfoResult query_in(FolderHandle folder, const HostName& leaf) override;
    OsError lock_file(FileHandle file) override;
    OsError take_lease(FileHandle file) override;
    OsError keep_lease(FileHandle file) override;
    bool lease_held(FileHandle file) override;
    OsError release_lease(FileHandle file) override;
    platform::FolderResult open_current_folder() override;
    platform::EntryState query_entry_in(FolderHandle folder, const HostName& leaf) override;
    OsError list_folder(FolderHandle folder, platform::FolderVisitor& visitor) override;
    std::size_t folder_path(FolderHandle folder, std::span<char> into) override;
    OsError set_note(FileHandle file, std::string_view name, std::span<const char> value) override;
    platform::IoResult read_note(FileHandle file, std::string_view name,
                                 std::span<char> into) override;
    // Nothing ends a run in memory from outside; a hold still has to be released.
    void on_termination(void (*)()) override {}
    void hold_termination() override { ++world_.holds; }
    void release_termination() override { --world_.holds; }
    [[noreturn]] void end_by_termination() override;
    std::uint32_t process_number() override { return world_.process; }
    // Owners are not kept here: no file is the run's own to trust.
    std::uint64_t running_account() override { return platform::NoOwner; }
    void pause_milliseconds(unsigned) override {}
    platform::LocalDate local_date() override { return world_.today; }
    [[noreturn]] void exit_process(int status) override;

  private:
    struct Open {
        std::string name;
        std::size_t position = 0;
        platform::Access access = platform::Access::read_write;
    };

    Open* find(FileHandle file);
    // The folder's name, its separator included; null when the handle is not open.
    const std::string* folder_of(FolderHandle folder) const;
    platform::OpenResult open_as(const std::string& name, platform::Access access);

    FakeWorld& world_;
    std::size_t input_next_ = 0;
    std::map<std::intptr_t, Open> open_;
    std::map<std::intptr_t, std::string> folders_;
    std::intptr_t next_handle_ = 3;
};

// Holds the in-memory host, so that it is made before the forwarding base that refers to it.
struct MemoryHostHolder {
    explicit MemoryHostHolder(FakeWorld& world) : memory(world) {}
    MemoryHost memory;
};

// The host a target installs: the in-memory one, with every call that can fail counted and
// the chosen one failed.
class FakePlatform final : public FakeWorld,
                           private MemoryHostHolder,
                           public platform::ForwardingPlatform {
  public:
    using OsError = platform::OsError;
    using FileHandle = platform::FileHandle;
    using FolderHandle = platform::FolderHandle;
    using HostName = platform::HostName;

    FakePlatform() : MemoryHostHolder(static_cast<FakeWorld&>(*this)), ForwardingPlatform(memory) {}

    std::uint32_t fail_at = 0;  // the fallible call that fails, counted from 1; 0 for none
    OsError fail_error = OsError::io;

    // Seen after the run.
    std::uint32_t calls = 0;
    bool failed = false;      // the chosen call was reached and failed
    std::string failed_call;  // its name
    [[nodiscard]] std::size_t open_handles() const { return memory.open_handles(); }

    platform::IoResult read_console(std::span<char> into) override;
    platform::IoResult write_stream(platform::StdStream stream,
                                    std::span<const char> bytes) override;
    platform::EntryState query_entry_following_links(const HostName& name) override;
    platform::EntryState query_entry_itself(const HostName& name) override;
    platform::OpenResult open_file(const HostName& name, platform::Access access) override;
    platform::OpenResult create_file(const HostName& name, platform::Exposure exposure) override;
    OsError delete_file(const HostName& name) override;
    platform::IoResult read_file(FileHandle file, std::span<char> into) override;
    platform::IoResult write_file(FileHandle file, std::span<const char> bytes) override;
    OsError seek_file(FileHandle file, std::int64_t offset) override;
    OsError truncate_file(FileHandle file) override;
    OsError sync_file(FileHandle file) override;
    platform::InfoResult query_file(FileHandle file) override;
    OsError copy_attributes(FileHandle from, FileHandle to) override;
    OsError close_file(FileHandle file) override;
    platform::FolderResult open_folder_of(const HostName& name, HostName& leaf) override;
    platform::InfoResult query_folder(FolderHandle folder) override;
    platform::OpenResult create_in(FolderHandle folder, const HostName& leaf,
                                   platform::Exposure exposure) override;
    OsError rename_in(FolderHandle folder, const HostName& from, const HostName& to) override;
    OsError exchange_in(FolderHandle folder, const HostName& a, const HostName& b) override;
    OsError delete_in(FolderHandle folder, const HostName& leaf) override;
    OsError sync_folder(FolderHandle folder) override;
    OsError close_folder(FolderHandle folder) override;
    platform::OpenResult open_in(FolderHandle folder, const HostName& leaf,
                                 platform::Access access) override;
    platform::InfoResult query_in(FolderHandle folder, const HostName& leaf) override;
    OsError lock_file(FileHandle file) override;
    OsError take_lease(FileHandle file) override;
    OsError keep_lease(FileHandle file) override;
    bool lease_held(FileHandle file) override;
    OsError release_lease(FileHandle file) override;
    platform::FolderResult open_current_folder() override;
    platform::EntryState query_entry_in(FolderHandle folder, const HostName& leaf) override;
    OsError list_folder(FolderHandle folder, platform::FolderVisitor& visitor) override;
    OsError set_note(FileHandle file, std::string_view name, std::span<const char> value) override;
    platform::IoResult read_note(FileHandle file, std::string_view name,
                                 std::span<char> into) override;

  private:
    // Counts a fallible call; true when this is the one that fails.
    bool fails(const char* call);
};

// The fake host's name for one of the run's names: blanks trimmed.
std::string host_name(std::string_view name);

// Installs `fake` with every module's state as at the start of a process, runs `body` and
// closes what it left registered, as `main` does; returns the exit status the run ended with.
// A body that returns nothing ends as a normal run does, with 0.
template <typename Body>
int run_in_process(FakePlatform& fake, Body body) {
    console::reset_console_state();
    driver::reset_dialogue_state();
    failure::reset_failure_state();
    userfile::reset_userfile_state();
    platform::install(fake);
    int status = 0;
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
        } else {
            status = body();
        }
        failure::close_what_is_open();
    } catch (const ProcessEnded& ended) {
        status = ended.status;
    }
    platform::install(platform::host_platform());
    return status;
}

}  // namespace kavro::fuzzing
