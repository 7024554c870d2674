#include "run_kavro.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kavro::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kavro-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave folders without write permission behind.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string kavro_binary() {
    if (const char* b = std::getenv("KAVRO_BINARY"); b != nullptr && *b != '\0') return b;
    return KAVRO_BUILT_BINARY;
}

std::vector<std::string> runner() {
    std::vector<std::string> words;
    const char* r = std::getenv("KAVRO_RUNNER");
    std::istringstream in(r != nullptr ? r : "");
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

bool windows_build() {
    return kavro_binary().ends_with(".exe");
}

std::string faketime_library() {
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/faketime/libfaketime.so.1"}) {
        if (::access(p, R_OK) == 0) return p;
    }
    return {};
}

namespace {

// Under Wine a drive letter names a drive of the Wine prefix, not a folder of the current
// directory. A folder the test names like a drive ("C:") stands for that drive: for the length
// of the run its entries are moved onto the drive and afterwards back, with everything the run
// left there; runs that do so take turns, since every run shares the prefix's drives.
class DriveFolders {
  public:
    explicit DriveFolders(const fs::path& directory) {
        std::vector<fs::path> folders;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(directory, ec)) {
            std::string n = e.path().filename().string();
            bool drive_like = n.size() == 2 && n[1] == ':' &&
                              ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z'));
            if (drive_like && e.is_directory()) folders.push_back(e.path());
        }
        if (folders.empty()) return;
        fs::path prefix = wine_prefix();
        lock_ = ::open((prefix / "kavro-drives.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) {
            throw std::runtime_error("cannot lock the drives of " + prefix.string());
        }
        try {
            for (const fs::path& folder : folders)
                lend(prefix, folder);
        } catch (...) {
            give_back();
            throw;
        }
    }
    ~DriveFolders() {
        try {
            give_back();
        } catch (const std::exception& e) {
            ADD_FAILURE_AT(__FILE__, __LINE__) << "drive folders not given back: " << e.what();
        }
    }
    DriveFolders(const DriveFolders&) = delete;
    DriveFolders& operator=(const DriveFolders&) = delete;

  private:
    struct Lent {
        fs::path folder, drive;
        std::vector<std::string> drive_had;
    };

    static fs::path wine_prefix() {
        if (const char* p = std::getenv("WINEPREFIX"); p != nullptr && *p != '\0') return p;
        const char* home = std::getenv("HOME");
        return fs::path(home != nullptr ? home : "/root") / ".wine";
    }

    static void move(const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::rename(from, to, ec);
        if (!ec) return;
        if (ec != std::errc::cross_device_link) throw fs::filesystem_error("move", from, to, ec);
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove_all(from);
    }

    void lend(const fs::path& prefix, const fs::path& folder) {
        std::string letter(1, static_cast<char>(folder.filename().string()[0] | 0x20));
        fs::path device = prefix / "dosdevices" / (letter + ":");
        if (!fs::exists(device)) {
            fs::create_directories(prefix / ("drive_" + letter));
            fs::create_symlink("../drive_" + letter, device);
        }
        Lent lent{folder, fs::canonical(device), {}};
        for (const auto& e : fs::directory_iterator(lent.drive))
            lent.drive_had.push_back(e.path().filename().string());
        for (const auto& e : fs::directory_iterator(folder)) {
            fs::path there = lent.drive / e.path().filename();
            if (fs::exists(fs::symlink_status(there))) {
                throw std::runtime_error(there.string() + " is in the way on drive " + letter);
            }
        }
        lent_.push_back(lent);
        for (const auto& e : fs::directory_iterator(folder))
            move(e.path(), lent.drive / e.path().filename());
    }

    void give_back() {
        for (const Lent& lent : lent_) {
            std::vector<fs::path> back;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(lent.drive, ec)) {
                std::string n = e.path().filename().string();
                if (std::find(lent.drive_had.begin(), lent.drive_had.end(), n) ==
                    lent.drive_had.end()) {
                    back.push_back(e.path());
                }
            }
            for (const fs::path& p : back)
                move(p, lent.folder / p.filename());
        }
        lent_.clear();
        if (lock_ >= 0) ::close(lock_);
        lock_ = -1;
    }

    int lock_ = -1;
    std::vector<Lent> lent_;
};

}  // namespace

// The date library shares its clock through objects named after the process; a run that was
// killed never removes them.
void forget_date_library_objects(pid_t pid) {
    std::string id = std::to_string(pid);
    ::unlink(("/dev/shm/faketime_shm_" + id).c_str());
    ::unlink(("/dev/shm/sem.faketime_sem_" + id).c_str());
}

