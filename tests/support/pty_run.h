// Runs the built utility with its standard input, its standard output or both on a
// pseudo-terminal, typing answers as an operator would once the prompt shows; also runs it with
// streams on pipes or files, under wrapper commands, and tells its process number.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kavro::testing {

enum class Stream { pipe, terminal, file };

// How the terminal's line discipline is set. Output is never translated, so the bytes the
// utility writes reach the screen as written; input is canonical with echo, and no byte
// raises a signal.
struct TerminalMode {
    bool enter_as_line_feed = true;  // ICRNL: the Enter key (CR) arrives as LF
    bool echo_control = true;        // ECHOCTL: control bytes echo as ^X
};

// Keys typed once `after` has appeared on the screen, past the text the earlier steps waited
// for. The screen is the terminal when standard output is on it, else the output pipe.
struct Keys {
    std::string after;
    std::string type;
};

struct HostRun {
    Stream input = Stream::terminal;
    Stream output = Stream::terminal;
    Stream error = Stream::pipe;  // on the terminal, reports land on the screen among the rest
    std::vector<Keys> keys{};     // typed at the terminal (input on the terminal)
    std::string piped_input{};    // standard input's bytes (input on a pipe)
    std::string output_file{};    // standard output's file (output on a file)
    TerminalMode mode{};
    std::vector<std::string> wrapper{};  // a command the utility runs under
    std::string binary{};                // the utility, when not the one under test
    std::string date = "1991-03-15";
    std::filesystem::path directory{};
    int timeout_seconds = 60;
};

struct HostResult {
    std::string screen;  // every byte that came out of the terminal: output and echo
    std::string out;     // standard output when it is a pipe
    std::string err;
    int status = -1;  // exit status, or -1 when a signal ended the run
    int signal = 0;
    pid_t pid = 0;  // the process started (the utility itself when there is no wrapper)
};

HostResult run_on_host(const HostRun& run);

}  // namespace kavro::testing
