// The soak: kavro and kavro-nightly run back to back against a board that keeps working (now
// and then a restore from one of the nightly's dated copies), with signals, stops, second runs
// and a second hard link thrown in, and every step judged with the board paused. It counts how
// often a board open met a run's rewrite window, per path, opener and account, and fails when a
// kind of meeting stays too rare to have been tried.
//
// Usage: kavro_soak [--seconds N] [--seed S] [--accounts owner,group] [--folder DIR]
//                   [--floor N] [--show N]
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "fault_kit.h"
#include "records.h"
#include "run_kavro.h"
#include "spawn.h"

namespace kavro::soak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::RecordBytes;

constexpr const char* Today = "1991-03-15";
constexpr int TodayYear = 1991, TodayMonth = 3, TodayDay = 15;
constexpr const char* ListName = "USERLIST.BBS";
constexpr const char* LinkName = "USERLIST.LNK";
constexpr const char* RecoveryName = "USERLIST.RCV";
constexpr const char* RecoveryAttribute = "user.kavro.recovery";
constexpr const char* LeaseBreakTimeFile = "/proc/sys/fs/lease-break-time";
constexpr long RunBoundMs = 30'000;  // of running time; a stop does not count
constexpr gid_t BoardGroup = 64123;  // the group the board and the operator share
constexpr uid_t OperatorUid = 65534;

const Clock::time_point started_at = Clock::now();
long now_ms() {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_at).count());
}

// ---- records and what a sorting run makes of a list

int age_of(std::string_view record) {
    using namespace std::chrono;
    const unsigned packed = static_cast<unsigned char>(record[128]) |
                            (static_cast<unsigned>(static_cast<unsigned char>(record[129])) << 8);
    const year_month_day date{year{static_cast<int>(packed >> 9) + 1980},
                              month{(packed >> 5) & 15u}, day{packed & 31u}};
    const year_month_day today{year{TodayYear}, month{TodayMonth}, day{TodayDay}};
    return static_cast<int>((sys_days{today} - sys_days{date}).count());
}

std::string name_of(std::string_view record) {
    std::string name(record.substr(0, 41));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

// The list a sorting run with this day count writes, or nothing when it would write none
// (nobody old enough, or more than 1000 staying).
std::optional<std::string> purged(const std::string& list, int days) {
    if (list.size() < RecordBytes) return std::nullopt;
    std::vector<std::pair<std::string, std::size_t>> kept;  // sort key, offset
    int deleted = 0;
    for (std::size_t at = RecordBytes; at + RecordBytes <= list.size(); at += RecordBytes) {
        const std::string_view record = std::string_view(list).substr(at, RecordBytes);
        if (age_of(record) >= days) {
            ++deleted;
        } else {
            kept.emplace_back(testing::sort_key(std::string(record)), at);
        }
    }
    if (deleted == 0 || kept.size() + 1 > 1000) return std::nullopt;
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = list.substr(0, RecordBytes);
    for (const auto& k : kept)
        out.append(list, k.second, RecordBytes);
    return out;
}

// What a restore may put back: the copy's records in order, each with whether it may come
// back (all with --all, else those the run after the copy deleted).
struct RestoreSource {
    std::string from;  // as the run is given it: a copy's name or `latest`
    bool all = false;
    std::vector<std::pair<std::string, bool>> records;
};

// A name as a restore matches it: ASCII letter case, and trailing blanks and NULs, aside.
std::string matched_name(std::string_view record) {
    std::string name(record.substr(0, 41));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
        name.pop_back();
    for (char& c : name)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return name;
}

// The list a restore writes from the list it read, or nothing when none comes back: the
// list's whole records, then each name of the copy as often as the copy holds it more than the
// list does, from its records that may come back, those not byte for byte in the list first, in
// the copy's order.
std::optional<std::string> restored(const std::string& list, const RestoreSource& source) {
    std::map<std::string, long> listed;
    std::set<std::string_view> bytes;
    const std::size_t whole = list.size() - list.size() % RecordBytes;
    for (std::size_t at = 0; at < whole; at += RecordBytes) {
        const std::string_view record = std::string_view(list).substr(at, RecordBytes);
        ++listed[matched_name(record)];
        bytes.insert(record);
    }
    std::map<std::string, std::vector<std::size_t>> offers;
    std::vector<std::size_t> back;
    for (std::size_t i = 0; i < source.records.size(); ++i) {
        if (whole == 0 && i == 0) {  // an empty list gets the copy's record 1 first
            back.push_back(0);
            ++listed[matched_name(source.records[0].first)];
        }
        offers[matched_name(source.records[i].first)].push_back(i);
    }
    for (auto& [name, numbers] : offers) {
        long room = static_cast<long>(numbers.size()) - listed[name];
        std::stable_sort(numbers.begin(), numbers.end(), [&](std::size_t a, std::size_t b) {
            return bytes.count(source.records[a].first) < bytes.count(source.records[b].first);
        });
        for (std::size_t i : numbers) {
            if (room <= 0) break;
            if (!source.records[i].second || (whole == 0 && i == 0)) continue;
            back.push_back(i);
            --room;
        }
    }
    if (back.empty()) return std::nullopt;
    std::sort(back.begin(), back.end());
    std::string out = list.substr(0, whole);
    for (std::size_t i : back)
        out += source.records[i].first;
    return out;
}

std::size_t hash_of(std::string_view bytes) {
    return std::hash<std::string_view>{}(bytes);
}

// Names whose sort keys never repeat, so that any correct sort gives one order.
std::string unique_user_name(std::uint64_t serial, std::mt19937_64& rng) {
    static constexpr std::array<const char*, 6> First = {"Ann", "Bo", "Cyd", "Dora", "Emil", "Fay"};
    std::string surname;
    for (std::uint64_t n = serial * 7919 % 308915776; surname.size() < 6; n /= 26)
        surname += static_cast<char>('A' + n % 26);
    return std::string(First[rng() % First.size()]) + " " + surname;
}

bool whole_records(const std::string& list) {
    return list.size() >= RecordBytes && list.size() % RecordBytes == 0;
}

// ---- the step's log, with monotonic times

class StepLog {
  public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.push_back("[" + std::to_string(now_ms()) + " ms] " + line);
    }
    std::string text() {
        std::lock_guard<std::mutex> hold(mutex_);
        std::string all;
        for (const std::string& l : lines_)
            all += "  " + l + "\n";
        return all;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.clear();
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// ---- the board

enum class Opener { reader, writer, nonblocking };
constexpr std::array<const char*, 3> OpenerNames = {"reader", "blocking writer",
                                                    "O_NONBLOCK opener"};

// The run files in the board folder (KV*, USERLIST.RCV with its file number): a board open that
// sees one of the current run's met its rewrite window.
std::vector<std::string> run_files(const fs::path& folder) {
    std::vector<std::string> seen;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return seen;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.rfind("KV", 0) == 0) seen.push_back(n);
        if (n == RecoveryName) seen.push_back(n + "@" + std::to_string(e->d_ino));
    }
    ::closedir(d);
    return seen;
}

struct Op {
    Opener kind = Opener::reader;
    long start = 0, end = 0;
    std::vector<std::string> seen{};  // run files just before and just after the open
    int error = 0;                    // errno of the open, 0 when it opened
    bool wrote = false;
    bool append = false;
    off_t offset = 0;
    std::string record{};  // written
    bool read = false;
    std::size_t hash = 0, size = 0;
    std::string bytes{};  // what was read, to tell how a torn read differs
};

// Which records of a read differ from a state, for the log.
std::string differing_records(const std::string& read, const std::string& state) {
    std::string text = "against the old list with every write, records differing:";
    int shown = 0;
    const std::size_t n = std::max(read.size(), state.size()) / RecordBytes;
    for (std::size_t i = 0; i < n && shown < 8; ++i) {
        const std::size_t at = i * RecordBytes;
        if (at < read.size() && at < state.size() &&
            read.compare(at, RecordBytes, state, at, RecordBytes) == 0) {
            continue;
        }
        text += " " + std::to_string(i + 1) + " (" +
                (at < read.size() ? name_of(std::string_view(read).substr(at, RecordBytes))
                                  : std::string("none")) +
                " / " +
                (at < state.size() ? name_of(std::string_view(state).substr(at, RecordBytes))
                                   : std::string("none")) +
                ")";
        ++shown;
    }
    return text;
}

