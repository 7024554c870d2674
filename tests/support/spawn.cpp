/*
 * Starts a program as a child with chosen streams, terminal, limits, namespaces and user, then
 * feeds it and collects its output until it ends. The Process constructor lays everything out in a
 * ChildPlan before the fork, and start_child carries the plan out and execs. A step that fails
 * there comes back through the report pipe and is thrown in the parent. From then on pump is the
 * one loop that sends keys and input, reads the outputs and notices the end; read_until and wait
 * only give it different conditions for stopping. The destructor kills a child that still runs.
 */
#include "spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "write_all.h"

namespace kavro::testing {

UserIds nobody() {
    // The empty group list is passed to setgroups in start_child, which drops the caller's
    // supplementary groups.
    return {65534, 65534, {}};
}

std::vector<std::string> clean_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        // The prefixes without an equals sign drop whole families of variables. ASAN_OPTIONS is
        // dropped here because it is put together anew below.
        if (entry.starts_with("LD_PRELOAD=") || entry.starts_with("FAKETIME") ||
            entry.starts_with("KAVRO_INJECT") || entry.starts_with("ASAN_OPTIONS=")) {
            continue;
        }
        env.emplace_back(entry);
    }
    // A sanitized build must accept the date library loaded ahead of its runtime.
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    // The caller's own options follow the added one: abort_on_error=1 gives
    // ASAN_OPTIONS=verify_asan_link_order=0:abort_on_error=1.
    if (const char* a = std::getenv("ASAN_OPTIONS"); a != nullptr && *a != '\0') {
        asan += ":" + std::string(a);
    }
    env.push_back(asan);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

namespace {

// Reads errno as it stands, so it must be called before anything else can change it.
std::runtime_error failure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// With OPOST off the program's bytes reach the master side unchanged, so a line feed is not turned
// into a carriage return and line feed on the recorded screen. With ISIG off a typed Ctrl-C
// arrives as a byte and raises no signal.
void set_line_discipline(int slave, const TerminalMode& mode) {
    termios t{};
    if (::tcgetattr(slave, &t) != 0) throw failure("tcgetattr");
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR | OCRNL | ONLRET);
    t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK;
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ECHONL);
    if (mode.echo_control) {
        t.c_lflag |= ECHOCTL;
    } else {
        t.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    }
    t.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | ICRNL);
    // A typed carriage return then reaches the program as a line feed and ends the line; otherwise
    // it stays a carriage return, which does not end a line in canonical mode.
    if (mode.enter_as_line_feed) t.c_iflag |= ICRNL;
    if (::tcsetattr(slave, TCSANOW, &t) != 0) throw failure("tcsetattr");
}

// What the child reports through its report pipe when a step before the program fails.
struct ChildFailure {
    int error = 0;
    // A fixed array and no string: the struct crosses the pipe as raw bytes in one write, and the
    // child may not allocate before exec.
    char step[60] = {};
};

// From fork to exec only async-signal-safe calls: the parent may have threads.
[[noreturn]] void child_fails(int report, const char* step) {
    ChildFailure f;
    f.error = errno;
    // At most 59 characters are copied, so the last zero byte of the array stays and ends the text
    // even when the step's name is cut.
    std::size_t n = std::min(std::strlen(step), sizeof f.step - 1);
    std::memcpy(f.step, step, n);
    [[maybe_unused]] ssize_t put = ::write(report, &f, sizeof f);
    ::_exit(127);
}

// Everything the child needs, made before the fork.
struct ChildPlan {
    // Pointers into strings owned by the constructor, which must neither move nor change before
    // the fork; each list ends with a null pointer, as exec requires.
    std::vector<char*> argv, envp;
    const char* directory = nullptr;
    int sources[3] = {-1, -1, -1};  // what becomes descriptors 0, 1 and 2
    int terminal = -1;              // the terminal's slave side, when one is used
    int report = -1;
    const std::vector<Limit>* limits = nullptr;
    int unshare_flags = 0;
    bool pid_namespace = false;
    const UserIds* user = nullptr;
};

