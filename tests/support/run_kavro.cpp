#include "run_kavro.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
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
    // mkdtemp replaces the X characters inside the string's own buffer, so pattern then holds the
    // real name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Every step takes an error code, because an exception must not leave a destructor.
    std::error_code ec;
    // Tests may leave folders without write permission behind.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Rights are added when a folder is visited, before the iterator descends into it. Links
        // are left alone, or the rights of a folder outside this tree would change.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string kavro_binary() {
    // An empty variable counts as unset.
    if (const char* b = std::getenv("KAVRO_BINARY"); b != nullptr && *b != '\0') return b;
    return KAVRO_BUILT_BINARY;
}

// Splits at white space only, without quoting: "a -b" gives two words, and a path holding a blank
// would be split as well. An unset variable gives no words.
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

// Found when the build was configured (tests/CMakeLists.txt).
std::string faketime_library() {
    constexpr const char* Found = KAVRO_FAKETIME_LIBRARY;
    return *Found != '\0' && ::access(Found, R_OK) == 0 ? Found : "";
}

// Under Wine a drive letter names a drive of the Wine prefix, not a folder of the current
// directory. A folder the test names like a drive ("C:") stands for that drive: for the length
// of the run its entries are moved onto the drive and afterwards back, with everything the run
// left there; runs that do so take turns, since every run shares the prefix's drives.
class DriveFolders {
  public:
    // Finds the drive-like folders, takes the lock and lends them one by one. It waits as long as
    // another run holds the lock.
    explicit DriveFolders(const fs::path& directory) {
        std::vector<fs::path> folders;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(directory, ec)) {
            std::string n = e.path().filename().string();
            bool drive_like = n.size() == 2 && n[1] == ':' &&
                              ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z'));
            if (drive_like && e.is_directory()) folders.push_back(e.path());
        }
        // Without such folders neither lock nor prefix is touched; lock_ stays -1 and lent_ empty,
        // so the destructor has nothing to do.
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
            // An object whose constructor throws gets no destructor call, so folders already lent
            // and the lock are given back here.
            give_back();
            throw;
        }
    }
    ~DriveFolders() {
        try {
            // An exception leaving a destructor would end the whole test program, so a failed
            // return is recorded as a test failure instead.
            give_back();
        } catch (const std::exception& e) {
            ADD_FAILURE_AT(__FILE__, __LINE__) << "drive folders not given back: " << e.what();
        }
    }
    DriveFolders(const DriveFolders&) = delete;
    DriveFolders& operator=(const DriveFolders&) = delete;

  private:
    // One loan: the test's folder, the real directory behind the drive, and the names that were
    // there beforehand and must stay there.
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
        // A rename cannot cross file systems, for instance from a temporary folder in memory to a
        // prefix on disk. Only that error falls back to copying and removing; others throw.
        if (ec != std::errc::cross_device_link) throw fs::filesystem_error("move", from, to, ec);
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove_all(from);
    }

    void lend(const fs::path& prefix, const fs::path& folder) {
        // Setting bit 0x20 lowers the letter: 'C' is 0x43 and becomes 0x63, 'c'. This relies on
        // the constructor having let only letters through.
        std::string letter(1, static_cast<char>(folder.filename().string()[0] | 0x20));
        fs::path device = prefix / "dosdevices" / (letter + ":");
        // A drive the prefix lacks is made as a directory with a relative link to it, and both
        // remain after the run.
        if (!fs::exists(device)) {
            fs::create_directories(prefix / ("drive_" + letter));
            fs::create_symlink("../drive_" + letter, device);
        }
        Lent lent{folder, fs::canonical(device), {}};
        for (const auto& e : fs::directory_iterator(lent.drive))
            lent.drive_had.push_back(e.path().filename().string());
        for (const auto& e : fs::directory_iterator(folder)) {
            fs::path there = lent.drive / e.path().filename();
            // The status of the link itself is asked for, so a dangling link also counts as taken.
            // All names are checked before the first move, so a clash leaves this folder
            // untouched.
            if (fs::exists(fs::symlink_status(there))) {
                throw std::runtime_error(there.string() + " is in the way on drive " + letter);
            }
        }
        // Recorded before anything moves, so that give_back can also undo a loan that failed
        // halfway.
        lent_.push_back(lent);
        for (const auto& e : fs::directory_iterator(folder))
            move(e.path(), lent.drive / e.path().filename());
    }

    // Moves back whatever the drive did not hold before the loan, which includes files the run
    // created. A second call finds no loans and no lock and does nothing.
    void give_back() {
        for (const Lent& lent : lent_) {
            // The names are gathered first, so the directory is not changed while it is being
            // read.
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
        // Closing the descriptor releases the lock. It comes after the moves, so the next run
        // finds the drives as they were.
        if (lock_ >= 0) ::close(lock_);
        lock_ = -1;
    }

    int lock_ = -1;
    std::vector<Lent> lent_;
};