std::string read_all(int fd) {
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Appends one whole record with a single write, as a board registers a caller.
bool append_record(const fs::path& list, const std::string& record) {
    const int fd = ::open(list.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok =
        ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    ::close(fd);
    return ok;
}

// A board at work: a caller thread logging users in and registering new ones, a reader, an
// O_NONBLOCK reader and one that holds the list open for a while. The board's own opens never
// overlap each other (a board serialises its file work), so whatever a read sees torn is the
// run's doing. Paused, nothing of it has the list open.
class Board {
  public:
    Board(fs::path folder, std::uint64_t seed, std::atomic<std::uint64_t>& serial)
        : folder_(std::move(folder)), list_(folder_ / ListName), seed_(seed), serial_(serial) {
        threads_.emplace_back([this] { writer_loop(); });
        threads_.emplace_back([this] { reader_loop(Opener::reader, 0, 2); });
        threads_.emplace_back([this] { reader_loop(Opener::nonblocking, 2, 8); });
        threads_.emplace_back([this] { holder_loop(); });
    }
    ~Board() {
        {
            std::lock_guard<std::mutex> hold(state_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    void pause() {
        std::unique_lock<std::mutex> hold(state_);
        paused_ = true;
        cv_.notify_all();
        cv_.wait(hold, [&] { return active_ == 0; });
    }
    void resume(std::vector<std::string> names) {
        {
            std::lock_guard<std::mutex> hold(state_);
            names_ = std::move(names);
            paused_ = false;
        }
        cv_.notify_all();
    }
    std::vector<Op> take_ops() {
        std::lock_guard<std::mutex> hold(ops_mutex_);
        return std::exchange(ops_, {});
    }

  private:
    bool enter() {
        std::unique_lock<std::mutex> hold(state_);
        cv_.wait(hold, [&] { return !paused_ || stopping_; });
        if (stopping_) return false;
        ++active_;
        return true;
    }
    void leave() {
        std::lock_guard<std::mutex> hold(state_);
        --active_;
        cv_.notify_all();
    }
    void keep(Op op) {
        std::lock_guard<std::mutex> hold(ops_mutex_);
        ops_.push_back(std::move(op));
    }
    std::string pick_name(std::mt19937_64& rng) {
        std::lock_guard<std::mutex> hold(state_);
        if (names_.empty()) return {};
        return names_[rng() % names_.size()];
    }
    void sleep_ms(std::mt19937_64& rng, int low, int high) {
        std::this_thread::sleep_for(std::chrono::milliseconds(low + rng() % (high - low + 1)));
    }

    int open_watched(Op& op, int flags) {
        op.start = now_ms();
        op.seen = run_files(folder_);
        const int fd = ::open(list_.c_str(), flags | O_CLOEXEC);
        op.error = fd < 0 ? errno : 0;
        for (std::string& s : run_files(folder_))
            op.seen.push_back(std::move(s));
        return fd;
    }

    // A caller logs in (the record rewritten in place with today's date and a fresh serial),
    // or a new one registers (appended), some of them with old dates so purges take them.
    void writer_loop() {
        std::mt19937_64 rng(seed_ * 4 + 1);
        while (enter()) {
            {
                std::lock_guard<std::mutex> file(file_);
                Op op;
                op.kind = Opener::writer;
                const bool registering = rng() % 4 == 0;
                const std::uint64_t serial = ++serial_;
                if (registering) {
                    const std::string name = unique_user_name(serial, rng);
                    const int age = static_cast<int>(rng() % 700);
                    op.record = testing::make_record(
                        name, testing::pack_days_before(TodayYear, TodayMonth, TodayDay, age),
                        static_cast<char>('a' + serial % 26));
                    const int fd = open_watched(op, O_WRONLY | O_APPEND);
                    if (fd >= 0) {
                        op.append = op.wrote =
                            ::write(fd, op.record.data(), RecordBytes) == RecordBytes;
                        ::close(fd);
                        std::lock_guard<std::mutex> hold(state_);
                        names_.push_back(name);
                    }
                } else if (const std::string name = pick_name(rng); !name.empty()) {
                    const int fd = open_watched(op, O_RDWR);
                    if (fd >= 0) {
                        const std::string list = read_all(fd);
                        for (std::size_t at = RecordBytes; at + RecordBytes <= list.size();
                             at += RecordBytes) {
                            if (name_of(std::string_view(list).substr(at, RecordBytes)) != name) {
                                continue;
                            }
                            op.record = list.substr(at, RecordBytes);
                            const std::uint16_t d =
                                testing::pack_date(TodayYear, TodayMonth, TodayDay);
                            op.record[128] = static_cast<char>(d & 0xFF);
                            op.record[129] = static_cast<char>(d >> 8);
                            const std::string mark = std::to_string(serial);
                            op.record.replace(140, mark.size(), mark);
                            op.offset = static_cast<off_t>(at);
                            op.wrote = ::pwrite(fd, op.record.data(), RecordBytes, op.offset) ==
                                       RecordBytes;
                            break;
                        }
                        ::close(fd);
                    }
                }
                op.end = now_ms();
                keep(std::move(op));
            }
            leave();
            sleep_ms(rng, 3, 20);
        }
    }

    // Reads the whole list, as the board does when it lists its users.
    void reader_loop(Opener kind, int low_ms, int high_ms) {
        std::mt19937_64 rng(seed_ * 4 + 2 + (kind == Opener::nonblocking));
        while (enter()) {
            {
                std::lock_guard<std::mutex> file(file_);
                Op op;
                op.kind = kind;
                const int fd =
                    open_watched(op, O_RDONLY | (kind == Opener::nonblocking ? O_NONBLOCK : 0));
                if (fd >= 0) {
                    const std::string bytes = read_all(fd);
                    ::close(fd);
                    op.read = true;
                    op.hash = hash_of(bytes);
                    op.bytes = bytes;
                    op.size = bytes.size();
                }
                op.end = now_ms();
                keep(std::move(op));
            }
            leave();
            sleep_ms(rng, low_ms, high_ms);
        }
    }

    // Now and then the board keeps the list open a while (a caller's session).
    void holder_loop() {
        std::mt19937_64 rng(seed_ * 4 + 4);
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(state_);
                cv_.wait_for(hold, std::chrono::milliseconds(500 + rng() % 3000),
                             [&] { return stopping_; });
                if (stopping_) return;
            }
            if (!enter()) return;
            Op op;
            op.kind = Opener::reader;
            int fd;
            {
                std::lock_guard<std::mutex> file(file_);
                fd = open_watched(op, O_RDONLY);
            }
            {
                std::unique_lock<std::mutex> hold(state_);
                cv_.wait_for(hold, std::chrono::milliseconds(50 + rng() % 700),
                             [&] { return paused_ || stopping_; });
            }
            if (fd >= 0) ::close(fd);
            op.end = now_ms();
            keep(std::move(op));
            leave();
        }
    }

    fs::path folder_, list_;
    std::uint64_t seed_;
    std::atomic<std::uint64_t>& serial_;
    std::mutex state_;
    std::condition_variable cv_;
    bool paused_ = true, stopping_ = false;
    int active_ = 0;
    std::vector<std::string> names_;
    std::mutex file_;
    std::mutex ops_mutex_;
    std::vector<Op> ops_;
    std::vector<std::thread> threads_;
};

// ---- the machine-wide lease break time, lowered only for a stall

int lease_break_seconds() {
    std::ifstream in(LeaseBreakTimeFile);
    int seconds = -1;
    in >> seconds;
    return seconds;
}

std::atomic<int> lease_break_to_restore{-1};

void write_lease_break(int seconds) {
    // Also called from the signal handler: plain calls only.
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d\n", seconds);
    const int fd = ::open(LeaseBreakTimeFile, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::write(fd, text, static_cast<std::size_t>(n)) < 0) {
    }
    ::close(fd);
}

class LoweredLeaseBreak {
  public:
    explicit LoweredLeaseBreak(int seconds) {
        lease_break_to_restore = lease_break_seconds();
        write_lease_break(seconds);
    }
    ~LoweredLeaseBreak() { write_lease_break(lease_break_to_restore.exchange(-1)); }
    LoweredLeaseBreak(const LoweredLeaseBreak&) = delete;
    LoweredLeaseBreak& operator=(const LoweredLeaseBreak&) = delete;
};

std::array<std::atomic<pid_t>, 2> running_groups{};

// Interrupted, the soak puts the lease break time back and takes its runs with it.
void on_interrupt(int number) {
    if (const int s = lease_break_to_restore.load(); s > 0) write_lease_break(s);
    for (auto& g : running_groups) {
        if (const pid_t p = g.load(); p > 0) ::kill(-p, SIGKILL);
    }
    ::signal(number, SIG_DFL);
    ::raise(number);
}

// ---- runs

enum class Account { owner, group };
const std::array<std::string, 2> AccountNames = {"owner", "group member"};

enum class Ending {
    sorted,
    nothing,
    too_many,
    not_found,
    busy,
    over_limit,
    refused,
    recovery_refused,
    changed,
    interrupted,
    killed,
    overtime,
    unexpected
};
constexpr std::array<const char*, 13> EndingNames = {
    "sorted", "nothing-to-do", "too-many",    "not-found", "busy (F6414)", "over-limit", "refused",
    "F6431",  "F6430",         "interrupted", "killed",    "over 30 s",    "unexpected"};

// What a run is asked to do: which program, the day count and its options.
struct RunAsked {
    bool nightly = false;
    bool preview = false;
    int days = 30;
    bool max_delete_zero = false;
    bool not_found = false;                          // kavro given a folder without a list
    std::shared_ptr<const RestoreSource> restore{};  // kavro-nightly --restore instead
};

struct Run {
    RunAsked asked;
    pid_t pid = 0;
    long start = 0, end = 0, stopped_ms = 0;
    std::optional<long> stop_since;
    testing::RunResult result;
    std::string out, err;
    Ending ending = Ending::unexpected;
    std::unique_ptr<testing::Process> process;
    fs::path out_file, err_file;

    // A preview's "sorted" is what a run would do: it writes nothing.
    [[nodiscard]] bool must_have_rewritten() const {
        return !asked.preview && ending == Ending::sorted;
    }
    [[nodiscard]] bool may_have_rewritten() const {
        return !asked.preview && (ending == Ending::sorted || ending == Ending::interrupted ||
                                  ending == Ending::killed || ending == Ending::overtime);
    }
    [[nodiscard]] std::string pid6() const {
        std::string digits = std::to_string(pid);
        while (digits.size() < 6)
            digits = "0" + digits;
        return digits.substr(digits.size() - 6);
    }
};

Ending ending_of(const Run& r) {
    if (r.ending == Ending::overtime) return Ending::overtime;
    if (r.result.signal == SIGKILL) return Ending::killed;
    if (r.result.signal != 0) return Ending::interrupted;
    const int s = r.result.status;
    if (r.err.find("F6431") != std::string::npos) return Ending::recovery_refused;
    if (r.err.find("F6430") != std::string::npos) return Ending::changed;
    if (!r.asked.nightly) {
        if (s == 0 && r.out.find("I'm done!") != std::string::npos) return Ending::sorted;
        if (s == 0 && r.out.find("nothing to do!") != std::string::npos) return Ending::nothing;
        if (s == 0 && r.out.find("sort abandoned!") != std::string::npos) return Ending::too_many;
        if (s == 0 && r.out.find("couldn't find") != std::string::npos) return Ending::not_found;
        if (s == 1 && r.err.find("F6414: OPEN(USERLIST.BBS)") != std::string::npos) {
            return Ending::busy;
        }
        return Ending::unexpected;
    }
    switch (s) {
        case 0:  // for a preview: a run now would sort
            return Ending::sorted;
        case 1:  // the board wrote while the copy was made, or before the purge read it:
                 // nothing purged, as after F6430
            return r.err.find("the list changed while it was copied") != std::string::npos ||
                           r.err.find("the list changed between its copy and its purge") !=
                               std::string::npos
                       ? Ending::changed
                       : Ending::refused;
        case 3:
            return Ending::nothing;
        case 4:
            return Ending::too_many;
        case 5:
            return Ending::not_found;
        case 6:
            return Ending::busy;
        case 7:
            return Ending::over_limit;
        default:
            return Ending::unexpected;
    }
}

struct Setup {
    fs::path work, board, list, nightly_cwd, nightly_home;
    Account account = Account::owner;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t list_mode = 0644;
    std::string kavro, nightly;
    std::string record_one;
};

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

void start_run(const Setup& s, Run& run, int number) {
    testing::RunOptions o;
    o.date = Today;
    // The day stands, but each run has a second of its own: the nightly names its dated copies
    // by the second, at most 99 of them in one.
    static int runs_started = 0;
    const int second = runs_started++ % (12 * 3600);
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", 12 + second / 3600, second / 60 % 60,
                  second % 60);
    o.time = time;
    o.timeout_seconds = 600;  // a backstop: the soak bounds running time itself
    run.out_file = s.work / ("run-" + std::to_string(number) + ".out");
    run.err_file = s.work / ("run-" + std::to_string(number) + ".err");
    o.output_to = testing::Stream::file(run.out_file);
    o.error_to = testing::Stream::file(run.err_file);
    if (s.account == Account::group) {
        o.user = testing::UserIds{OperatorUid, OperatorUid, {BoardGroup}};
    }
    const std::string days = std::to_string(run.asked.days);
    if (run.asked.nightly) {
        o.binary = s.nightly;
        o.directory = s.nightly_cwd;
        o.arguments = {"--backups", (s.nightly_home / "backups").string(), "--log",
                       (s.nightly_home / "nightly.log").string()};
        if (run.asked.preview) o.arguments.push_back("--preview");
        if (run.asked.max_delete_zero) o.arguments.insert(o.arguments.end(), {"--max-delete", "0"});
        if (run.asked.restore) {
            if (run.asked.restore->all) o.arguments.push_back("--all");
            o.arguments.insert(o.arguments.end(),
                               {"--restore", run.asked.restore->from, s.board.string()});
        } else {
            o.arguments.insert(o.arguments.end(), {s.board.string(), days});
        }
    } else {
        o.binary = s.kavro;
        o.directory = s.board;  // the scratch file goes here, and Enter names the board
        // From a file: a pipe would be fed only while the soak waits, and it watches instead.
        const fs::path answers = s.work / ("run-" + std::to_string(number) + ".in");
        testing::write_file(answers, (run.asked.not_found ? "/kavro-soak-none" : "") +
                                         std::string("\r\n") + days + "\r\n");
        o.input_from = testing::Stream::file(answers);
    }
    run.start = now_ms();
    run.process = std::make_unique<testing::Process>(testing::kavro_process(o));
    run.pid = run.process->pid();
}

void finish_run(Run& run) {
    if (run.stop_since) {
        run.process->signal(SIGCONT);
        run.stopped_ms += now_ms() - *run.stop_since;
        run.stop_since.reset();
    }
    try {
        run.result = run.process->wait();
    } catch (const std::exception& e) {
        run.result.signal = SIGKILL;
    }
    run.end = run.end == 0 ? now_ms() : run.end;
    run.out = testing::read_file(run.out_file);
    run.err = testing::read_file(run.err_file);
    const Ending kept = run.ending;
    run.ending = ending_of(run);
    if (kept == Ending::overtime) run.ending = Ending::overtime;
    // The date library names shared objects after the process; a killed run leaves them.
    ::unlink(("/dev/shm/faketime_shm_" + std::to_string(run.pid)).c_str());
    ::unlink(("/dev/shm/sem.faketime_sem_" + std::to_string(run.pid)).c_str());
    for (const char* suffix : {".in", ".out", ".err"}) {
        fs::path f = run.out_file;
        fs::remove(f.replace_extension(suffix));
    }
}

// ---- a step

enum class Disturbance { none, terminate, kill, short_stop, stall, second_run };
constexpr std::array<const char*, 6> DisturbanceNames = {
    "none", "INT/TERM/HUP", "KILL", "STOP, CONT", "stall", "second run"};

struct Counters {
    // [path: replace, in place][opener][account]
    long meetings[2][3][2] = {};
    long steps_met[2][3][2] = {};
    long steps_met_failed[2][3][2] = {};
    long steps[2] = {}, failed[2] = {};
    std::map<std::string, long> endings[2];
    long lost_writes = 0, torn_reads = 0, misplaced_steps = 0, unguarded_recoveries = 0,
         board_gaps = 0, torn_by_kills = 0, steps_in_place[2] = {}, steps_in_place_failed[2] = {};
};

struct Soak {
    Setup setup;
    std::mt19937_64 rng;
    std::atomic<std::uint64_t> serial{0};
    bool may_stall = false;
    long run_ms_estimate = 150;
    int run_number = 0;
    Counters& counters;
    int show_left;
    std::ofstream& failures_log;
    int kept_boards = 0;
};

std::string list_bytes(const Setup& s) {
    return testing::read_file(s.list);
}

std::vector<std::string> names_in(const std::string& list) {
    std::vector<std::string> names;
    for (std::size_t at = RecordBytes; at + RecordBytes <= list.size(); at += RecordBytes)
        names.push_back(name_of(std::string_view(list).substr(at, RecordBytes)));
    return names;
}

void apply(std::string& list, const Op& w) {
    if (w.append) {
        list += w.record;
        return;
    }
    const auto at = static_cast<std::size_t>(w.offset);
    if (list.size() < at + RecordBytes) list.resize(at + RecordBytes, '\0');
    list.replace(at, RecordBytes, w.record);
}

// Users as the board registers them, appended while it is paused (so they are the step's old
// list), until the list holds `count` records.
void grow_list(Soak& soak, std::size_t count, int max_age) {
    std::string records;
    const std::size_t have = list_bytes(soak.setup).size() / RecordBytes;
    for (std::size_t i = have; i < count; ++i) {
        const std::uint64_t serial = ++soak.serial;
        const int age = static_cast<int>(soak.rng() % static_cast<unsigned>(max_age + 1));
        records +=
            testing::make_record(unique_user_name(serial, soak.rng),
                                 testing::pack_days_before(TodayYear, TodayMonth, TodayDay, age),
                                 static_cast<char>('a' + serial % 26));
    }
    if (!records.empty()) append_record(soak.setup.list, records);
}

// A line of the nightly's log as fields; values in quotes (a report) may hold blanks.
std::map<std::string, std::string> log_fields(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::size_t at = 26;  // past "1991-03-15 12:00:00 +0000 "
    while (at < line.size()) {
        const std::size_t eq = line.find('=', at);
        if (eq == std::string::npos) break;
        const std::string key = line.substr(at, eq - at);
        std::size_t end = eq + 1;
        if (end < line.size() && line[end] == '"') {
            for (++end; end < line.size() && line[end] != '"'; ++end) {
                if (line[end] == '\\') ++end;
            }
            ++end;
        } else {
            end = std::min(line.find(' ', end), line.size());
        }
        fields[key] = line.substr(eq + 1, end - eq - 1);
        at = end + 1;
    }
    return fields;
}

// A restore for the step, from the dated copies the nightly runs left and its log: `latest`,
// a copy the log tells of, or any copy with --all. None where there is no copy.
std::shared_ptr<const RestoreSource> pick_restore(Soak& soak) {
    const Setup& s = soak.setup;
    const fs::path backups = s.nightly_home / "backups";
    std::vector<std::string> copies;
    if (fs::exists(backups)) {
        for (const std::string& name : testing::list_dir(backups)) {
            if (name.rfind("USERLIST-", 0) == 0) copies.push_back(name);
        }
    }
    if (copies.empty()) return nullptr;
    // As the log names them: by their real paths.
    const std::string board = fs::canonical(s.board).string();
    const fs::path shown_backups = fs::canonical(backups);
    std::vector<std::map<std::string, std::string>> lines;
    std::istringstream log(testing::read_file(s.nightly_home / "nightly.log"));
    for (std::string line; std::getline(log, line);) {
        auto fields = log_fields(line);
        if (fields["board"] == board) lines.push_back(std::move(fields));
    }
    auto source = std::make_shared<RestoreSource>();
    std::string leaf;
    int days = -1;
    // The copy before the newest run that deleted users.
    std::string latest;
    for (auto l = lines.rbegin(); l != lines.rend(); ++l) {
        if ((*l)["ending"] == "sorted" && (*l)["status"] == "0" && (*l)["deleted"] != "0" &&
            !(*l)["deleted"].empty()) {
            latest = fs::path((*l)["copy"]).filename().string();
            days = std::stoi((*l)["days"]);
            break;
        }
    }
    const unsigned how = soak.rng() % 3;
    if (how == 0 && !latest.empty() && fs::exists(backups / latest)) {
        source->from = "latest";
        leaf = latest;
    } else {
        leaf = copies[soak.rng() % copies.size()];
        source->from = leaf;
        days = -1;
        bool logged = false;
        for (auto& l : lines) {
            if (l["copy"] != (shown_backups / leaf).string()) continue;
            logged = true;
            days = l.count("days") ? std::stoi(l["days"]) : -1;
            break;
        }
        source->all = how == 2 || !logged;
    }
    const std::string copy = testing::read_file(backups / leaf);
    for (std::size_t at = 0; at + RecordBytes <= copy.size(); at += RecordBytes) {
        const std::string record = copy.substr(at, RecordBytes);
        const bool may = source->all || (at > 0 && days > 0 && age_of(record) >= days);
        source->records.emplace_back(record, may);
    }
    return source;
}

// A day count that deletes someone and keeps at most 1000, or 1 when none does.
int sorting_days(const std::string& list, std::mt19937_64& rng) {
    std::vector<int> ages;
    for (std::size_t at = RecordBytes; at + RecordBytes <= list.size(); at += RecordBytes)
        ages.push_back(age_of(std::string_view(list).substr(at, RecordBytes)));
    if (ages.empty()) return 1;
    std::sort(ages.begin(), ages.end());
    const int oldest = ages.back();
    const int fits = ages.size() >= 999 ? ages[998] : oldest;
    const int high = std::max(1, std::min(fits, oldest));
    const int low = std::max(1, high - 150);
    return low + static_cast<int>(rng() % static_cast<unsigned>(high - low + 1));
}

// What a step asks of its first run; the day count is chosen once the board is sized for it.
enum class Want { sorting, nobody_old, any_days, not_found, over_limit, too_many, restore };

struct StepPlan {
    bool link = false;
    Want want = Want::sorting;
    RunAsked first;
    Disturbance disturbance = Disturbance::none;
    RunAsked second;
    int signal = 0;
    long at_ms = -1;  // after the first run's start; -1: when its rewrite window shows
    long stop_for_ms = 0;
};

StepPlan plan_step(Soak& soak) {
    StepPlan p;
    auto& rng = soak.rng;
    p.link = rng() % 2 == 0;
    const bool group = soak.setup.account == Account::group;
    p.first.nightly = rng() % 5 < 2;
    const unsigned ending = rng() % 20;
    p.want = ending < 11   ? Want::sorting
             : ending < 13 ? Want::nobody_old
             : ending < 15 ? Want::any_days
             : ending < 16 ? Want::not_found
             : ending < 18 ? Want::over_limit
                           : Want::too_many;
    if (p.want == Want::not_found) p.first.nightly = false;
    if (p.want == Want::over_limit) p.first.nightly = true;
    // Now and then a restore instead, from one of the nightly's dated copies.
    if (rng() % 6 == 0) {
        p.want = Want::restore;
        p.first.nightly = true;
    }
    p.first.not_found = p.want == Want::not_found;
    p.first.max_delete_zero = p.want == Want::over_limit;
    const unsigned d = rng() % 100;
    if (d < 45) {
        p.disturbance = Disturbance::none;
    } else if (d < 60) {
        p.disturbance = Disturbance::terminate;
        p.signal = std::array<int, 3>{SIGINT, SIGTERM, SIGHUP}[rng() % 3];
    } else if (d < 69) {
        p.disturbance = Disturbance::kill;
        p.signal = SIGKILL;
    } else if (d < 79) {
        p.disturbance = Disturbance::short_stop;
        p.stop_for_ms = 20 + static_cast<long>(rng() % 400);
    } else if (d < 85 && soak.may_stall && !group) {
        p.disturbance = Disturbance::stall;
        p.stop_for_ms = 2500;
    } else {
        p.disturbance = Disturbance::second_run;
        p.second.nightly = rng() % 2 == 0;
        p.second.preview = p.second.nightly && rng() % 3 == 0;
        // Beside a restore, kavro: a nightly run's line could change which copy is latest
        // before the restore reads the log.
        if (p.want == Want::restore) p.second.nightly = p.second.preview = false;
    }
    if (p.disturbance != Disturbance::none && rng() % 2 == 0) {
        p.at_ms = -1;
    } else {
        p.at_ms =
            static_cast<long>(rng() % static_cast<unsigned>(soak.run_ms_estimate * 6 / 5 + 1));
    }
    return p;
}

// Sizes the board for the plan (the board paused) and sets the day counts.
void size_board(Soak& soak, StepPlan& p) {
    const std::size_t have = list_bytes(soak.setup).size() / RecordBytes;
    if (p.want == Want::too_many) {
        // Mostly recent callers, so that a long day count keeps more than 1000.
        grow_list(soak, std::max(have, 1050 + soak.rng() % 150), 60);
    } else if (have < 300) {
        grow_list(soak, 300 + soak.rng() % 600, 800);
    }
    const std::string list = list_bytes(soak.setup);
    switch (p.want) {
        case Want::sorting:
        case Want::over_limit:
            p.first.days = sorting_days(list, soak.rng);
            break;
        case Want::nobody_old:
            p.first.days = 30000;
            break;
        case Want::any_days:
            p.first.days = 1 + static_cast<int>(soak.rng() % 700);
            break;
        case Want::not_found:
            break;
        case Want::too_many:
            p.first.days = 400 + static_cast<int>(soak.rng() % 300);
            break;
        case Want::restore:
            p.first.days = sorting_days(list, soak.rng);  // for a second run
            p.first.restore = pick_restore(soak);
            if (!p.first.restore) p.want = Want::sorting;  // no copy yet
            break;
    }
    p.second.days = soak.rng() % 2 == 0 ? p.first.days : sorting_days(list, soak.rng);
}

std::string describe(const RunAsked& r) {
    if (r.restore) {
        const auto may = std::count_if(r.restore->records.begin(), r.restore->records.end(),
                                       [](const auto& o) { return o.second; });
        return "kavro-nightly" + std::string(r.restore->all ? " --all" : "") + " --restore " +
               r.restore->from + " (" + std::to_string(r.restore->records.size()) + " records, " +
               std::to_string(may) + " may come back)";
    }
    std::string s = r.nightly ? "kavro-nightly" : "kavro";
    if (r.preview) s += " --preview";
    if (r.max_delete_zero) s += " --max-delete 0";
    if (r.not_found) return s + " (a folder without a list)";
    return s + " days=" + std::to_string(r.days);
}

// Whether the folder shows a run file of this run (its rewrite has begun).
bool window_open(const fs::path& folder, const Run& run, const std::string& stale_recovery) {
    for (const std::string& n : run_files(folder)) {
        if (n.rfind("KV" + run.pid6(), 0) == 0) return true;
        if (n.rfind(RecoveryName, 0) == 0 && n != stale_recovery) return true;
    }
    return false;
}

// Runs the first run (and the second, if planned) to their ends, disturbing as planned.
void drive_runs(Soak& soak, const StepPlan& plan, std::vector<Run>& runs, StepLog& log,
                const std::string& stale_recovery, long& disturbed_at) {
    const Setup& s = soak.setup;
    runs.emplace_back();
    runs[0].asked = plan.first;
    start_run(s, runs[0], ++soak.run_number);
    running_groups[0] = runs[0].pid;
    log.add("run 1 started, pid " + std::to_string(runs[0].pid) + ": " + describe(plan.first));
    bool done_disturbing = plan.disturbance == Disturbance::none;
    std::optional<LoweredLeaseBreak> lowered;
    long cont_at = -1;
    for (;;) {
        const long now = now_ms();
        bool any_running = false;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            Run& r = runs[i];
            if (r.end != 0) continue;
            if (!r.process->running()) {
                r.end = now;
                continue;
            }
            any_running = true;
            const long ran =
                now - r.start - r.stopped_ms - (r.stop_since ? now - *r.stop_since : 0);
            if (ran > RunBoundMs) {
                log.add("run " + std::to_string(i + 1) + " still running after 30 s: killed");
                r.ending = Ending::overtime;
                if (r.stop_since) r.process->signal(SIGCONT);
                r.process->signal(SIGKILL);
            }
        }
        if (!done_disturbing && runs[0].end == 0) {
            const bool due = plan.at_ms >= 0 ? now - runs[0].start >= plan.at_ms
                                             : window_open(s.board, runs[0], stale_recovery);
            if (due) {
                done_disturbing = true;
                disturbed_at = now;
                Run& r = runs[0];
                switch (plan.disturbance) {
                    case Disturbance::terminate:
                    case Disturbance::kill:
                        r.process->signal(plan.signal);
                        log.add(std::string("run 1 sent ") + strsignal(plan.signal));
                        break;
                    case Disturbance::stall:
                        lowered.emplace(1);
                        [[fallthrough]];
                    case Disturbance::short_stop:
                        r.process->signal(SIGSTOP);
                        r.stop_since = now;
                        cont_at = now + plan.stop_for_ms;
                        log.add("run 1 sent SIGSTOP, for " + std::to_string(plan.stop_for_ms) +
                                " ms" + (lowered ? " with the lease break time at 1 s" : ""));
                        break;
                    case Disturbance::second_run:
                        runs.emplace_back();
                        runs[1].asked = plan.second;
                        start_run(s, runs[1], ++soak.run_number);
                        running_groups[1] = runs[1].pid;
                        log.add("run 2 started, pid " + std::to_string(runs[1].pid) + ": " +
                                describe(plan.second));
                        any_running = true;
                        break;
                    case Disturbance::none:
                        break;
                }
            }
        }
        if (cont_at >= 0 && now >= cont_at) {
            Run& r = runs[0];
            r.process->signal(SIGCONT);
            r.stopped_ms += now - *r.stop_since;
            r.stop_since.reset();
            cont_at = -1;
            lowered.reset();
            log.add("run 1 sent SIGCONT");
        }
        if (!any_running && cont_at < 0) break;
        std::this_thread::sleep_for(1ms);
    }
    lowered.reset();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        finish_run(runs[i]);
        running_groups[i] = 0;
        std::string how = runs[i].result.signal != 0
                              ? std::string("by ") + strsignal(runs[i].result.signal)
                              : "with status " + std::to_string(runs[i].result.status);
        std::string err = runs[i].err;
        std::replace(err.begin(), err.end(), '\n', ' ');
        std::replace(err.begin(), err.end(), '\r', ' ');
        log.add("run " + std::to_string(i + 1) + " ended " + how + " after " +
                std::to_string(runs[i].end - runs[i].start - runs[i].stopped_ms) +
                " ms of running: " + EndingNames[static_cast<int>(runs[i].ending)] +
                (err.find_first_not_of(' ') != std::string::npos ? ", stderr:" + err : ""));
    }
    if (plan.disturbance == Disturbance::none && runs[0].ending != Ending::killed) {
        soak.run_ms_estimate =
            (soak.run_ms_estimate * 3 + (runs[0].end - runs[0].start - runs[0].stopped_ms)) / 4;
    }
}

