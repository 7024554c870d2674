// Starts a program the way a test needs it: each standard stream on a pipe, a pseudo-terminal, a
// file, /dev/null or a descriptor the test holds; a cleaned environment; and, set in the child
// before the program starts, another user, new namespaces and resource limits. The test may wait
// for the end at once, or act on the running process first: read up to a text, type, signal.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::testing {

// How one standard stream of the child is connected.
struct Stream {
    enum class Kind { pipe, terminal, file, null, descriptor, joined, closed };
    Kind kind = Kind::pipe;
    std::filesystem::path path{};  // file: read (input) or made anew (output)
    int fd = -1;                   // descriptor: handed over as it is; the caller keeps it

    // Input: fed from SpawnOptions::input, then closed. Output: captured. Read only while the
    // test waits, so a child writing more than a pipe holds blocks until then.
    static Stream piped() { return {}; }
    // The one pseudo-terminal of the run, the child's controlling terminal.
    static Stream terminal() { return {Kind::terminal}; }
    static Stream file(std::filesystem::path path) { return {Kind::file, std::move(path)}; }
    static Stream null() { return {Kind::null}; }
    static Stream descriptor(int fd) { return {Kind::descriptor, {}, fd}; }
    // Standard error on standard output's descriptor, so their order shows (error only).
    static Stream joined() { return {Kind::joined}; }
    // No descriptor at all: the program starts with that number free, as `2>&-` leaves it.
    static Stream closed() { return {Kind::closed}; }
};

// How the terminal's line discipline is set. Output is never translated, so the bytes the
// program writes reach the screen as written; input is canonical with echo, and no byte raises
// a signal.
struct TerminalMode {
    bool enter_as_line_feed = true;  // ICRNL: the Enter key (CR) arrives as LF
    bool echo_control = true;        // ECHOCTL: control bytes echo as ^X
};

// Keys typed once `after` has appeared on the screen, past the text the earlier keys waited
// for. The screen is the terminal when standard output is on it, else the output pipe; the
// keys go to the terminal when standard input is on it, else into the input pipe.
struct Keys {
    std::string after;
    std::string type;
};

// A user to run as (the tests must be root to change to it).
struct UserIds {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups{};  // supplementary groups; none by default
};
// The unprivileged user nobody (65534), in its own group and no other.
UserIds nobody();

// New namespaces for the child (root only).
struct Namespaces {
    bool mount = false;    // mounts it makes are its own
    bool pid = false;      // the program is process 1 of a new process-number space, with a
                           // /proc of its own (implies mount)
    bool network = false;  // no network but a loopback that is down
};

// A resource limit set in the child, for instance {RLIMIT_FSIZE, 4096, 4096}.
struct Limit {
    int resource = 0;
    rlim_t soft = 0;
    rlim_t hard = 0;
};

// This process's environment without what a child must not inherit from the tests: a preloaded
// library, the date library's settings, the injecting build's settings; sanitizer options keep
// what was set and accept a preloaded library ahead of the sanitizer's runtime. `extra` entries
// (NAME=value) are added at the end.
std::vector<std::string> clean_environment(const std::vector<std::string>& extra = {});

struct SpawnOptions {
    std::vector<std::string> command{};  // the program (looked up on PATH) and its arguments
    std::filesystem::path directory{};   // the current directory; empty: this process's
    Stream input{};
    Stream output{};
    Stream error{};
    std::string feed{};            // standard input's bytes when it is a pipe
    bool keep_input_open = false;  // the pipe stays open after them, until close_input()
    std::vector<Keys> keys{};      // typed as the screen shows their text
    TerminalMode mode{};
    std::vector<std::string> environment = clean_environment();  // the whole environment
    std::optional<UserIds> user{};
    Namespaces namespaces{};
    std::vector<Limit> limits{};
    std::chrono::seconds timeout{60};  // from the start; wait() kills the run past it
};

struct RunResult {
    std::string screen;  // every byte that came out of the terminal: output and echo
    std::string out;     // standard output when it is a pipe
    std::string err;     // standard error when it is a pipe
    int status = -1;     // exit status, or -1 when a signal ended the run
    int signal = 0;
    pid_t pid = 0;  // the process started: the program itself, except in a new pid namespace,
                    // where it is the process that waits for the program and ends as it ended
};

// A started program. Every stream on a pipe or the terminal is read only inside the calls
// below; between them the child runs on its own.
class Process {
  public:
    // Starts the program; throws std::runtime_error, naming the step, when it cannot.
    explicit Process(const SpawnOptions& options);
    // Still running: its process group is killed and it is reaped.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    [[nodiscard]] pid_t pid() const { return result_.pid; }
    // Reads the streams (typing keys as they come due) until `text` shows on the screen past
    // what was waited for already. False when `within` ends or the screen closes first.
    bool read_until(std::string_view text, std::chrono::milliseconds within);
    // Types at the terminal, or writes to the input pipe.
    void type(std::string_view bytes);
    void close_input();
    // Sends a signal to the child's process group, as a terminal does.
    void signal(int number);
    // Whether it has not ended yet (ended but not waited for counts as ended).
    bool running();
    // Feeds and types what is left, reads every stream to its end and reaps the child. Throws
    // when the timeout passes first, after killing the process group.
    RunResult wait();
    // Kills the process group if it still runs, and reaps it.
    void stop();
    // What was read so far.
    [[nodiscard]] const RunResult& so_far() const { return result_; }

  private:
    void pump(const std::function<bool()>& done, std::chrono::steady_clock::time_point until);
    bool reap(bool block);
    void close_all();
    [[nodiscard]] const std::string& screen() const;

    RunResult result_;
    std::vector<Keys> keys_;
    std::size_t next_key_ = 0;
    std::size_t seen_ = 0;  // the screen up to here has been waited for
    std::string pending_;   // input still to write
    bool keep_input_ = false;
    bool output_on_terminal_ = false;
    bool input_on_terminal_ = false;
    int master_ = -1, in_ = -1, out_ = -1, err_ = -1, pidfd_ = -1;
    bool reaped_ = false;
    std::chrono::steady_clock::time_point deadline_;
};

// Starts the program and waits for its end.
// A file a test has open while another thread forks is held open by that child too, until it
// closes what it inherited: a run's lease would then find its user file in use. Tests hold this
// shared while they have such a file open; a fork holds it alone.
std::shared_mutex& fork_gate();

// Whether the process `pid` has stopped (SIGSTOP), waiting up to `bound` for it.
bool wait_until_stopped(pid_t pid, std::chrono::milliseconds bound = std::chrono::seconds(20));

RunResult run_process(const SpawnOptions& options);

}  // namespace kavro::testing
