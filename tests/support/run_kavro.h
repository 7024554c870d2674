// Runs the built utility as an operator would: answers on standard input or typed at a terminal,
// a fresh board folder as the current directory, today's date fixed, every stream and file
// captured for exact checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console_text.h"
#include "records.h"
#include "spawn.h"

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

// How the utility is run. Every stream is a pipe unless set otherwise.
struct RunOptions {
    std::filesystem::path directory{};  // the current directory; a must
    std::string input{};                // standard input's bytes, when it is a pipe
    Stream input_from{};                // or the terminal, a file, /dev/null
    Stream output_to{};
    Stream error_to{};
    std::vector<Keys> keys{};  // typed as the prompts show (on the terminal, or the pipe)
    TerminalMode mode{};
    std::optional<UserIds> user{};  // run as this user (the tests are root)
    Namespaces namespaces{};
    std::vector<Limit> limits{};
    std::string binary{};                  // the utility, when not the one under test
    std::vector<std::string> arguments{};  // its command line after its name
    // Today, as the run sees it; empty: the host's own date, nothing preloaded (the date
    // library keeps a descriptor open, which would take a closed standard stream's number).
    std::string date = "1991-03-15";
    std::string time = "12:00:00";           // and the time of day, which stands still
    std::vector<std::string> environment{};  // extra NAME=value entries
    std::vector<std::string> preload{};      // libraries preloaded after the date library
    int timeout_seconds = 60;
};

// The utility under test: the KAVRO_BINARY environment variable, else the build's own.
std::string kavro_binary();
// Words put before the utility's name, from KAVRO_RUNNER (for instance an emulator).
std::vector<std::string> runner();
// Whether the utility under test is the Windows build.
bool windows_build();
// The date-fixing library, or empty when the machine lacks it.
std::string faketime_library();

// The process options that start the utility as `options` asks: the runner's words and the
// binary, today fixed by the date library preloaded straight into it.
SpawnOptions kavro_process(const RunOptions& options);
// `words` as a command that `env` starts with today fixed the same way, for a shell to run (in a
// terminal, say): the date library goes into the first program of the words.
std::vector<std::string> dated_command(const std::vector<std::string>& words,
                                       const std::string& date = "1991-03-15");

class DriveFolders;

// The utility started and not yet waited for. For the Windows build the folders of the current
// directory named like drives stand for those drives while it runs (see run_kavro.cpp).
class KavroProcess {
  public:
    explicit KavroProcess(const RunOptions& options);
    ~KavroProcess();
    KavroProcess(const KavroProcess&) = delete;
    KavroProcess& operator=(const KavroProcess&) = delete;
    Process& process() { return *process_; }
    RunResult wait();

  private:
    std::unique_ptr<DriveFolders> drives_;
    std::unique_ptr<Process> process_;
};

// Runs the utility to its end.
RunResult run_kavro(const RunOptions& options);

// Files.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
// Names in a folder, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& path);
std::vector<std::string> files_starting_with(const std::filesystem::path& dir,
                                             const std::string& prefix);

}  // namespace kavro::testing