// A new pid namespace holds the program's children, not the caller: the child forks once more
// and waits for the program (process 1 there), then ends as it ended.
void relay_the_end_of(pid_t program) {
    // Process::signal reaches the whole process group, this relay included. It has to outlive such
    // a signal to report how the program ended.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        ::signal(s, SIG_IGN);
    // Descriptor 3 is the report pipe: held open here, it would keep the constructor's read
    // waiting until the program ended, since the relay never execs. The streams go too, so that
    // the relay does not hide the program closing them.
    for (int fd = 0; fd <= 3; ++fd)
        ::close(fd);
    int status = 0;
    while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    // The relay ends itself by the same signal, so the parent's waitpid sees a death by signal and
    // not an exit code. The core limit goes to zero first so that the relay leaves no core dump of
    // its own. The final exit is reached only if the signal did not end it.
    int number = WTERMSIG(status);
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(number, SIG_DFL);
    ::kill(::getpid(), number);
    ::_exit(128 + number);
}

// The order of steps is binding: streams and report pipe are settled before the descriptors are
// swept, and the user changes last, because raising limits, unsharing and mounting can need the
// privileges given up there.
[[noreturn]] void start_child(const ChildPlan& plan) {
    int report = plan.report;
    // A blocked mask and ignored signals survive exec, and the parent ignores SIGPIPE, so without
    // this reset the program would start with that setting. The calls for SIGKILL and SIGSTOP
    // fail, which does not matter.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s)
        ::signal(s, SIG_DFL);
    // Either branch leaves the child leading a process group numbered as its pid; Process::signal
    // and stop rely on that when they kill the negative pid.
    if (plan.terminal >= 0) {
        // A session of its own, with the terminal as its controlling terminal, as at a login.
        if (::setsid() < 0) child_fails(report, "setsid");
        if (::ioctl(plan.terminal, TIOCSCTTY, 0) != 0) child_fails(report, "TIOCSCTTY");
    } else if (::setpgid(0, 0) != 0) {
        child_fails(report, "setpgid");
    }
    // Out of the way of 0 to 3 first, then onto them; nothing else stays open. A stream to be
    // closed has no source.
    int moved[3];
    for (int i = 0; i < 3; ++i) {
        // Without the detour an output whose source happened to be descriptor 0 would be
        // overwritten when the input is placed there. Copies numbered 10 or higher cannot collide
        // with the targets.
        moved[i] = plan.sources[i] < 0 ? -1 : ::fcntl(plan.sources[i], F_DUPFD, 10);
        if (plan.sources[i] >= 0 && moved[i] < 0) child_fails(report, "moving a stream");
    }
    report = ::fcntl(report, F_DUPFD_CLOEXEC, 10);
    for (int i = 0; i < 3; ++i) {
        if (moved[i] < 0) {
            ::close(i);
        } else if (::dup2(moved[i], i) < 0) {
            child_fails(report, "dup2");
        }
    }
    // At 3 the report pipe lies just below the range closed next. Close-on-exec makes a successful
    // exec close it, which is how the parent learns that the program started.
    if (::dup3(report, 3, O_CLOEXEC) < 0) child_fails(report, "dup3");
    report = 3;
    ::close_range(4, ~0U, 0);
    if (plan.directory != nullptr && ::chdir(plan.directory) != 0) child_fails(report, "chdir");
    for (const Limit& l : *plan.limits) {
        rlimit r{l.soft, l.hard};
        if (::setrlimit(l.resource, &r) != 0) child_fails(report, "setrlimit");
    }
    if (plan.unshare_flags != 0) {
        if (::unshare(plan.unshare_flags) != 0) child_fails(report, "unshare");
        // Where mounts are shared, the /proc mounted below would otherwise spread to the caller's
        // namespace.
        if ((plan.unshare_flags & CLONE_NEWNS) != 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            child_fails(report, "making mounts private");
        }
    }
    if (plan.pid_namespace) {
        pid_t program = ::fork();
        if (program < 0) child_fails(report, "fork in the new pid namespace");
        if (program > 0) relay_the_end_of(program);
        // The inherited /proc still shows the old pid namespace; a fresh one shows the processes
        // of the new one.
        if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            child_fails(report, "mounting /proc");
        }
    }
    if (plan.user != nullptr) {
        const UserIds& u = *plan.user;
        // Groups first, then group id, then user id: once setresuid has given up root, the other
        // two calls would be refused. Setting the real, effective and saved ids together leaves no
        // way back.
        if (::setgroups(u.groups.size(), u.groups.data()) != 0) child_fails(report, "setgroups");
        if (::setresgid(u.gid, u.gid, u.gid) != 0) child_fails(report, "setresgid");
        if (::setresuid(u.uid, u.uid, u.uid) != 0) child_fails(report, "setresuid");
    }
    ::execvpe(plan.argv[0], plan.argv.data(), plan.envp.data());
    child_fails(report, "exec");
}

}  // namespace