// The list a run writes from a list it read, or nothing when it writes none.
std::optional<std::string> made_by(const Run& r, const std::string& state) {
    return r.asked.restore ? restored(state, *r.asked.restore) : purged(state, r.asked.days);
}

// What a run leaves when killed: its own files, by its process number (kavro-nightly makes its
// scratch file beside the list, kavro in its current folder, here the board's too).
bool killed_runs_file(const std::vector<Run>& runs, const std::string& name) {
    for (const Run& r : runs) {
        if (r.ending != Ending::killed && r.ending != Ending::overtime) continue;
        if (name == "KV" + r.pid6() + ".NEW" || name == "KV" + r.pid6() + ".RCV") return true;
        if (name == "ZZ" + r.pid6()) return true;
    }
    return false;
}

struct Recovery {
    bool present = false;
    ino_t ino = 0;
    std::string content;
};

Recovery recovery_copy(const Setup& s) {
    Recovery r;
    struct stat st {};
    if (::lstat((s.board / RecoveryName).c_str(), &st) != 0) return r;
    r.present = true;
    r.ino = st.st_ino;
    r.content = testing::read_file(s.board / RecoveryName);
    return r;
}

// After F6431, as the manual tells the operator: the copy's content, then what the board
// appended past the old size of the copy's record; written in place so the links stay.
std::string restore_from_recovery_copy(const Setup& s) {
    const fs::path copy = s.board / RecoveryName;
    char record[256] = {};
    const ssize_t n = ::getxattr(copy.c_str(), RecoveryAttribute, record, sizeof record - 1);
    std::string list = testing::read_file(s.list);
    std::string restored = testing::read_file(copy);
    std::string why;
    if (n > 0) {
        std::istringstream words(std::string(record, static_cast<std::size_t>(n)));
        std::string tag, version, device, number;
        std::size_t old_size = 0;
        words >> tag >> version >> device >> number >> old_size;
        if (list.size() > old_size) restored += list.substr(old_size);
    } else {
        why = " (the copy has no record: nothing appended is kept)";
    }
    const int fd = ::open(s.list.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) {
        if (::write(fd, restored.data(), restored.size()) < 0) why += " (write failed)";
        ::fsync(fd);
        ::close(fd);
    }
    fs::remove(copy);
    return "restored the list from " + std::string(RecoveryName) + why;
}

