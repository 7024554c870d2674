/*
 * Starts a command with its streams on a pseudo-terminal, on pipes or with output in a file, and
 * plays an operator at it until its streams close or the time runs out. Terminal and pipes are
 * made before the fork; the child puts them on descriptors 0 to 2 and executes the command. The
 * parent then runs one poll loop that gathers output, types each key once its cue has shown and
 * feeds piped input. A descriptor of -1 means absent or finished throughout, and the loop ends
 * when no reading end is left. The exit status or signal is collected last.
 */
#include "pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>

#include "run_kavro.h"

namespace kavro::testing {
namespace {

// The date library goes into the utility alone: loaded into a wrapper it would make its shared
// clock there, as the wrapper's user, and a utility running as another user could not open it.
std::vector<std::string> environment_for(const std::string& date, bool preload) {
    // Inherited settings for preloading, the faked date and the address sanitizer are dropped
    // first, so that the entries added below are not doubled by the caller's.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("LD_PRELOAD=") || entry.starts_with("FAKETIME") ||
            entry.starts_with("ASAN_OPTIONS=")) {
            continue;
        }
        env.emplace_back(entry);
    }
    // A sanitized build must accept the date library loaded ahead of its runtime.
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* a = std::getenv("ASAN_OPTIONS"); a != nullptr && *a != '\0') {
        // Inherited sanitizer options are kept, joined by a colon after the one needed here.
        asan += ":" + std::string(a);
    }
    env.push_back(asan);
    std::string lib = faketime_library();
    if (!lib.empty()) {
        if (preload) env.push_back("LD_PRELOAD=" + lib);
        // The leading @ makes the faked clock start at noon of that day and run on, rather than
        // stand still.
        env.push_back("FAKETIME=@" + date + " 12:00:00");
        // The monotonic clock stays real, so timeouts inside the program still take their true
        // length.
        env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    }
    return env;
}

// Changes only the listed flags of the settings the terminal already has. With ISIG off, a typed
// 0x03 arrives as data instead of interrupting the program.
void set_line_discipline(int slave, const TerminalMode& mode) {
    termios t{};
    if (::tcgetattr(slave, &t) != 0) throw std::runtime_error("tcgetattr failed");
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR | OCRNL | ONLRET);
    t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK;
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ECHONL);
    if (mode.echo_control) {
        t.c_lflag |= ECHOCTL;
    } else {
        t.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    }
    t.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | ICRNL);
    // All carriage return and line feed mappings are cleared above, so this flag alone decides
    // whether a typed 0x0D arrives as 0x0A.
    if (mode.enter_as_line_feed) t.c_iflag |= ICRNL;
    if (::tcsetattr(slave, TCSANOW, &t) != 0) throw std::runtime_error("tcsetattr failed");
}

// Repeats until every byte is taken, since write may accept only a part. An interrupted or
// momentarily refused write is tried again; other errors throw.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw std::runtime_error("typing at the terminal failed");
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

}  // namespace

