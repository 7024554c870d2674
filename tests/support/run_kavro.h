// Runs the built utility as an operator would: answers on standard input, a fresh board folder as
// the current directory, today's date fixed, every stream and file captured for exact checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavro::testing {

// A fresh temporary folder, removed with everything in it when the test ends.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

struct RunOptions {
    std::string input{};                 // bytes on standard input
    bool close_input = false;            // standard input at its end from the start (empty)
    std::string input_file{};            // standard input read from this path instead
    std::string date = "1991-03-15";     // today, as the run sees it
    std::filesystem::path directory{};   // the current directory; a must
    std::string output_file{};           // standard output to this file instead of a pipe
    std::vector<std::string> wrapper{};  // a command the utility runs under (unshare, setpriv, ...)
    std::vector<std::string> environment{};  // extra NAME=value entries
    int timeout_seconds = 60;
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when a signal ended the run
    int signal = 0;
};

// The utility under test: the KAVRO_BINARY environment variable, else the build's own.
std::string kavro_binary();
// Words put before the utility's name, from KAVRO_RUNNER (for instance an emulator).
std::vector<std::string> runner();
// Whether the utility under test is the Windows build.
bool windows_build();
// The date-fixing library, or empty when the machine lacks it.
std::string faketime_library();

RunResult run_kavro(const RunOptions& options);

// Files.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
// Names in a folder, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& path);
std::vector<std::string> files_starting_with(const std::filesystem::path& dir,
                                             const std::string& prefix);

// Records.
std::uint16_t pack_date(int year, int month, int day);
// A 152-byte record with the name blank-padded to 41 bytes, the last call on the given date and
// every other byte set from `fill`, so misplaced bytes show.
std::string make_record(const std::string& name, std::uint16_t last_call, char fill = 'x');
std::string make_record(const std::string& name, int year, int month, int day, char fill = 'x');
// The packed date `age` days before the given date.
std::uint16_t pack_days_before(int year, int month, int day, int age);

// The console text up to the processing line, for answers given on redirected streams.
std::string dialogue_prefix();
// The report a failure stop writes to standard error.
std::string report(int number, const std::string& word, const std::string& target);

// Whether this machine lets the tests make namespaces and mounts.
bool can_unshare(const std::vector<std::string>& flags);

}  // namespace kavro::testing