// The shortest list a run in the step may have cut the board's to in place (its new list;
// F6430 may come after the cut), or none: a list no run cut never ends short of the board's.
std::size_t shortest_cut(const std::vector<Run>& runs, const std::vector<std::string>& old_states,
                         const Recovery& recovery, bool new_recovery) {
    std::size_t shortest = std::string::npos;
    if (new_recovery) shortest = recovery.content.size();
    for (const Run& r : runs) {
        const bool stopped_with_f6430 =
            !r.asked.preview && r.err.find("F6430") != std::string::npos;
        // A restore only lengthens the list.
        if ((!r.may_have_rewritten() && !stopped_with_f6430) || r.asked.restore) continue;
        for (const std::string& state : old_states) {
            if (const auto made = purged(state, r.asked.days)) {
                shortest = std::min(shortest, made->size());
            }
        }
    }
    return shortest;
}

// A zero record in a gap the file system filled: a board that read the list before a run cut it
// wrote a user's record where the old list had it, past the new end. The gap starts no earlier
// than a cut and ends where a board write landed.
bool gap_before_board_write(const std::string& list, std::size_t at, std::size_t cut,
                            const std::vector<const Op*>& writes) {
    static const std::string zeros(RecordBytes, '\0');
    if (cut == std::string::npos || list.compare(at, RecordBytes, zeros) != 0) return false;
    std::size_t start = at, end = at;
    while (start >= RecordBytes && list.compare(start - RecordBytes, RecordBytes, zeros) == 0)
        start -= RecordBytes;
    while (end + RecordBytes <= list.size() && list.compare(end, RecordBytes, zeros) == 0)
        end += RecordBytes;
    if (start < cut || end + RecordBytes > list.size()) return false;
    return std::any_of(writes.begin(), writes.end(), [&](const Op* w) {
        return !w->append && static_cast<std::size_t>(w->offset) == end;
    });
}