Process::Process(const SpawnOptions& options)
    : keys_(options.keys), pending_(options.feed), keep_input_(options.keep_input_open) {
    if (options.command.empty()) throw std::invalid_argument("spawn: no command");
    // A write to a pipe whose reader has gone must fail, not end the tests.
    static const bool sigpipe_ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)sigpipe_ignored;

    std::vector<int> child_side;  // closed here once the child has them
    auto close_child_side = [&child_side] {
        for (int fd : child_side)
            ::close(fd);
        child_side.clear();
    };
    // The destructor does not run for a constructor that throws, so the handler at the end closes
    // the descriptors of both sides itself.
    try {
        const Stream* streams[3] = {&options.input, &options.output, &options.error};
        int slave = -1;
        // The first stream that wants a terminal opens it, and the others share the same pair.
        for (const Stream* s : streams) {
            if (s->kind != Stream::Kind::terminal || slave >= 0) continue;
            if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0)
                throw failure("openpty");
            ::fcntl(master_, F_SETFD, FD_CLOEXEC);
            ::fcntl(slave, F_SETFD, FD_CLOEXEC);
            child_side.push_back(slave);
            set_line_discipline(slave, options.mode);
        }
        ChildPlan plan;
        int* ends[3] = {&in_, &out_, &err_};
        for (int i = 0; i < 3; ++i) {
            const Stream& s = *streams[i];
            int& source = plan.sources[i];
            switch (s.kind) {
                case Stream::Kind::pipe: {
                    int p[2];
                    if (::pipe2(p, O_CLOEXEC) != 0) throw failure("pipe");
                    *ends[i] = i == 0 ? p[1] : p[0];
                    // The parent keeps the opposite end: it writes to p[1] for standard input and
                    // reads from p[0] for the outputs.
                    source = i == 0 ? p[0] : p[1];
                    child_side.push_back(source);
                    break;
                }
                case Stream::Kind::terminal:
                    // Not added to child_side again: the slave is listed since openpty, and a
                    // second entry would close its number twice.
                    source = slave;
                    break;
                case Stream::Kind::file:
                    source = i == 0 ? ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC)
                                    : ::open(s.path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                    if (source < 0) throw failure("open " + s.path.string());
                    child_side.push_back(source);
                    break;
                case Stream::Kind::null:
                    source = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
                    if (source < 0) throw failure("open /dev/null");
                    child_side.push_back(source);
                    break;
                case Stream::Kind::descriptor:
                    // The descriptor stays the caller's, so it is not listed for closing here.
                    source = s.fd;
                    break;
                case Stream::Kind::joined:
                    if (i != 2) throw std::invalid_argument("spawn: only standard error joins");
                    // Standard output has been settled by now, as the loop runs in order. If it is
                    // closed, its -1 is taken over and standard error is closed too.
                    source = plan.sources[1];
                    break;
                case Stream::Kind::closed:
                    source = -1;
                    break;
            }
        }
        input_on_terminal_ = options.input.kind == Stream::Kind::terminal;
        output_on_terminal_ = options.output.kind == Stream::Kind::terminal;
        plan.terminal = slave;

        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) throw failure("pipe");
        child_side.push_back(report[1]);
        plan.report = report[1];

        // Copies, because exec takes pointers to mutable characters. They must not be changed once
        // the plan points into them.
        std::vector<std::string> argv = options.command;
        std::vector<std::string> envp = options.environment;
        for (std::string& a : argv)
            plan.argv.push_back(a.data());
        plan.argv.push_back(nullptr);
        for (std::string& e : envp)
            plan.envp.push_back(e.data());
        plan.envp.push_back(nullptr);
        const std::string directory = options.directory.string();
        if (!directory.empty()) plan.directory = directory.c_str();
        plan.limits = &options.limits;
        const Namespaces& ns = options.namespaces;
        // A pid namespace brings a mount namespace with it, because start_child then mounts a new
        // /proc.
        if (ns.mount || ns.pid) plan.unshare_flags |= CLONE_NEWNS;
        if (ns.pid) plan.unshare_flags |= CLONE_NEWPID;
        if (ns.network) plan.unshare_flags |= CLONE_NEWNET;
        plan.pid_namespace = ns.pid;
        if (options.user) plan.user = &*options.user;

        deadline_ = std::chrono::steady_clock::now() + options.timeout;
        pid_t child;
        {
            // Held exclusively for the fork alone, so the fork waits until no thread holds the
            // gate shared.
            std::unique_lock<std::shared_mutex> gate(fork_gate());
            child = ::fork();
        }
        if (child < 0) {
            ::close(report[0]);
            throw failure("fork");
        }
        if (child == 0) start_child(plan);
        result_.pid = child;
        // Has to come before the read of the report pipe: while this process held the write end,
        // that read could never reach end of file. The same goes for the output pipes in pump.
        close_child_side();
        // Becomes readable when the child ends (glibc 2.36 declares no C++ wrapper for it).
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));

        // The report pipe closes at the program's exec; a failure before it comes through it.
        ChildFailure f;
        ssize_t got;
        while ((got = ::read(report[0], &f, sizeof f)) < 0 && errno == EINTR) {
        }
        ::close(report[0]);
        // Zero bytes mean that exec closed the pipe. A record means that the child is exiting, so
        // it is reaped to leave no zombie, and its errno is put back for failure() to describe.
        if (got > 0) {
            reap(true);
            close_all();
            errno = f.error;
            throw failure("cannot start " + options.command[0] + ": " + f.step);
        }
    } catch (...) {
        close_child_side();
        close_all();
        throw;
    }
    // A blocking write to a full pipe could deadlock: the program may itself be waiting for pump
    // to read its output.
    if (in_ >= 0) ::fcntl(in_, F_SETFL, O_NONBLOCK);
    // With nothing to send now or later, the program sees end of input at once.
    if (in_ >= 0 && pending_.empty() && keys_.empty() && !keep_input_) close_input();
}

