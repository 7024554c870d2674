// An in-memory host for running the utility many times in one process: answers on standard
// input from a string, the files in a map, and an end of process that throws instead of
// exiting. One chosen call may fail with a chosen error, as a real host's might.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/platform.h"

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

class FakePlatform final : public platform::Platform {
  public:
    using OsError = platform::OsError;
    using FileHandle = platform::FileHandle;

    struct File {
        std::string bytes;
    };

    // Set up by the target before the run.
    std::string input;
    bool input_terminal = false;
    bool output_terminal = false;
    std::map<std::string, File> files;
    bool replaceable = true;
    std::uint32_t process = 466;
    platform::LocalDate today{1991, 3, 15};
    std::uint32_t fail_at = 0;  // the fallible call that fails, counted from 1; 0 for none
    OsError fail_error = OsError::io;

    // Seen after the run.
    std::string out;
    std::string err;
    std::uint32_t calls = 0;
    bool failed = false;      // the chosen call was reached and failed
    std::string failed_call;  // its name
    [[nodiscard]] std::size_t open_handles() const { return open_.size(); }

    bool is_terminal(platform::StdStream stream) override;
    platform::IoResult read_console(std::span<char> into) override;
    platform::IoResult write_stream(platform::StdStream stream,
                                    std::span<const char> bytes) override;
    platform::EntryState query_entry(std::string_view name) override;
    platform::OpenResult open_file(std::string_view name, platform::Access access) override;
    platform::OpenResult create_file(std::string_view name, platform::Exposure exposure) override;
    platform::IoResult read_file(FileHandle file, std::span<char> into) override;
    platform::IoResult write_file(FileHandle file, std::span<const char> bytes) override;
    OsError seek_file(FileHandle file, std::int64_t offset) override;
    OsError truncate_file(FileHandle file) override;
    OsError sync_file(FileHandle file) override;
    OsError close_file(FileHandle file) override;
    OsError delete_file(std::string_view name) override;
    bool is_replaceable(FileHandle file) override;
    platform::OpenResult create_beside(std::string_view name, std::string_view leaf) override;
    OsError copy_attributes(FileHandle from, FileHandle to) override;
    OsError replace_with_beside(std::string_view name, std::string_view leaf) override;
    OsError delete_beside(std::string_view name, std::string_view leaf) override;
    std::uint32_t process_number() override { return process; }
    platform::LocalDate local_date() override { return today; }
    [[noreturn]] void exit_process(int status) override;

  private:
    struct Open {
        std::string name;
        std::size_t position = 0;
        platform::Access access = platform::Access::read_write;
    };

    // Counts a fallible call; true when this is the one that fails.
    bool fails(const char* call);
    Open* find(FileHandle file);
    platform::OpenResult open_as(const std::string& name, platform::Access access);

    std::size_t input_next_ = 0;
    std::map<int, Open> open_;
    int next_handle_ = 3;
};

// The host name of a run's file name: blanks trimmed.
std::string host_name(std::string_view name);
// The name of `leaf` in the directory of `name`.
std::string beside(std::string_view name, std::string_view leaf);

// Installs `fake` with the modules' state as at the start of a process, runs `body` and returns
// the exit status it ended with.
template <typename Body>
int run_in_process(FakePlatform& fake, Body body);

}  // namespace kavro::fuzzing

#include "driver/run_state.h"

namespace kavro::fuzzing {

template <typename Body>
int run_in_process(FakePlatform& fake, Body body) {
    driver::reset_for_next_run();
    platform::install(fake);
    try {
        body();
    } catch (const ProcessEnded& ended) {
        platform::install(platform::host_platform());
        return ended.status;
    }
    platform::install(platform::host_platform());
    return -1;  // the body came back without ending the process
}

}  // namespace kavro::fuzzing