// A kill in the middle of a rewrite in place stops it between two writes, or within one at a
// page: the list is the new one up to there and the old one after it, and the record there is
// the start of a new record (one the board had) and the rest of what an old state held.
bool torn_by_kill(const std::string& list, std::size_t at, const std::string& new_list,
                  const std::vector<std::string>& old_states,
                  const std::unordered_set<std::string>& known) {
    if (at + RecordBytes > new_list.size()) return false;
    const std::string fresh = new_list.substr(at, RecordBytes);
    if (!known.count(fresh)) return false;
    std::size_t split = 0;
    while (split < RecordBytes && list[at + split] == fresh[split])
        ++split;
    if (split == 0 || split == RecordBytes) return false;
    return std::any_of(old_states.begin(), old_states.end(), [&](const std::string& state) {
        return state.size() >= at + RecordBytes &&
               state.compare(at + split, RecordBytes - split, list, at + split,
                             RecordBytes - split) == 0;
    });
}

// Judges the step's end; returns what is wrong (empty: nothing).
std::vector<std::string> judge(Soak& soak, const StepPlan& plan, const std::vector<Run>& runs,
                               const std::string& before, const Recovery& recovery_before,
                               const std::vector<Op>& ops, long disturbed_at, StepLog& log,
                               bool& unguarded) {
    const Setup& s = soak.setup;
    const bool group = s.account == Account::group;
    std::vector<std::string> wrong;
    const std::string after = list_bytes(s);
    const Recovery recovery = recovery_copy(s);
    const bool new_recovery =
        recovery.present && (!recovery_before.present || recovery.ino != recovery_before.ino);
    bool killed = false;
    for (const Run& r : runs)
        killed = killed || r.ending == Ending::killed || r.ending == Ending::overtime;
    const bool stalled = plan.disturbance == Disturbance::stall;
    // F6430 is the board getting in, also where a termination request the run held meanwhile
    // then ends it by its signal.
    bool changed = false;
    for (const Run& r : runs) {
        changed = changed || r.ending == Ending::changed ||
                  (r.ending == Ending::interrupted && r.err.find("F6430") != std::string::npos);
    }
    // Without a lease nothing keeps the board out of a rewrite in place: the run sees the
    // board's append by the list's length, stops with F6430 and keeps its copy.
    const bool board_got_in = group && changed && new_recovery;
    if (board_got_in) {
        ++soak.counters.unguarded_recoveries;
        unguarded = true;
    }
    // A kill or a stall past the lease break time may leave the list torn beside its copy.
    const bool torn_allowed = new_recovery && (killed || stalled || board_got_in);

    std::vector<const Op*> writes;
    for (const Op& op : ops) {
        if (op.wrote) writes.push_back(&op);
    }
    // The old list with the board's writes: every prefix of them.
    std::vector<std::string> old_states{before};
    for (const Op* w : writes) {
        old_states.push_back(old_states.back());
        apply(old_states.back(), *w);
    }
    std::unordered_set<std::size_t> allowed;
    for (const std::string& st : old_states)
        allowed.insert(hash_of(st));

    // Which runs may have rewritten, in the order they started; a rewrite reads the list with
    // the first k writes and the later ones land on its new list.
    std::vector<const Run*> may, must;
    for (const Run& r : runs) {
        if (r.may_have_rewritten()) may.push_back(&r);
        if (r.must_have_rewritten()) must.push_back(&r);
    }
    bool matched = false;
    std::string how = "the old list with every board write";
    std::vector<std::string> new_lists;  // each candidate's new list, for the recovery copy
    if (must.empty() && after == old_states.back()) matched = true;
    const std::size_t n = writes.size();
    auto land = [&](std::string list, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            apply(list, *writes[i]);
        return list;
    };
    // Every way of reaching the list counts, not only the first found: a purge deletes users
    // whom different writes touched, so several can end alike, and the reads may have seen any.
    const bool old_matched = matched;
    for (std::size_t a = 0; a < may.size() && !old_matched; ++a) {
        if (must.size() > 1 || (must.size() == 1 && must[0] != may[a])) continue;
        for (std::size_t k = 0; k <= n; ++k) {
            const auto made = made_by(*may[a], old_states[k]);
            if (!made) continue;
            new_lists.push_back(*made);
            std::string t = *made;
            std::vector<std::size_t> path{hash_of(t)};
            for (std::size_t i = k; i < n; ++i) {
                apply(t, *writes[i]);
                path.push_back(hash_of(t));
            }
            if (t == after) {
                if (!matched) {
                    how = "run " + std::to_string(may[a] - runs.data() + 1) +
                          "'s new list from the old with " + std::to_string(k) + " of " +
                          std::to_string(n) + " writes";
                }
                matched = true;
                allowed.insert(path.begin(), path.end());
            }
        }
    }
    // Both rewrote, one after the other: the one started second may have taken the list first.
    for (int order = 0; order < 2 && !old_matched && may.size() == 2; ++order) {
        const Run* one = may[order];
        const Run* other = may[1 - order];
        for (std::size_t k1 = 0; k1 <= n; ++k1) {
            const auto first = made_by(*one, old_states[k1]);
            if (!first) continue;
            for (std::size_t k2 = k1; k2 <= n; ++k2) {
                const auto second = made_by(*other, land(*first, k1, k2));
                if (second && land(*second, k2, n) == after) {
                    if (!matched) how = "both runs rewrote";
                    matched = true;
                    std::string t = *first;
                    allowed.insert(hash_of(t));
                    for (std::size_t i = k1; i < k2; ++i) {
                        apply(t, *writes[i]);
                        allowed.insert(hash_of(t));
                    }
                    t = *second;
                    allowed.insert(hash_of(t));
                    for (std::size_t i = k2; i < n; ++i) {
                        apply(t, *writes[i]);
                        allowed.insert(hash_of(t));
                    }
                }
            }
        }
    }
    log.add(
        std::to_string(n) + " board writes, " +
        std::to_string(std::count_if(ops.begin(), ops.end(), [](const Op& o) { return o.read; })) +
        " reads; the list " + (matched ? "is " + how : "matches no state the step allows") + " (" +
        std::to_string(after.size() / RecordBytes) + " records, " + std::to_string(after.size()) +
        " bytes)");

    // The list itself.
    if (!whole_records(after) || after.compare(0, RecordBytes, s.record_one) != 0) {
        if (!torn_allowed) wrong.push_back("the list is not whole records with record 1 first");
    }
    if (!matched) {
        log.add("the list " + differing_records(after, old_states.back()));
        for (std::size_t i = 0; i < new_lists.size() && i < 3; ++i)
            log.add("against candidate new list " + std::to_string(i + 1) + " (" +
                    std::to_string(new_lists[i].size() / RecordBytes) +
                    " records): " + differing_records(after, new_lists[i]));
        if (group) {
            ++soak.counters.misplaced_steps;
            unguarded = true;
        } else if (!torn_allowed) {
            wrong.push_back(
                "the list is neither the old list with the board's writes nor a "
                "run's new list with the later ones");
        }
    }
    if (group) {  // unguarded, but every record must still be one the board had or wrote
        // As a run reads them: from every state, in whole records from the start (a list an
        // earlier unguarded step left with a piece of a record shifts what follows it).
        std::unordered_set<std::string> known;
        for (const std::string& state : old_states) {
            for (std::size_t at = 0; at + RecordBytes <= state.size(); at += RecordBytes)
                known.insert(state.substr(at, RecordBytes));
        }
        for (const Op* w : writes)
            known.insert(w->record);
        const std::size_t cut = shortest_cut(runs, old_states, recovery, new_recovery);
        bool torn_once = false;
        long gap_records = 0;
        for (std::size_t at = 0; at + RecordBytes <= after.size(); at += RecordBytes) {
            if (known.count(after.substr(at, RecordBytes))) continue;
            if (gap_before_board_write(after, at, cut, writes)) {
                ++gap_records;
                continue;
            }
            if (killed && new_recovery && !torn_once &&
                torn_by_kill(after, at, recovery.content, old_states, known)) {
                torn_once = true;
                continue;
            }
            wrong.push_back("record " + std::to_string(at / RecordBytes + 1) +
                            " of the list was never the board's");
            break;
        }
        if (gap_records > 0) {
            ++soak.counters.board_gaps;
            unguarded = true;
            log.add(std::to_string(gap_records) +
                    " zero records before a board write that landed past a cut");
        }
        if (torn_once) {
            ++soak.counters.torn_by_kills;
            log.add("one record torn where the kill stopped the rewrite in place");
        }
    }
    struct stat st {
    }, link_st{};
    if (::stat(s.list.c_str(), &st) != 0) {
        wrong.push_back("the list is gone");
    } else {
        if (st.st_uid != s.owner || st.st_gid != s.group || (st.st_mode & 07777) != s.list_mode) {
            char text[96];
            std::snprintf(text, sizeof text, "the list is %u:%u mode %04o, not %u:%u %04o",
                          st.st_uid, st.st_gid, st.st_mode & 07777, s.owner, s.group, s.list_mode);
            wrong.push_back(text);
        }
        const nlink_t links = plan.link ? 2 : 1;
        if (st.st_nlink != links) {
            wrong.push_back("the list has " + std::to_string(st.st_nlink) + " links, not " +
                            std::to_string(links));
        }
        if (plan.link &&
            (::stat((s.board / LinkName).c_str(), &link_st) != 0 || link_st.st_ino != st.st_ino)) {
            wrong.push_back("the second link no longer leads to the list");
        }
    }

    // Every board read saw a state the step allows.
    long torn = 0;
    for (const Op& op : ops) {
        if (!op.read || allowed.count(op.hash)) continue;
        // A read still under way at a kill or a stall may have waited on the lease and got in
        // after it, when the list may be torn.
        if (disturbed_at >= 0 && op.end >= disturbed_at && (killed || stalled)) continue;
        if (++torn > 20) continue;
        log.add("the board's " + std::string(OpenerNames[static_cast<int>(op.kind)]) + " read " +
                std::to_string(op.size) + " bytes that no allowed state holds (" +
                std::to_string(op.start) + ".." + std::to_string(op.end) + " ms); " +
                differing_records(op.bytes, old_states.back()));
    }
    if (torn > 0) {
        if (group) {
            soak.counters.torn_reads += torn;
            unguarded = true;
        } else {
            wrong.push_back(std::to_string(torn) + " board reads saw a list the step never had");
        }
    }

    // Every write is in the list, or its user went in a purge it was old enough for.
    std::map<std::string, const Op*> latest;
    for (const Op* w : writes)
        latest[name_of(w->record)] = w;
    std::unordered_set<std::string> records_after;
    for (std::size_t at = 0; at + RecordBytes <= after.size(); at += RecordBytes)
        records_after.insert(after.substr(at, RecordBytes));
    const std::vector<std::string> names_after = names_in(after);
    const std::set<std::string> name_set(names_after.begin(), names_after.end());
    long lost = 0;
    for (const auto& [name, w] : latest) {
        if (records_after.count(w->record)) continue;
        bool purged_fairly = false;
        for (const Run* r : may)
            purged_fairly = purged_fairly || (!r->asked.restore && !name_set.count(name) &&
                                              age_of(w->record) >= r->asked.days);
        if (purged_fairly) continue;
        ++lost;
        log.add(std::string("the board's ") + (w->append ? "new user " : "login of ") + name +
                " (" + std::to_string(w->start) + " ms) is not in the list");
    }
    if (lost > 0) {
        if (group) {
            soak.counters.lost_writes += lost;
            unguarded = true;
        } else if (!torn_allowed) {
            wrong.push_back(std::to_string(lost) + " board writes are not in the list");
        }
    }

    // Nothing in the board's folder or the nightly's current folder but what may be there.
    for (const std::string& name : testing::list_dir(s.board)) {
        if (name == ListName || (plan.link && name == LinkName)) continue;
        if (name == RecoveryName) continue;  // judged below
        if (killed_runs_file(runs, name)) continue;
        wrong.push_back("the board folder holds " + name);
    }
    for (const std::string& name : testing::list_dir(s.nightly_cwd)) {
        if (!killed_runs_file(runs, name)) {
            wrong.push_back("the nightly's current folder holds " + name);
        }
    }

    // A recovery copy: only after a kill or a stall, holding a whole new list; one left
    // before is gone after a run that judged it, unless that run refused with F6431.
    bool refused_recovery = false, finished_normally = false;
    for (const Run& r : runs) {
        refused_recovery = refused_recovery || r.ending == Ending::recovery_refused;
        finished_normally = finished_normally || r.ending == Ending::sorted ||
                            r.ending == Ending::nothing || r.ending == Ending::too_many ||
                            r.ending == Ending::over_limit;
        if (r.ending == Ending::recovery_refused && !recovery_before.present && !new_recovery) {
            wrong.push_back("a run refused with F6431 though no recovery copy was there");
        }
        const bool board_wrote_first = std::any_of(writes.begin(), writes.end(),
                                                   [&](const Op* w) { return w->start < r.end; });
        if (r.ending == Ending::recovery_refused && recovery_before.present &&
            before == recovery_before.content && !board_wrote_first) {
            wrong.push_back("a run refused a recovery copy that holds the list as it is");
        }
        if (r.ending == Ending::unexpected) wrong.push_back("a run ended unexpectedly");
        if (r.ending == Ending::overtime) wrong.push_back("a run ran past 30 s");
        if (r.ending == Ending::refused && !(group || r.asked.preview)) {
            wrong.push_back("kavro-nightly refused the owner's board");
        }
    }
    if (new_recovery) {
        if (!killed && !stalled && !board_got_in) {
            wrong.push_back(std::string(RecoveryName) + " left with no kill and no stall");
        }
        if (std::find(new_lists.begin(), new_lists.end(), recovery.content) == new_lists.end()) {
            bool found = false;
            for (std::size_t k = 0; k <= n && !found; ++k) {
                for (const Run& r : runs) {
                    if (r.asked.preview || r.asked.not_found) continue;
                    const auto made = made_by(r, old_states[k]);
                    found = found || (made && *made == recovery.content);
                }
            }
            if (!found) wrong.push_back(std::string(RecoveryName) + " holds no run's new list");
        }
    } else if (recovery.present && recovery_before.present && finished_normally &&
               !refused_recovery) {
        wrong.push_back(std::string(RecoveryName) +
                        " from before is still there after a run that ended normally");
    }
    return wrong;
}