HostResult run_on_host(const HostRun& run) {
    const bool on_terminal = run.input == Stream::terminal || run.output == Stream::terminal ||
                             run.error == Stream::terminal;
    int master = -1, slave = -1;
    if (on_terminal) {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        // Set before the fork, so the program finds the terminal ready from its first read or
        // write.
        set_line_discipline(slave, run.mode);
    }
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if ((run.input == Stream::pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (run.output == Stream::pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (run.error == Stream::pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe failed");
    }

    // The command is built from the outside in: wrapper, then env with LD_PRELOAD, then the
    // runner's words, then the binary. With wrapper W, runner R and binary B it reads W env
    // LD_PRELOAD=... R B.
    std::vector<std::string> args = run.wrapper;
    const bool wrapped = !run.wrapper.empty();
    if (wrapped && !faketime_library().empty()) {
        args.insert(args.end(), {"env", "LD_PRELOAD=" + faketime_library()});
    }
    for (const std::string& word : runner())
        args.push_back(word);
    args.push_back(run.binary.empty() ? kavro_binary() : run.binary);
    // Without a wrapper the library goes into the environment directly; with one it travels
    // through the env command above.
    std::vector<std::string> env = environment_for(run.date, !wrapped);
    // These arrays point into the strings of args and env, so neither vector may change from here
    // until the exec.
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // A session of its own, with the terminal as its controlling terminal, as at a login.
        ::setsid();
        if (on_terminal) ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(run.input == Stream::terminal ? slave : in_pipe[0], 0);
        // The file is opened before the chdir below, so a relative name is taken from the caller's
        // directory and not from the run's.
        if (run.output == Stream::file) {
            int out = ::open(run.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0) ::_exit(126);
            ::dup2(out, 1);
        } else {
            ::dup2(run.output == Stream::terminal ? slave : out_pipe[1], 1);
        }
        ::dup2(run.error == Stream::terminal ? slave : err_pipe[1], 2);
        // Failures after the fork show only as an exit status: 126 for the output file or the
        // directory, 127 when the command cannot be executed.
        if (::chdir(run.directory.c_str()) != 0) ::_exit(126);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent must let go of the child's ends. While it held one, the matching read would never
    // report the end of the stream.
    for (int fd : {slave, in_pipe[0], out_pipe[1], err_pipe[1]}) {
        if (fd >= 0) ::close(fd);
    }

    HostResult result;
    result.pid = child;
    std::string_view pending = run.piped_input;
    int in_fd = in_pipe[1];
    if (in_fd >= 0) {
        // With nothing to feed, the pipe is closed at once so the program reads end of file.
        // Otherwise it is made non-blocking, because a full pipe would stop this loop from
        // draining output while the program waits for room to write.
        if (pending.empty()) {
            ::close(in_fd);
            in_fd = -1;
        } else {
            ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
        }
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    std::size_t next_key = 0;
    std::size_t seen = 0;  // the screen up to here has been waited for
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeout_seconds);
    bool timed_out = false;
    while (master >= 0 || out_fd >= 0 || err_fd >= 0) {
        const std::string& screen = run.output == Stream::terminal ? result.screen : result.out;
        // One read may bring several cues, so steps are taken until one has not shown yet. With a
        // screen of "Name? " and the cue "Name?", the match is at 0, seen becomes 5, and the next
        // cue is searched from there.
        while (master >= 0 && next_key < run.keys.size()) {
            std::size_t at = screen.find(run.keys[next_key].after, seen);
            if (at == std::string::npos) break;
            seen = at + run.keys[next_key].after.size();
            write_all(master, run.keys[next_key].type);
            ++next_key;
        }
        // poll passes over entries with a negative descriptor, so closed streams need no special
        // handling.
        pollfd fds[4] = {
            {master, POLLIN, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        // Waking at least every 200 ms lets the deadline be noticed even when the program is
        // silent.
        int n = ::poll(fds, 4, 200);
        if (std::chrono::steady_clock::now() > deadline) {
            timed_out = true;
            break;
        }
        if (n <= 0) continue;
        int* readers[3] = {&master, &out_fd, &err_fd};
        std::string* sinks[3] = {&result.screen, &result.out, &result.err};
        for (int i = 0; i < 3; ++i) {
            // A hang-up alone also leads to a read, since that read is what reveals the end and
            // closes the descriptor.
            if (*readers[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t got = ::read(*readers[i], buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // The terminal reads EIO once no process holds it any more.
                ::close(*readers[i]);
                *readers[i] = -1;
            }
        }
        if (in_fd >= 0 && (fds[3].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put =
                ::write(in_fd, pending.data(), std::min<std::size_t>(pending.size(), 65536));
            if (put > 0) pending.remove_prefix(static_cast<std::size_t>(put));
            if (put < 0 && errno != EAGAIN && errno != EINTR) pending = {};
            if (pending.empty()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
    }
    // The child leads its own session, so its process number is also its group number, and the
    // negative number reaches whatever it started in that group. Without the kill, the wait below
    // could block.
    if (timed_out) ::kill(-child, SIGKILL);
    for (int fd : {master, in_fd, out_fd, err_fd}) {
        if (fd >= 0) ::close(fd);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Thrown only after the child has been waited for, so a timed-out run leaves no zombie.
    if (timed_out) {
        throw std::runtime_error("kavro did not finish in time; screen so far: " + result.screen +
                                 " output: " + result.out);
    }
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace kavro::testing