namespace {

// The day and time as the date library reads it (noon unless said), standing still: a clock
// started there would tick on, and a slow start (Wine on a busy host) would then put a run in
// the next second. Its monotonic clock is left alone.
std::string date_setting(const std::string& date, const std::string& time = "12:00:00") {
    return "FAKETIME=" + date + " " + time;
}
constexpr const char* NoMonotonicDate = "FAKETIME_DONT_FAKE_MONOTONIC=1";

// The date library shares its clock through objects named after the process; a run that was
// killed never removes them.
void forget_date_library_objects(pid_t pid) {
    std::string id = std::to_string(pid);
    ::unlink(("/dev/shm/faketime_shm_" + id).c_str());
    ::unlink(("/dev/shm/sem.faketime_sem_" + id).c_str());
}

}  // namespace

std::vector<std::string> dated_command(const std::vector<std::string>& words,
                                       const std::string& date) {
    std::vector<std::string> command = {"env"};
    if (std::string lib = faketime_library(); !lib.empty()) {
        // A sanitized build takes the library ahead of its runtime.
        command.insert(command.end(), {"LD_PRELOAD=" + lib, date_setting(date), NoMonotonicDate,
                                       "ASAN_OPTIONS=verify_asan_link_order=0"});
    }
    command.insert(command.end(), words.begin(), words.end());
    return command;
}

SpawnOptions kavro_process(const RunOptions& o) {
    SpawnOptions p{.directory = o.directory,
                   .input = o.input_from,
                   .output = o.output_to,
                   .error = o.error_to,
                   .feed = o.input,
                   .keys = o.keys,
                   .mode = o.mode,
                   .user = o.user,
                   .namespaces = o.namespaces,
                   .limits = o.limits,
                   .timeout = std::chrono::seconds(o.timeout_seconds)};
    p.command = runner();
    p.command.push_back(o.binary.empty() ? kavro_binary() : o.binary);
    p.command.insert(p.command.end(), o.arguments.begin(), o.arguments.end());
    // The date library goes into the utility itself, never into a command it runs under: it
    // makes its shared clock as the user of the process that loads it.
    std::string preload = o.date.empty() ? std::string() : faketime_library();
    if (!preload.empty()) {
        p.environment.insert(p.environment.end(), {date_setting(o.date, o.time), NoMonotonicDate});
    }
    for (const std::string& lib : o.preload)
        preload += (preload.empty() ? "" : ":") + lib;
    if (!preload.empty()) p.environment.push_back("LD_PRELOAD=" + preload);
    p.environment.insert(p.environment.end(), o.environment.begin(), o.environment.end());
    return p;
}

KavroProcess::KavroProcess(const RunOptions& options) {
    // The folders must be on the drives before the process starts and looks for them. Should the
    // start fail, drives_ is already built and its destructor returns them.
    if (windows_build()) drives_ = std::make_unique<DriveFolders>(options.directory);
    process_ = std::make_unique<Process>(kavro_process(options));
}

// The process must have ended before its clock objects are unlinked. Members are then destroyed in
// reverse order, process_ before drives_, so the folders are moved back after the last write.
KavroProcess::~KavroProcess() {
    process_->stop();
    forget_date_library_objects(process_->pid());
}

RunResult KavroProcess::wait() {
    return process_->wait();
}

RunResult run_kavro(const RunOptions& options) {
    // The temporary lives until the result has been made, so clean-up follows the wait.
    return KavroProcess(options).wait();
}

std::string read_file(const fs::path& path) {
    // Held while the file is open, so that no fork copies its descriptor into a child. A file that
    // cannot be opened reads as an empty string.
    std::shared_lock<std::shared_mutex> gate(fork_gate());
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::shared_lock<std::shared_mutex> gate(fork_gate());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> list_dir(const fs::path& path) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path))
        names.push_back(e.path().filename());
    // Directory order is unspecified; sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> files_starting_with(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const std::string& n : list_dir(dir)) {
        // Searching backwards from position 0 tests the start of the name only; an empty prefix
        // keeps every name.
        if (n.rfind(prefix, 0) == 0) names.push_back(n);
    }
    return names;
}

}  // namespace kavro::testing