Process::~Process() {
    stop();
    close_all();
}

// The text that keys and read_until are matched against: the terminal's when standard output is on
// it, else the output pipe's.
const std::string& Process::screen() const {
    return output_on_terminal_ ? result_.screen : result_.out;
}

void Process::close_all() {
    for (int* fd : {&master_, &in_, &out_, &err_, &pidfd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// Takes the child's status once; later calls answer from reaped_. Without blocking, waitpid gives
// 0 while the child runs, which is not its pid, so the answer is false.
bool Process::reap(bool block) {
    if (reaped_) return true;
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(result_.pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done != result_.pid) return false;
    reaped_ = true;
    if (WIFEXITED(status)) {
        result_.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
    }
    // The descriptor of an ended process stays readable, so leaving it in the poll set would make
    // pump spin.
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    return true;
}

// At a terminal the bytes are written at once. For a pipe they are only queued, and leave when
// pump next runs, in read_until or wait.
void Process::type(std::string_view bytes) {
    if (input_on_terminal_) {
        if (master_ < 0) throw std::logic_error("the terminal is closed");
        if (!testhost::write_all(master_, bytes)) throw failure("typing at the terminal");
        return;
    }
    if (in_ < 0) throw std::logic_error("standard input is not an open pipe");
    pending_.append(bytes);
}

void Process::close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    pending_.clear();
}

void Process::signal(int number) {
    // The negative number addresses the whole process group. After the reap the number may belong
    // to another process, so nothing is sent.
    if (!reaped_) ::kill(-result_.pid, number);
}

bool Process::running() {
    return !reap(false);
}

void Process::stop() {
    if (reaped_) return;
    ::kill(-result_.pid, SIGKILL);
    reap(true);
}

// Returns when done() holds, when the time is up, or when the child is reaped and its outputs are
// closed. Keys go first in each round, so a key whose text has appeared takes its match before
// read_until searches.
void Process::pump(const std::function<bool()>& done, std::chrono::steady_clock::time_point until) {
    using namespace std::chrono;
    for (;;) {
        while (next_key_ < keys_.size()) {
            std::size_t at = screen().find(keys_[next_key_].after, seen_);
            if (at == std::string::npos) break;
            // Moving past the match keeps one piece of text from releasing two keys: two keys that
            // both wait for "> " need two prompts.
            seen_ = at + keys_[next_key_].after.size();
            type(keys_[next_key_].type);
            ++next_key_;
        }
        // Serves a last key that types nothing: no write below would then drain the queue and
        // close the pipe.
        if (in_ >= 0 && pending_.empty() && next_key_ == keys_.size() && !keys_.empty() &&
            !keep_input_) {
            close_input();
        }
        if (done()) return;
        const bool reading = master_ >= 0 || out_ >= 0 || err_ >= 0;
        // Both conditions are needed: output can remain after the child has ended, and a child can
        // run on with its outputs closed.
        if (!reading && reaped_) return;
        auto now = steady_clock::now();
        if (now >= until) return;
        // The added 1 makes up for the cut to whole milliseconds: 0.4 ms left waits 1 ms and does
        // not poll with 0. With 500 ms left the wait is 200.
        int wait_ms = static_cast<int>(
            std::min<long long>(200, duration_cast<milliseconds>(until - now).count() + 1));
        // Without a process descriptor the child's end is looked for every few milliseconds.
        if (pidfd_ < 0 && !reaped_) wait_ms = std::min(wait_ms, 2);
        // poll skips negative descriptors and reports nothing for them, so closed streams keep
        // their places and the indices below stay fixed. Input is watched only while bytes are
        // queued, as an idle pipe is nearly always writable.
        pollfd fds[5] = {{master_, POLLIN, 0},
                         {out_, POLLIN, 0},
                         {err_, POLLIN, 0},
                         {pending_.empty() ? -1 : in_, POLLOUT, 0},
                         {pidfd_, POLLIN, 0}};
        if (::poll(fds, 5, wait_ms) < 0 && errno != EINTR) throw failure("poll");
        if (!reaped_ && (pidfd_ < 0 || (fds[4].revents & POLLIN) != 0)) reap(false);
        int* readers[3] = {&master_, &out_, &err_};
        std::string* sinks[3] = {&result_.screen, &result_.out, &result_.err};
        for (int i = 0; i < 3; ++i) {
            // A hangup must lead to a read as well: it may come with data still to fetch, and only
            // a read that gives 0 or fails closes the descriptor.
            if (*readers[i] < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buf[65536];
            ssize_t got = ::read(*readers[i], buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // The terminal reads EIO once no process holds it any more.
                ::close(*readers[i]);
                *readers[i] = -1;
            }
        }
        if (in_ >= 0 && !pending_.empty() && (fds[3].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put =
                ::write(in_, pending_.data(), std::min<std::size_t>(pending_.size(), 65536));
            // A write may take only part of the queue; the rest waits for the next round.
            if (put > 0) pending_.erase(0, static_cast<std::size_t>(put));
            // A reader that has gone shows here as EPIPE, and what is still queued is dropped.
            if (put < 0 && errno != EAGAIN && errno != EINTR) close_input();
            if (in_ >= 0 && pending_.empty() && next_key_ == keys_.size() && !keep_input_) {
                close_input();
            }
        }
    }
}

bool Process::read_until(std::string_view text, std::chrono::milliseconds within) {
    auto until = std::min(deadline_, std::chrono::steady_clock::now() + within);
    bool found = false;
    pump(
        [&] {
            // The search starts after the last match, which keys and earlier calls also move, so
            // text already used is not found again.
            std::size_t at = screen().find(text, seen_);
            if (at == std::string::npos) return false;
            seen_ = at + text.size();
            found = true;
            return true;
        },
        until);
    return found;
}

RunResult Process::wait() {
    pump([] { return false; }, deadline_);
    // pump also returns when time runs out, and then the child is unreaped or a stream is still
    // open, perhaps held by a descendant of the program.
    if (!reaped_ || master_ >= 0 || out_ >= 0 || err_ >= 0) {
        stop();
        close_all();
        throw std::runtime_error(
            "the run did not finish in time; screen so far: " + result_.screen +
            " output: " + result_.out + " error: " + result_.err);
    }
    close_all();
    return result_;
}

std::shared_mutex& fork_gate() {
    static std::shared_mutex gate;
    return gate;
}

bool wait_until_stopped(pid_t pid, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    do {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The state follows the command name, which is in parentheses and may hold anything.
        std::size_t end = stat.rfind(')');
        // The state letter stands two places after the last parenthesis: in "42 (a) b) T 1" that
        // is T. A missing process gives an empty text, and the loop goes on until the bound.
        if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

RunResult run_process(const SpawnOptions& options) {
    return Process(options).wait();
}

}  // namespace kavro::testing