// A list an unguarded run or a restore left with a user twice (or a piece of a record) is
// repaired as an operator would, keeping each user's first record: with every name once, any
// correct sort gives one order, and the next step's judgement stays exact.
std::string repair_list(const Setup& s) {
    const std::string list = list_bytes(s);
    std::string repaired;
    std::set<std::string> names;
    for (std::size_t at = 0; at + RecordBytes <= list.size(); at += RecordBytes) {
        const std::string record = list.substr(at, RecordBytes);
        if (at == 0 || names.insert(name_of(record)).second) repaired += record;
    }
    if (repaired == list) return {};
    const int fd = ::open(s.list.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 || ::write(fd, repaired.data(), repaired.size()) < 0) {
        if (fd >= 0) ::close(fd);
        return "the list could not be repaired";
    }
    ::close(fd);
    return "repaired the list: " + std::to_string((list.size() - repaired.size()) / RecordBytes) +
           " records of users already in it dropped";
}

// One step: set up the board as planned, let it work, run, judge with the board paused.
bool run_step(Soak& soak, Board& board, int number) {
    Setup& s = soak.setup;
    StepLog log;
    // The board is paused here. Make the folder as the step wants it.
    StepPlan plan = plan_step(soak);
    size_board(soak, plan);
    const fs::path link = s.board / LinkName;
    std::error_code ec;
    fs::remove(link, ec);
    if (plan.link) fs::create_hard_link(s.list, link);
    const std::string before = list_bytes(s);
    const Recovery recovery_before = recovery_copy(s);
    const std::string stale = recovery_before.present ? std::string(RecoveryName) + "@" +
                                                            std::to_string(recovery_before.ino)
                                                      : "";
    log.add("step " + std::to_string(number) + " as the " +
            AccountNames[static_cast<int>(s.account)] + ": " +
            std::to_string(before.size() / RecordBytes) + " users" +
            (plan.link ? ", a second link" : ", one link") +
            (recovery_before.present ? ", a recovery copy beside the list" : "") +
            "; disturbance " + DisturbanceNames[static_cast<int>(plan.disturbance)] +
            (plan.at_ms >= 0 ? " at " + std::to_string(plan.at_ms) + " ms" : " at the rewrite"));

    board.resume(names_in(before));
    std::this_thread::sleep_for(std::chrono::milliseconds(soak.rng() % 20));
    std::vector<Run> runs;
    long disturbed_at = -1;
    drive_runs(soak, plan, runs, log, stale, disturbed_at);
    std::this_thread::sleep_for(std::chrono::milliseconds(soak.rng() % 20));
    board.pause();
    const std::vector<Op> ops = board.take_ops();

    // The meetings: a board open that saw one of this step's run files around it.
    bool met[2][3] = {};
    int meeting_lines = 0;  // the log shows the first ones
    for (const Op& op : ops) {
        bool paths[2] = {};
        for (const std::string& f : op.seen) {
            for (const Run& r : runs) {
                if (f == "KV" + r.pid6() + ".NEW") paths[0] = true;
                if (f == "KV" + r.pid6() + ".RCV") paths[1] = true;
            }
            if (f.rfind(RecoveryName, 0) == 0 && f != stale) paths[1] = true;
        }
        for (int p = 0; p < 2; ++p) {
            if (!paths[p]) continue;
            ++soak.counters.meetings[p][static_cast<int>(op.kind)][static_cast<int>(s.account)];
            met[p][static_cast<int>(op.kind)] = true;
            if (++meeting_lines > 20) continue;
            log.add(std::string("the board's ") + OpenerNames[static_cast<int>(op.kind)] +
                    " opened during a " + (p == 0 ? "replace" : "rewrite in place") + " (" +
                    std::to_string(op.start) + ".." + std::to_string(op.end) + " ms" +
                    (op.error != 0 ? std::string(", ") + std::strerror(op.error) : "") + ")");
        }
    }

    bool unguarded = false;
    std::vector<std::string> wrong =
        judge(soak, plan, runs, before, recovery_before, ops, disturbed_at, log, unguarded);
    const int a = static_cast<int>(s.account);
    Counters& c = soak.counters;
    ++c.steps[a];
    for (const Run& r : runs) {
        ++c.endings[a][(r.asked.restore ? "restore " : "") +
                       std::string(EndingNames[static_cast<int>(r.ending)])];
    }
    for (int p = 0; p < 2; ++p) {
        for (int k = 0; k < 3; ++k) {
            if (!met[p][k]) continue;
            ++c.steps_met[p][k][a];
            if (!wrong.empty()) ++c.steps_met_failed[p][k][a];
        }
    }
    if (plan.link) {
        ++c.steps_in_place[a];
        if (!wrong.empty()) ++c.steps_in_place_failed[a];
    }

    for (const std::string& w : wrong)
        log.add("WRONG: " + w);
    if (!wrong.empty()) {
        ++c.failed[a];
        const std::string text = "step " + std::to_string(number) + " FAILED:\n" + log.text();
        soak.failures_log << text << std::flush;
        if (soak.kept_boards < 5) {  // the first few failing boards, as the step left them
            ++soak.kept_boards;
            const fs::path keep = s.work.parent_path() / ("failed-" + AccountNames[a].substr(0, 5) +
                                                          "-step-" + std::to_string(number));
            fs::copy(s.board, keep, fs::copy_options::recursive);
            soak.failures_log << "  (the board as it was left: " << keep.string() << ")\n";
        }
        if (soak.show_left > 0) {
            --soak.show_left;
            std::cout << text << std::flush;
        } else {
            std::cout << "step " << number << " FAILED: " << wrong.front() << "\n" << std::flush;
        }
    }

    // Clear up as the operator would: a refused copy restored, a killed run's files removed.
    bool refused_recovery = false;
    for (const Run& r : runs)
        refused_recovery = refused_recovery || r.ending == Ending::recovery_refused;
    if (refused_recovery && recovery_copy(s).present) {
        const std::string note = restore_from_recovery_copy(s);
        const std::string restored = list_bytes(s);
        if (!whole_records(restored) || restored.compare(0, RecordBytes, s.record_one) != 0) {
            std::cout << "step " << number << ": " << note
                      << ", but the restored list is not whole records with record 1 first\n";
            ++c.failed[a];
        }
    }
    if (!recovery_copy(s).present) {
        if (const std::string note = repair_list(s); !note.empty()) {
            soak.failures_log << "step " << number << ": " << note << "\n";
        }
    }
    for (const fs::path& folder : {s.board, s.nightly_cwd}) {
        for (const std::string& name : testing::list_dir(folder)) {
            if (name.rfind("KV", 0) == 0 || name.rfind("ZZ", 0) == 0) fs::remove(folder / name);
        }
    }
    return wrong.empty();
}