RunResult run_kavro(const RunOptions& options) {
    std::optional<DriveFolders> drives;
    if (windows_build()) drives.emplace(options.directory);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> args = options.wrapper;
    // The date library goes into the utility's process alone: a wrapper that loaded it would
    // make the library's shared objects as itself, out of reach of a less privileged utility.
    std::string lib = faketime_library();
    if (!lib.empty()) {
        args.insert(args.end(),
                    {"env", "LD_PRELOAD=" + lib, "FAKETIME=@" + options.date + " 12:00:00",
                     "FAKETIME_DONT_FAKE_MONOTONIC=1"});
    }
    for (const std::string& word : runner())
        args.push_back(word);
    args.push_back(kavro_binary());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("LD_PRELOAD=") || entry.starts_with("FAKETIME")) continue;
        if (entry.starts_with("ASAN_OPTIONS=")) continue;
        env.emplace_back(entry);
    }
    // A sanitized build must accept the date library loaded ahead of its runtime.
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* a = std::getenv("ASAN_OPTIONS"); a != nullptr && *a != '\0') {
        asan += ":" + std::string(a);
    }
    env.push_back(asan);
    for (const std::string& e : options.environment)
        env.push_back(e);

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
        ::setpgid(0, 0);
        if (!options.input_file.empty()) {
            int in = ::open(options.input_file.c_str(), O_RDONLY);
            if (in < 0) ::_exit(126);
            ::dup2(in, 0);
        } else if (options.close_input) {
            int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
        } else {
            ::dup2(in_pipe[0], 0);
        }
        if (!options.output_file.empty()) {
            int out = ::open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0) ::_exit(126);
            ::dup2(out, 1);
        } else {
            ::dup2(out_pipe[1], 1);
        }
        ::dup2(err_pipe[1], 2);
        if (::chdir(options.directory.c_str()) != 0) ::_exit(126);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    RunResult result;
    std::string_view pending = options.input;
    int in_fd = in_pipe[1];
    if (pending.empty() || options.close_input || !options.input_file.empty()) {
        ::close(in_fd);
        in_fd = -1;
    } else {
        ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    int open_outputs = 2;
    bool timed_out = false;
    while (open_outputs > 0) {
        pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        int n = ::poll(fds, in_fd >= 0 ? 3 : 2, 200);
        if (std::chrono::steady_clock::now() > deadline) {
            timed_out = true;
            break;
        }
        if (n <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
                --open_outputs;
            }
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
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
    if (timed_out) ::kill(-child, SIGKILL);
    for (int fd : {in_fd, out_pipe[0], err_pipe[0]}) {
        if (fd >= 0) ::close(fd);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    forget_date_library_objects(child);
    if (timed_out) throw std::runtime_error("kavro did not finish in time");
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> list_dir(const fs::path& path) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> files_starting_with(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const std::string& n : list_dir(dir)) {
        if (n.rfind(prefix, 0) == 0) names.push_back(n);
    }
    return names;
}

std::uint16_t pack_date(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::string make_record(const std::string& name, std::uint16_t last_call, char fill) {
    std::string r(152, fill);
    std::string padded = name.substr(0, 41);
    padded.resize(41, ' ');
    r.replace(0, 41, padded);
    r[128] = static_cast<char>(last_call & 0xFF);
    r[129] = static_cast<char>(last_call >> 8);
    return r;
}

std::uint16_t pack_days_before(int year, int month, int day, int age) {
    using namespace std::chrono;
    year_month_day d{sys_days{std::chrono::year{year} / month / day} - days{age}};
    return pack_date(static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                     static_cast<int>(static_cast<unsigned>(d.day())));
}

std::string make_record(const std::string& name, int year, int month, int day, char fill) {
    return make_record(name, pack_date(year, month, day), fill);
}

std::string dialogue_prefix() {
    return " KAVRO version 1.01,  made by the KAVRO developers.\r\n"
           " KAVRO since last day called!!!\r\n"
           " You may use this utility without charge.\r\n"
           "\r\n"
           " Do NOT append \\USERLIST.BBS, I will do this for you.\r\n"
           " I expect something as:  C:\\MOLTRAX {ENTER}.\r\n"
           " Enter MOLTRAX User PATHspec:  \r\n"
           " Enter the number of days you wish to use for\r\n"
           " the purge.  I expect something as:  96 {ENTER}.\r\n"
           " Days:  \r\n";
}

std::string report(int number, const std::string& word, const std::string& target) {
    return "\r\nrun-time error F" + std::to_string(number) + ": " + word + "(" + target +
           ")\r\n\r\n";
}

bool can_unshare(const std::vector<std::string>& flags) {
    std::string cmd = "unshare";
    for (const std::string& f : flags)
        cmd += " " + f;
    cmd += " true >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace kavro::testing