// ---- setting up an account's board

std::string prepare(Setup& s, const fs::path& root, Account account) {
    s.account = account;
    s.work = root / (account == Account::owner ? "owner" : "group");
    s.board = s.work / "board";
    s.list = s.board / ListName;
    s.nightly_cwd = s.work / "cwd";
    s.nightly_home = s.work / "home";
    fs::create_directories(s.board);
    fs::create_directories(s.nightly_cwd);
    fs::create_directories(s.nightly_home);
    s.record_one = testing::make_record("SYSOP", testing::pack_days_before(1991, 3, 15, 400), 's');
    testing::write_file(s.list, s.record_one);
    if (account == Account::owner) {
        s.owner = ::getuid();
        s.group = ::getgid();
        s.list_mode = 0644;
        ::chmod(s.board.c_str(), 0755);
    } else {
        // A board group-writable for its group, the operator a member of it with another uid.
        s.owner = 0;
        s.group = BoardGroup;
        s.list_mode = 0660;
        if (::chown(s.board.c_str(), 0, BoardGroup) != 0 || ::chmod(s.board.c_str(), 0770) != 0 ||
            ::chown(s.list.c_str(), 0, BoardGroup) != 0 ||
            ::chown(s.nightly_cwd.c_str(), OperatorUid, OperatorUid) != 0 ||
            ::chown(s.nightly_home.c_str(), OperatorUid, OperatorUid) != 0 ||
            ::chmod(s.nightly_home.c_str(), 0700) != 0) {
            return std::string("cannot give the board to its group: ") + std::strerror(errno);
        }
    }
    ::chmod(s.list.c_str(), s.list_mode);
    return {};
}

struct Options {
    long seconds = 20;
    std::uint64_t seed = 0;
    std::vector<Account> accounts{Account::owner, Account::group};
    fs::path folder;
    long floor = 2;
    int show = 3;
};

void usage() {
    std::cerr
        << "usage: kavro_soak [--seconds N] [--seed S] [--accounts owner,group] "
           "[--folder DIR] [--floor N] [--show N]\n"
           "  --seconds N   soak each account kind for N seconds, and up to as long again while a\n"
           "                cell is under its floor (default "
           "KAVRO_SOAK_SECONDS or 20)\n"
           "  --seed S      the random seed (default: a fresh one, printed)\n"
           "  --accounts    owner (runs as the list's owner, with a lease), group (as a "
           "member of the board's group, another uid)\n"
           "  --folder DIR  a folder on a disk-backed file system (default "
           "KAVRO_SOAK_FOLDER or the temporary folder)\n"
           "  --floor N     meetings each cell needs (default 2)\n"
           "  --show N      failing steps whose log is printed in full (default 3)\n"
           "The programs: KAVRO_BINARY and KAVRO_NIGHTLY_BINARY, else the build's.\n";
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    o.seconds = std::stol(env_or("KAVRO_SOAK_SECONDS", "20"));
    o.seed = std::random_device{}();
    o.folder = env_or("KAVRO_SOAK_FOLDER", fs::temp_directory_path().string());
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return std::nullopt;
        if (i + 1 >= argc) return std::nullopt;
        const std::string v = argv[++i];
        if (a == "--seconds") {
            o.seconds = std::stol(v);
        } else if (a == "--seed") {
            o.seed = std::stoull(v);
        } else if (a == "--folder") {
            o.folder = v;
        } else if (a == "--floor") {
            o.floor = std::stol(v);
        } else if (a == "--show") {
            o.show = std::stoi(v);
        } else if (a == "--accounts") {
            o.accounts.clear();
            std::istringstream words(v);
            for (std::string w; std::getline(words, w, ',');) {
                if (w == "owner") {
                    o.accounts.push_back(Account::owner);
                } else if (w == "group") {
                    o.accounts.push_back(Account::group);
                } else {
                    return std::nullopt;
                }
            }
        } else {
            return std::nullopt;
        }
    }
    return o;
}

bool under_ci() {
    const std::string ci = env_or("CI", "");
    return !ci.empty() && ci != "false" && ci != "0";
}

int soak_main(int argc, char** argv) {
    std::optional<Options> options;
    try {
        options = parse(argc, argv);
    } catch (const std::exception&) {
    }
    if (!options) {
        usage();
        return 2;
    }
    const Options& o = *options;
    std::cout << "kavro_soak: seed " << o.seed << ", " << o.seconds << " s per account kind\n";
    if (testing::faketime_library().empty()) {
        std::cout << "SKIPPED: libfaketime is missing (apt-get install libfaketime)\n";
        return under_ci() ? 1 : 77;
    }
    struct statfs fsinfo {};
    if (::statfs(o.folder.c_str(), &fsinfo) != 0) {
        std::cerr << "kavro_soak: no folder " << o.folder << "\n";
        return 2;
    }
    if (fsinfo.f_type == TMPFS_MAGIC || fsinfo.f_type == RAMFS_MAGIC) {
        std::cerr << "kavro_soak: " << o.folder
                  << " is in memory (tmpfs), where a sync does nothing: give --folder on a disk\n";
        return 2;
    }
    std::string pattern = (o.folder / "kavro-soak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "kavro_soak: cannot make a folder in " << o.folder << "\n";
        return 2;
    }
    const fs::path root = fs::absolute(pattern);  // kavro-nightly starts in another folder
    ::chmod(root.c_str(), 0755);                  // the group member passes through it
    std::cout << "folder " << root << "\n";
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::signal(sig, on_interrupt);

    const bool root_user = ::geteuid() == 0;
    const bool lease_writable =
        lease_break_seconds() > 1 && ::access(LeaseBreakTimeFile, W_OK) == 0;
    if (!lease_writable) {
        std::cout << "no stalls past the lease break time: " << LeaseBreakTimeFile
                  << " cannot be lowered here (root only)\n";
    }

    Counters counters;
    std::ofstream failures_log(root / "failures.log");
    std::mt19937_64 rng(o.seed);
    int show_left = o.show;
    std::vector<Account> ran;
    for (Account account : o.accounts) {
        if (account == Account::group && !root_user) {
            std::cout << "SKIPPED the group member: not root, so no other uid to run as\n";
            continue;
        }
        Soak soak{.setup = {},
                  .rng = std::mt19937_64(rng()),
                  .may_stall = lease_writable,
                  .counters = counters,
                  .show_left = show_left,
                  .failures_log = failures_log};
        soak.setup.kavro = testing::kavro_binary();
        soak.setup.nightly = env_or("KAVRO_NIGHTLY_BINARY", KAVRO_BUILT_NIGHTLY);
        // Another uid must reach the programs, and the build may sit in a folder only its owner
        // may enter: copies of them go where anyone may run them.
        std::optional<testing::SharedBinary> shared;
        if (account == Account::group) {
            shared.emplace(soak.setup.kavro);
            soak.setup.kavro = shared->path();
            soak.setup.nightly = shared->share(soak.setup.nightly);
        }
        if (std::string why = prepare(soak.setup, root, account); !why.empty()) {
            std::cout << "SKIPPED the " << AccountNames[static_cast<int>(account)] << ": " << why
                      << "\n";
            continue;
        }
        ran.push_back(account);
        grow_list(soak, 900, 800);
        std::cout << "== as the " << AccountNames[static_cast<int>(account)] << "\n" << std::flush;
        {
            Board board(soak.setup.board, soak.rng(), soak.serial);
            // The time given, and up to as long again while a meeting this account must have
            // is still under its floor: a slow machine takes fewer steps in the same time.
            const long start = now_ms();
            const long until = start + o.seconds * 1000;
            const long cap = start + 2 * o.seconds * 1000;
            const int i = static_cast<int>(account);
            auto floors_met = [&] {
                for (int p = 0; p < 2; ++p) {
                    for (int k = 0; k < 3; ++k) {
                        const bool applies = !(p == 0 && account == Account::group);
                        if (applies && counters.meetings[p][k][i] < o.floor) return false;
                    }
                }
                return true;
            };
            for (int step = 1; now_ms() < until || (now_ms() < cap && !floors_met()); ++step)
                run_step(soak, board, step);
            board.pause();
        }
        show_left = soak.show_left;
    }

    // The table, and the verdict.
    bool failed = false;
    std::cout << "\nsteps (failed / total):";
    for (Account a : ran) {
        const int i = static_cast<int>(a);
        std::cout << "  " << AccountNames[i] << " " << counters.failed[i] << " / "
                  << counters.steps[i] << " (with a second link "
                  << counters.steps_in_place_failed[i] << " / " << counters.steps_in_place[i]
                  << ")";
        failed = failed || counters.failed[i] > 0;
    }
    std::cout << "\nendings:";
    for (Account a : ran) {
        std::cout << "\n  " << AccountNames[static_cast<int>(a)] << ":";
        for (const auto& [name, count] : counters.endings[static_cast<int>(a)])
            std::cout << " " << name << " " << count;
    }
    std::cout << "\n\nmeetings: board opens during a run's rewrite window "
                 "(meetings, steps with one: failed / all), floor "
              << o.floor << "\n";
    std::vector<std::string> under;
    for (int p = 0; p < 2; ++p) {
        for (int k = 0; k < 3; ++k) {
            std::printf("  %-9s %-18s", p == 0 ? "replace" : "in place", OpenerNames[k]);
            for (Account a : ran) {
                const int i = static_cast<int>(a);
                // Another uid cannot give a new list the owner's: its rewrites are all in place.
                const bool applies = !(p == 0 && a == Account::group);
                std::printf(" | %-12s %5ld  %3ld / %-3ld", AccountNames[i].c_str(),
                            counters.meetings[p][k][i], counters.steps_met_failed[p][k][i],
                            counters.steps_met[p][k][i]);
                if (!applies) {
                    std::printf(" (n/a)");
                } else if (counters.meetings[p][k][i] < o.floor) {
                    std::printf(" UNDER FLOOR");
                    under.push_back(std::string(p == 0 ? "replace" : "in place") + " x " +
                                    OpenerNames[k] + " x " + AccountNames[i]);
                }
            }
            std::printf("\n");
        }
    }
    std::cout << "(n/a: a run as another uid cannot give a new list the owner's uid, so it "
                 "rewrites in place)\n";
    if (std::find(ran.begin(), ran.end(), Account::group) != ran.end()) {
        std::cout << "the group member has no lease; unguarded, counted, not failed: "
                  << counters.lost_writes << " board writes lost, " << counters.torn_reads
                  << " torn reads, " << counters.misplaced_steps
                  << " steps whose list matched no allowed state, " << counters.unguarded_recoveries
                  << " recovery copies kept after the board got into a rewrite in place, "
                  << counters.board_gaps
                  << " lists with zero records a board write past a run's cut left, "
                  << counters.torn_by_kills
                  << " lists torn where a kill stopped a rewrite in place (its copy kept)\n";
    }
    std::cout << "seed " << o.seed << "\n";
    if (ran.empty()) {
        std::cout << "SKIPPED: no account kind could run\n";
        return under_ci() ? 1 : 77;
    }
    failures_log.close();
    if (failed || !under.empty()) {
        for (const std::string& u : under)
            std::cout << "under the floor: " << u << "\n";
        std::cout << "FAILED; every failing step's log: " << (root / "failures.log") << "\n";
        fs::remove_all(root / "owner");
        fs::remove_all(root / "group");
        return 1;
    }
    std::cout << "PASSED\n";
    fs::remove_all(root);
    return 0;
}

}  // namespace
}  // namespace kavro::soak

int main(int argc, char** argv) {
    return kavro::soak::soak_main(argc, argv);
}
