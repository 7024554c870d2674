// The POSIX host. A name matches only as spelled here: the run's DOS names are walked part by
// part above the seam (protocols/names.h).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kavro::platform {
namespace {

OsError from_errno(int code) {
    switch (code) {
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ETXTBSY:
            return OsError::access_denied;
        case ENOENT:
        case ENOTDIR:
            return OsError::not_found;
        case EEXIST:
            return OsError::exists;
        case EMFILE:
        case ENFILE:
            return OsError::too_many_open;
        case EINVAL:
        case ENAMETOOLONG:
        case ELOOP:
            return OsError::invalid;
        case ENOMEM:
            return OsError::no_memory;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return OsError::no_space;
        case EBADF:
            return OsError::bad_handle;
        case ENOSYS:
        case EOPNOTSUPP:
            return OsError::unsupported;
        default:
            return OsError::io;
    }
}

OsError result_of(int status) {
    return status == 0 ? OsError::none : from_errno(errno);
}

HostName name_of(std::string_view path) {
    HostName name;
    // A NUL byte would cut the host's name short and so name another file: such a name names
    // nothing.
    if (path.find('\0') == std::string_view::npos) name.assign(path);
    return name;
}

// The real file behind a host path: symbolic links are followed to their target. The path as
// it is where it leads nowhere.
std::string real_path(const char* path) {
    char* real = ::realpath(path, nullptr);
    if (real == nullptr) return path;
    std::string result(real);
    std::free(real);
    return result;
}

int fd_of(FileHandle file) {
    return static_cast<int>(file.host());
}
int fd_of(FolderHandle folder) {
    return static_cast<int>(folder.host());
}

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

InfoResult info_of_stat(const struct stat& st) {
    InfoResult r;
    r.info.kind = S_ISREG(st.st_mode)   ? FileKind::regular
                  : S_ISDIR(st.st_mode) ? FileKind::folder
                                        : FileKind::other;
    r.info.links = static_cast<std::uint32_t>(st.st_nlink);
    r.info.is_link = S_ISLNK(st.st_mode);
    r.info.owner = static_cast<std::uint64_t>(st.st_uid);
    r.info.group = static_cast<std::uint64_t>(st.st_gid);
    r.info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    r.info.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                       static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim),
                       nanoseconds(st.st_ctim)};
    return r;
}

// The same call as for a leaf in a folder: identities from the two are compared, and a
// preloaded library may wrap one call and not the other.
InfoResult info_of(int fd) {
    struct stat st {};
#ifdef AT_EMPTY_PATH
    if (::fstatat(fd, "", &st, AT_EMPTY_PATH) != 0) return {{}, from_errno(errno)};
#else
    if (::fstat(fd, &st) != 0) return {{}, from_errno(errno)};
#endif
    return info_of_stat(st);
}

// Set from the lease break signal; the lease itself is asked again as well. A lease that
// yields is let go in the handler itself, so that the program opening the file waits for
// nothing.
volatile std::sig_atomic_t lease_broken = 0;
volatile std::sig_atomic_t lease_yields = 0;
volatile std::sig_atomic_t leased_fd = -1;

void note_lease_break(int /*signal*/, siginfo_t* info, void* /*context*/) {
    lease_broken = 1;
#ifdef F_SETLEASE
    if (lease_yields != 0 && info != nullptr && info->si_fd == leased_fd) {
        int saved = errno;
        static_cast<void>(::fcntl(info->si_fd, F_SETLEASE, F_UNLCK));
        errno = saved;
    }
#else
    static_cast<void>(info);
#endif
}

#ifdef F_SETLEASE
// Not SIGIO's default, which ends the process.
constexpr int LeaseSignal = SIGIO;
#endif

// The first bytes of a small file of the host's, such as a setting under /proc; 0 where it
// cannot be read.
std::size_t read_small_file(const char* path, char* into, std::size_t room) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 0;
    ssize_t got = -1;
    do {
        got = ::read(fd, into, room);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// Whether one line of /proc/locks shows a lease of this process on that file as breaking:
// "N: LEASE  BREAKING  READ  PID MAJ:MIN:INODE 0 EOF". The file is known by its number alone,
// since some file systems show another device there than stat gives.
bool shows_lease_breaking(std::string_view line, std::string_view pid, std::string_view inode) {
    std::string_view words[6];
    std::size_t count = 0;
    while (count < std::size(words)) {
        std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        std::size_t end = line.find(' ');
        std::string_view word = line.substr(0, end);
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
        if (word == "->") continue;  // a waiter's line
        words[count++] = word;
    }
    if (count < 6 || words[1] != "LEASE" || words[2] != "BREAKING" || words[4] != pid) {
        return false;
    }
    std::size_t last = words[5].rfind(':');
    return last != std::string_view::npos && words[5].substr(last + 1) == inode;
}

// Whether the host still shows this process's lease on the file as breaking, read line by line
// through a fixed buffer.
bool lease_shown_breaking(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    char pid_text[24];
    char inode_text[24];
    int pid_n = std::snprintf(pid_text, sizeof pid_text, "%ld", static_cast<long>(::getpid()));
    int inode_n =
        std::snprintf(inode_text, sizeof inode_text, "%ju", static_cast<std::uintmax_t>(st.st_ino));
    const std::string_view pid(pid_text, static_cast<std::size_t>(pid_n));
    const std::string_view inode(inode_text, static_cast<std::size_t>(inode_n));
    int locks = ::open("/proc/locks", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (locks < 0) return false;
    char buffer[4096];
    std::size_t kept = 0;
    bool found = false;
    for (;;) {
        ssize_t got = ::read(locks, buffer + kept, sizeof buffer - kept);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::string_view text(buffer, kept + static_cast<std::size_t>(got));
        std::size_t newline = 0;
        while (!found && (newline = text.find('\n')) != std::string_view::npos) {
            found = shows_lease_breaking(text.substr(0, newline), pid, inode);
            text.remove_prefix(newline + 1);
        }
        if (found) break;
        // A line longer than the buffer is no lease line: dropped.
        kept = text.size() < sizeof buffer ? text.size() : 0;
        std::memmove(buffer, text.data(), kept);
    }
    ::close(locks);
    return found;
}

// A plain file, or a refusal as for a folder: checked before the open and on the descriptor,
// which is opened without waiting (a pipe with no writer would wait for ever) and only then
// made to block as a file does.
OpenResult open_plain(int folder, const char* name, int flags, int lookup) {
    struct stat before {};
    if (::fstatat(folder, name, &before, lookup) != 0) return {{}, from_errno(errno)};
    if (!S_ISREG(before.st_mode)) return {{}, OsError::access_denied};
    int fd = ::openat(folder, name, flags | O_NONBLOCK);
    if (fd < 0) {
        if (errno == EWOULDBLOCK) return {{}, OsError::busy};  // another's lease, breaking
        if (errno == ELOOP) return {{}, OsError::access_denied};
        return {{}, from_errno(errno)};
    }
    struct stat after {};
    int status = ::fstat(fd, &after);
    if (status != 0 || !S_ISREG(after.st_mode) || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino) {
        OsError e = status != 0 ? from_errno(errno) : OsError::access_denied;
        ::close(fd);
        return {{}, e};
    }
    int mode = ::fcntl(fd, F_GETFL);
    if (mode < 0 || ::fcntl(fd, F_SETFL, mode & ~O_NONBLOCK) != 0) {
        OsError e = from_errno(errno);
        ::close(fd);
        return {{}, e};
    }
    return {FileHandle::from_host(fd), OsError::none};
}

int open_flags(Access access) {
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (access) {
        case Access::read_write:
            return flags | O_RDWR;
        case Access::read_only:
            return flags | O_RDONLY;
        case Access::write_only:
            break;
    }
    return flags | O_WRONLY;
}

// --- Termination requests.

constexpr int TerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Held as well, so that a stop from the terminal never leaves the list torn for the length of
// the stop.
constexpr int TerminalStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
void (*termination_handler)(const TerminationRequest&) = nullptr;

sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : TerminationSignals)
        sigaddset(&set, s);
    return set;
}

sigset_t held_set() {
    sigset_t set = termination_set();
    for (int s : TerminalStopSignals)
        sigaddset(&set, s);
    return set;
}

TerminationRequest request_of(int signal);

[[noreturn]] void end_by_signal(int s) {
    if (s == 0) s = SIGTERM;
    std::signal(s, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, s);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(s);
    ::_exit(128 + s);
}

// A handler that returns lets the request go.
extern "C" void on_termination_signal(int s) {
    if (termination_handler == nullptr) end_by_signal(s);
    termination_handler(request_of(s));
}

// --- Extended attributes, as raw values.

#ifdef __linux__
// Linux caps a name at 255 bytes.
using AttributeName = std::array<char, 256>;

// The name as the calls take it, ended by a zero byte; false where it cannot be (too long, or
// a zero byte in it). No allocation: a termination handler may use it.
bool attribute_name(std::string_view name, AttributeName& into) {
    if (name.size() >= into.size() || name.find('\0') != std::string_view::npos) return false;
    std::memcpy(into.data(), name.data(), name.size());
    into[name.size()] = '\0';
    return true;
}

OsError attribute_error(int code) {
    if (code == ENODATA) return OsError::not_found;
    if (code == ERANGE) return OsError::no_space;
    return from_errno(code);
}

IoResult attribute_result(ssize_t n) {
    if (n < 0) return {0, attribute_error(errno)};
    return {static_cast<std::size_t>(n), OsError::none};
}

// Attribute `name` of `fd` in `into`.
IoResult attribute_of(int fd, std::string_view name, std::span<char> into) {
    AttributeName key;
    if (!attribute_name(name, key)) return {0, OsError::invalid};
    ssize_t n = ::fgetxattr(fd, key.data(), into.data(), into.size());
    if (n >= 0 || errno != EBADF) return attribute_result(n);
    // A descriptor opened only to pass through a folder takes no attribute calls; its name
    // under /proc does, and leads to the same folder.
    char by_name[40];
    std::snprintf(by_name, sizeof by_name, "/proc/self/fd/%d", fd);
    return attribute_result(::getxattr(by_name, key.data(), into.data(), into.size()));
}
#endif

#ifdef __linux__
// A mount point as /proc/self/mountinfo spells it: space, tab, newline and backslash as \ooo.
std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
            out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) |
                                     (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

void put_text(std::string_view text, char* into, std::size_t room, std::size_t& length) {
    length = text.copy(into, room);
}

// Whether a comma-separated list of mount options holds `option` as one of its words.
bool has_option_word(std::string_view options, std::string_view option) {
    while (!options.empty()) {
        std::size_t comma = options.find(',');
        if (options.substr(0, comma) == option) return true;
        options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
    }
    return false;
}

// The mount from /proc/self/mountinfo that `wanted` picks among its lines, given each line's
// device ("major:minor"), mount point and the line's place; false where none is picked.
// "36 35 98:0 /root /mnt rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
template <class Wanted>
bool find_mount(VolumeInfo& volume, Wanted wanted) {
    int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    std::string all;
    char chunk[8192];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        all.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    bool found = false;
    std::string_view rest(all);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        std::vector<std::string_view> words;
        while (!line.empty()) {
            std::size_t space = line.find(' ');
            words.push_back(line.substr(0, space));
            line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
        }
        std::size_t dash = 6;
        while (dash < words.size() && words[dash] != "-")
            ++dash;
        if (words.size() < 6 || dash + 2 >= words.size()) continue;
        if (!wanted(words[2], unescaped(words[4]))) continue;
        found = true;
        put_text(words[dash + 1], volume.type.data(), volume.type.size(), volume.type_length);
        // The mount's own options, then those of its file system not among them ("rw" is in
        // both).
        std::string options(words[5]);
        if (dash + 3 < words.size()) {
            std::string_view more = words[dash + 3];
            while (!more.empty()) {
                std::size_t comma = more.find(',');
                std::string_view option = more.substr(0, comma);
                more.remove_prefix(comma == std::string_view::npos ? more.size() : comma + 1);
                if (!has_option_word(options, option)) options.append(",").append(option);
            }
        }
        put_text(options, volume.options.data(), volume.options.size(), volume.options_length);
    }
    return found;
}
#endif

// The termination requests by name, for a handler that may not format anything.
TerminationRequest request_of(int signal) {
    switch (signal) {
        case SIGINT:
            return {"SIGINT", 128 + SIGINT, SIGINT};
        case SIGTERM:
            return {"SIGTERM", 128 + SIGTERM, SIGTERM};
        case SIGHUP:
            return {"SIGHUP", 128 + SIGHUP, SIGHUP};
        case SIGQUIT:
            return {"SIGQUIT", 128 + SIGQUIT, SIGQUIT};
        default:
            return {};
    }
}

CivilTime civil(const std::tm& t) {
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

#ifndef KAVRO_OWN_ACCOUNT_FILES
bool set_name(Account& account, std::string_view name) {
    if (name.empty() || name.size() > Account::MaxName) return false;
    account.name_length = name.copy(account.name.data(), account.name.size());
    return true;
}

AccountResult account_from_service(std::uint32_t id) {
    AccountResult r;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int e = 0;
    while ((e = ::getpwuid_r(static_cast<uid_t>(id), &entry, buffer.data(), buffer.size(),
                             &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (e != 0) return {{}, from_errno(e)};
    if (found == nullptr || !set_name(r.account, entry.pw_name)) return {{}, OsError::not_found};
    r.account.id = static_cast<std::uint32_t>(entry.pw_uid);
    r.account.group = static_cast<std::uint32_t>(entry.pw_gid);
    return r;
}
#endif

class PosixPlatform final : public Platform {
  public:
    PosixPlatform() {
        // A closed pipe must surface as a failed write, not end the run with files left open.
        std::signal(SIGPIPE, SIG_IGN);
        // A file-size limit is a full disk to the run, reported, not a death leaving files.
        std::signal(SIGXFSZ, SIG_IGN);
        // No core file may hold users' records.
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
#ifdef __linux__
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    }

    bool stream_closed(StdStream stream) override {
        return ::fcntl(descriptor(stream), F_GETFD) == -1 && errno == EBADF;
    }

    void stand_in_for_stream(StdStream stream) override {
        const int fd = descriptor(stream);
        closed_[fd] = true;
        int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
#ifdef O_PATH
        if (got < 0) got = ::open("/", O_PATH);  // no null device: any name will do
#endif
        if (got >= 0 && got != fd) {
            ::dup2(got, fd);
            ::close(got);
        }
    }

    bool is_terminal(StdStream stream) override {
        return ::isatty(descriptor(stream)) == 1;
    }

    IoResult read_console(std::span<char> into) override {
        if (closed_[STDIN_FILENO]) return {0, OsError::bad_handle};
        return read_some(STDIN_FILENO, into);
    }

    IoResult write_stream(StdStream stream, std::span<const char> bytes) override {
        if (closed_[descriptor(stream)]) return {0, OsError::bad_handle};
        return write_some(descriptor(stream), bytes);
    }

    NameLookup name_lookup() override {
        return NameLookup::exact;
    }

    HostName native_name(std::string_view name) override {
        return name_of(name);
    }

    HostName leaf_name(std::string_view leaf) override {
        if (leaf.find('/') != std::string_view::npos) return {};
        return name_of(leaf);
    }

    // Names are followed to their file, as the operator typed them.
    OpenResult open_file(const HostName& name, Access access) override {
        if (!name.usable()) return {{}, OsError::invalid};
        return open_plain(AT_FDCWD, name.data(), open_flags(access), 0);
    }

    OpenResult create_file(const HostName& name, Exposure exposure) override {
        if (!name.usable()) return {{}, OsError::invalid};
        return create_at(AT_FDCWD, name, exposure);
    }

    OsError delete_file(const HostName& name) override {
        if (!name.usable()) return OsError::not_found;
        return result_of(::unlink(name.data()));
    }

    IoResult read_file(FileHandle file, std::span<char> into) override {
        return read_some(fd_of(file), into);
    }

    IoResult read_file_at(FileHandle file, std::int64_t offset, std::span<char> into) override {
        for (;;) {
            ssize_t got =
                ::pread(fd_of(file), into.data(), into.size(), static_cast<off_t>(offset));
            if (got >= 0) return {static_cast<std::size_t>(got), OsError::none};
            if (errno != EINTR) return {0, from_errno(errno)};
        }
    }

    IoResult write_file(FileHandle file, std::span<const char> bytes) override {
        return write_some(fd_of(file), bytes);
    }

    OsError seek_file(FileHandle file, std::int64_t offset) override {
        if (::lseek(fd_of(file), static_cast<off_t>(offset), SEEK_SET) < 0)
            return from_errno(errno);
        return OsError::none;
    }

    OsError truncate_file(FileHandle file) override {
        off_t here = ::lseek(fd_of(file), 0, SEEK_CUR);
        if (here < 0) return from_errno(errno);
        if (::ftruncate(fd_of(file), here) != 0) {
            // A handle open for reading only refuses the cut as EINVAL or EBADF.
            return (errno == EINVAL || errno == EBADF) ? OsError::access_denied : from_errno(errno);
        }
        return OsError::none;
    }

    OsError sync_file(FileHandle file) override {
        return result_of(::fsync(fd_of(file)));
    }

    InfoResult query_file(FileHandle file) override {
        return info_of(fd_of(file));
    }

    OsError close_file(FileHandle file) override {
        return close_fd(fd_of(file));
    }

    HostName real_name(const HostName& name) override {
        if (!name.usable()) return {};
        return name_of(real_path(name.data()));
    }

    bool split_name(const HostName& name, HostName& folder, HostName& leaf) override {
        std::string_view path(name.bytes().data(), name.bytes().size());
        std::size_t slash = path.rfind('/');
        folder = name_of(slash == std::string_view::npos ? "."
                         : slash == 0                    ? "/"
                                                         : path.substr(0, slash));
        leaf = name_of(slash == std::string_view::npos ? path : path.substr(slash + 1));
        return true;
    }

    InfoResult query_folder(FolderHandle folder) override {
        InfoResult r = info_of(fd_of(folder));
#ifdef FS_IOC_GETFLAGS
        int flags = 0;
        r.info.keeps_entries = r.error == OsError::none &&
                               ::ioctl(fd_of(folder), FS_IOC_GETFLAGS, &flags) == 0 &&
                               (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#endif
        return r;
    }

    OpenResult create_in(FolderHandle folder, const HostName& leaf, Exposure exposure) override {
        if (!leaf.usable()) return {{}, OsError::invalid};
        return create_at(fd_of(folder), leaf, exposure);
    }

    OsError rename_in(FolderHandle folder, const HostName& from, const HostName& to) override {
        if (!from.usable() || !to.usable()) return OsError::invalid;
        return result_of(::renameat(fd_of(folder), from.data(), fd_of(folder), to.data()));
    }

    OsError exchange_in(FolderHandle folder, const HostName& a, const HostName& b) override {
        if (!a.usable() || !b.usable()) return OsError::invalid;
#if defined(__linux__) && defined(RENAME_EXCHANGE)
        if (::renameat2(fd_of(folder), a.data(), fd_of(folder), b.data(), RENAME_EXCHANGE) == 0) {
            return OsError::none;
        }
        // A file system without the exchange refuses the flag itself.
        return errno == EINVAL ? OsError::unsupported : from_errno(errno);
#else
        static_cast<void>(folder);
        return OsError::unsupported;
#endif
    }

    OsError delete_in(FolderHandle folder, const HostName& leaf) override {
        if (!leaf.usable()) return OsError::not_found;
        return result_of(::unlinkat(fd_of(folder), leaf.data(), 0));
    }

    OpenResult open_to_read_shared(FolderHandle folder, const HostName& leaf) override {
        return open_in(folder, leaf, Access::read_only);
    }

    OpenResult open_in(FolderHandle folder, const HostName& leaf, Access access) override {
        if (!leaf.usable()) return {{}, OsError::invalid};
        return open_plain(fd_of(folder), leaf.data(), open_flags(access) | O_NOFOLLOW,
                          AT_SYMLINK_NOFOLLOW);
    }

    InfoResult query_entry(FolderHandle folder, const HostName& leaf, Links links) override {
        if (!leaf.usable()) return {{}, OsError::not_found};
        const int at = folder.is_open() ? fd_of(folder) : AT_FDCWD;
        struct stat st {};
        if (::fstatat(at, leaf.data(), &st, links == Links::followed ? 0 : AT_SYMLINK_NOFOLLOW) !=
            0) {
            return {{}, from_errno(errno)};
        }
        return info_of_stat(st);
    }

    OsError check_write_access(FolderHandle folder, const HostName& leaf) override {
        if (!leaf.usable()) return OsError::not_found;
        const int at = folder.is_open() ? fd_of(folder) : AT_FDCWD;
        return result_of(::faccessat(at, leaf.data(), W_OK, AT_EACCESS));
    }

    // Making an entry takes writing the folder and searching it.
    OsError check_folder_write_access(FolderHandle folder) override {
        const int at = folder.is_open() ? fd_of(folder) : AT_FDCWD;
        return result_of(::faccessat(at, ".", W_OK | X_OK, AT_EACCESS));
    }

    OsError sync_folder(FolderHandle folder) override {
        return result_of(::fsync(fd_of(folder)));
    }

    OsError close_folder(FolderHandle folder) override {
        return close_fd(fd_of(folder));
    }

    OsError lock_file(FileHandle file) override {
        for (;;) {
            if (::flock(fd_of(file), LOCK_EX | LOCK_NB) == 0) return OsError::none;
            if (errno == EWOULDBLOCK) return OsError::busy;
            if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EBADF || errno == EINVAL) {
                return OsError::unsupported;
            }
            if (errno != EINTR) return from_errno(errno);
        }
    }

    OsError take_lease(FileHandle file, LeaseHold hold) override {
#ifdef F_SETLEASE
        const int fd = fd_of(file);
        struct sigaction on_break {};
        on_break.sa_sigaction = note_lease_break;
        sigemptyset(&on_break.sa_mask);
        on_break.sa_flags = SA_SIGINFO | SA_RESTART;
        if (::sigaction(LeaseSignal, &on_break, nullptr) != 0 ||
            ::fcntl(fd, F_SETSIG, LeaseSignal) != 0) {
            return OsError::unsupported;
        }
        // A lease asked for over one still breaking is granted in name only.
        lease_yields = 0;
        static_cast<void>(::fcntl(fd, F_SETLEASE, F_UNLCK));
        leased_fd = fd;
        lease_broken = 0;
        lease_yields = hold == LeaseHold::yields ? 1 : 0;
        if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
            // Another open of the file; anything else (not the owner, no leases here) is a
            // lease not to be had.
            return (errno == EAGAIN || errno == EBUSY) ? OsError::busy : OsError::unsupported;
        }
        if (::fcntl(fd, F_GETLEASE) != F_WRLCK) {
            static_cast<void>(::fcntl(fd, F_SETLEASE, F_UNLCK));
            return OsError::busy;
        }
        return OsError::none;
#else
        static_cast<void>(file);
        static_cast<void>(hold);
        return OsError::unsupported;
#endif
    }

    LeaseState lease_state(FileHandle file) override {
        LeaseState s;
#ifdef F_SETLEASE
        const int fd = fd_of(file);
        s.noticed = lease_broken != 0;
        // Asked first: the host takes down a lease whose break has timed out as it answers.
        const int level = ::fcntl(fd, F_GETLEASE);
        s.level = level == F_WRLCK   ? LeaseLevel::write
                  : level == F_RDLCK ? LeaseLevel::read
                                     : LeaseLevel::none;
        // A lease the host reports as a write lease is not breaking (one that is reports what
        // it breaks to), and reading /proc/locks waits for the host's other processors.
        s.breaking = level != F_WRLCK && lease_shown_breaking(fd);
#else
        static_cast<void>(file);
#endif
        return s;
    }

    unsigned lease_break_seconds() override {
        char text[32];
        std::size_t n = read_small_file("/proc/sys/fs/lease-break-time", text, sizeof text);
        unsigned seconds = 0;
        for (std::size_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
            seconds = seconds * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return seconds;
    }

    OsError release_lease(FileHandle file) override {
#ifdef F_SETLEASE
        lease_yields = 0;
        leased_fd = -1;
        return result_of(::fcntl(fd_of(file), F_SETLEASE, F_UNLCK));
#else
        static_cast<void>(file);
        return OsError::unsupported;
#endif
    }

    OsError list_folder(FolderHandle folder, FolderVisitor& visitor) override {
        // A listing of its own, so the folder handle's position and life are untouched.
        int fd = ::openat(fd_of(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return from_errno(errno);
        DIR* d = ::fdopendir(fd);
        if (d == nullptr) {
            OsError e = from_errno(errno);
            ::close(fd);
            return e;
        }
        while (const dirent* e = ::readdir(d)) {
            std::string_view name(e->d_name);
            if (name != "." && name != "..") visitor.entry(name);
        }
        ::closedir(d);
        return OsError::none;
    }

    std::size_t folder_path(FolderHandle folder, std::span<char> into) override {
#ifdef __linux__
        char link[40];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_of(folder));
        if (into.size() < 2) return 0;
        ssize_t n = ::readlink(link, into.data(), into.size() - 1);
        // A full buffer may hold a name cut short.
        if (n <= 0 || static_cast<std::size_t>(n) >= into.size() - 1) return 0;
        std::size_t size = static_cast<std::size_t>(n);
        if (into[size - 1] != '/') into[size++] = '/';
        return size;
#else
        static_cast<void>(folder);
        static_cast<void>(into);
        return 0;
#endif
    }

    OsError set_note(FileHandle file, std::string_view name, std::span<const char> value) override {
#ifdef __linux__
        std::string key = "user." + std::string(name);
        return result_of(::fsetxattr(fd_of(file), key.c_str(), value.data(), value.size(), 0));
#else
        static_cast<void>(file);
        static_cast<void>(name);
        static_cast<void>(value);
        return OsError::unsupported;
#endif
    }

    IoResult read_note(FileHandle file, std::string_view name, std::span<char> into) override {
#ifdef __linux__
        std::string key = "user." + std::string(name);
        ssize_t n = ::fgetxattr(fd_of(file), key.c_str(), into.data(), into.size());
        if (n >= 0) return {static_cast<std::size_t>(n), OsError::none};
        if (errno == ENODATA) return {0, OsError::not_found};
        return {0, errno == ERANGE ? OsError::invalid : from_errno(errno)};
#else
        static_cast<void>(file);
        static_cast<void>(name);
        static_cast<void>(into);
        return {0, OsError::unsupported};
#endif
    }

    IoResult read_attribute(FileHandle file, std::string_view name, std::span<char> into) override {
        return attribute_at(fd_of(file), name, into);
    }

    IoResult read_folder_attribute(FolderHandle folder, std::string_view name,
                                   std::span<char> into) override {
        return attribute_at(fd_of(folder), name, into);
    }

    IoResult list_attributes(FileHandle file, std::span<char> into) override {
#ifdef __linux__
        return attribute_result(::flistxattr(fd_of(file), into.data(), into.size()));
#else
        static_cast<void>(file);
        static_cast<void>(into);
        return {0, OsError::unsupported};
#endif
    }

    OsError set_attribute(FileHandle file, std::string_view name,
                          std::span<const char> value) override {
#ifdef __linux__
        AttributeName key;
        if (!attribute_name(name, key)) return OsError::invalid;
        if (::fsetxattr(fd_of(file), key.data(), value.data(), value.size(), 0) == 0) {
            return OsError::none;
        }
        return attribute_error(errno);
#else
        static_cast<void>(file);
        static_cast<void>(name);
        static_cast<void>(value);
        return OsError::unsupported;
#endif
    }

    OsError remove_attribute(FileHandle file, std::string_view name) override {
#ifdef __linux__
        AttributeName key;
        if (!attribute_name(name, key)) return OsError::invalid;
        if (::fremovexattr(fd_of(file), key.data()) == 0) return OsError::none;
        return attribute_error(errno);
#else
        static_cast<void>(file);
        static_cast<void>(name);
        return OsError::unsupported;
#endif
    }

    OsError set_owner(FileHandle file, std::uint64_t owner, std::uint64_t group) override {
        return result_of(
            ::fchown(fd_of(file), static_cast<uid_t>(owner), static_cast<gid_t>(group)));
    }

    OsError set_mode(FileHandle file, std::uint32_t mode) override {
        return result_of(::fchmod(fd_of(file), static_cast<mode_t>(mode & 07777)));
    }

    void deliver_termination(void (*handler)(const TerminationRequest&)) override {
        termination_handler = handler;
        struct sigaction action {};
        action.sa_handler = on_termination_signal;
        // One request at a time: a second waits while the first cleans up.
        action.sa_mask = termination_set();
        for (int s : TerminationSignals) {
            struct sigaction was {};
            // A signal ignored when the run started (nohup) stays ignored.
            if (::sigaction(s, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
            ::sigaction(s, &action, nullptr);
        }
    }

    void block_termination() override {
        sigset_t set = held_set();
        ::sigprocmask(SIG_BLOCK, &set, nullptr);
    }

    void unblock_termination() override {
        sigset_t set = held_set();
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    }

    [[noreturn]] void end_by_request(const TerminationRequest& request) override {
        end_by_signal(request.host_number);
    }

    std::uint32_t process_number() override {
        return static_cast<std::uint32_t>(::getpid());
    }

    std::uint64_t running_account() override {
        return ::geteuid();
    }

    std::int64_t steady_milliseconds() override {
        timespec now{};
#ifdef CLOCK_BOOTTIME
        if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
#endif
            ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }

    void pause_milliseconds(unsigned milliseconds) override {
        timespec left{static_cast<time_t>(milliseconds / 1000),
                      static_cast<long>(milliseconds % 1000) * 1000000L};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

    LocalDate local_date() override {
        std::time_t now = std::time(nullptr);
        std::tm parts{};
        ::localtime_r(&now, &parts);
        return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
    }

    [[noreturn]] void exit_process(int status) override {
        std::exit(status);
    }

    HostName path_name(std::string_view path) override {
        return name_of(path);
    }

    FolderResult open_folder(const HostName& path, bool follow_link) override {
        if (!path.usable()) return {{}, OsError::invalid};
        int fd = ::open(path.data(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
        if (fd < 0) return {{}, from_errno(errno)};
        return {FolderHandle::from_host(fd), OsError::none};
    }

    FolderResult open_folder_in(FolderHandle folder, const HostName& leaf) override {
        if (!leaf.usable()) return {{}, OsError::invalid};
        int fd =
            ::openat(fd_of(folder), leaf.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return {{}, from_errno(errno)};
        return {FolderHandle::from_host(fd), OsError::none};
    }

    FolderResult pass_folder_in(FolderHandle folder, const HostName& leaf) override {
#ifdef O_PATH
        if (!leaf.usable()) return {{}, OsError::invalid};
        int fd =
            ::openat(fd_of(folder), leaf.data(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return {{}, from_errno(errno)};
        return {FolderHandle::from_host(fd), OsError::none};
#else
        return open_folder_in(folder, leaf);
#endif
    }

    IoResult read_link_in(FolderHandle folder, const HostName& leaf,
                          std::span<char> into) override {
        if (!leaf.usable()) return {0, OsError::invalid};
        ssize_t n = ::readlinkat(fd_of(folder), leaf.data(), into.data(), into.size());
        if (n < 0) return {0, from_errno(errno)};
        // A full buffer may hold a text cut short.
        if (static_cast<std::size_t>(n) >= into.size()) return {0, OsError::invalid};
        return {static_cast<std::size_t>(n), OsError::none};
    }

    VolumeResult query_volume(FolderHandle folder, const HostName& leaf) override {
#ifdef __linux__
        VolumeResult r;
        std::array<char, 8192> text{};
        std::size_t n = folder_path(folder, text);
        if (n == 0) return {{}, OsError::unsupported};
        std::string path(text.data(), n);  // with its separator at the end
        if (leaf.usable()) {
            // By the path alone: a mount this account may not enter cannot be looked at. The
            // deepest mount point on it, the last one mounted where several are.
            path += leaf.data();
            std::size_t deepest = 0;
            bool found = find_mount(r.volume, [&](std::string_view, const std::string& point) {
                std::string over = point == "/" ? point : point + "/";
                if ((point != path && !path.starts_with(over)) || over.size() < deepest)
                    return false;
                deepest = over.size();
                return true;
            });
            return found ? r : VolumeResult{{}, OsError::not_found};
        }
        struct stat st {};
        if (::fstat(fd_of(folder), &st) != 0) return {{}, from_errno(errno)};
        struct statfs fs {};
        if (::fstatfs(fd_of(folder), &fs) == 0)
            r.volume.magic = static_cast<std::uint64_t>(fs.f_type);
        const std::string device =
            std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
        // Of the mounts of that device, the deepest one over the folder, the last one mounted
        // where several are.
        std::size_t deepest = 0;
        bool found = find_mount(r.volume, [&](std::string_view dev, const std::string& point) {
            std::string over = point == "/" ? point : point + "/";
            if (dev != device || !path.starts_with(over) || over.size() < deepest) return false;
            deepest = over.size();
            return true;
        });
        return found ? r : VolumeResult{r.volume, OsError::not_found};
#else
        static_cast<void>(folder);
        static_cast<void>(leaf);
        return {{}, OsError::unsupported};
#endif
    }

    OsError make_folder_in(FolderHandle folder, const HostName& leaf) override {
        if (!leaf.usable()) return OsError::invalid;
        return result_of(::mkdirat(fd_of(folder), leaf.data(), 0700));
    }

    OsError remove_folder_in(FolderHandle folder, const HostName& leaf) override {
        if (!leaf.usable()) return OsError::invalid;
        return result_of(::unlinkat(fd_of(folder), leaf.data(), AT_REMOVEDIR));
    }

    OpenResult open_to_append(FolderHandle folder, const HostName& leaf, bool create) override {
        if (!leaf.usable()) return {{}, OsError::invalid};
        int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = ::openat(fd_of(folder), leaf.data(), flags | (create ? O_CREAT : 0), 0600);
        if (fd < 0) return {{}, errno == ENXIO ? OsError::access_denied : from_errno(errno)};
        struct stat st {};
        int mode = -1;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (mode = ::fcntl(fd, F_GETFL)) < 0 ||
            ::fcntl(fd, F_SETFL, mode & ~O_NONBLOCK) != 0) {
            ::close(fd);
            return {{}, OsError::access_denied};
        }
        return {FileHandle::from_host(fd), OsError::none};
    }

    OsError rename_new_in(FolderHandle folder, const HostName& from, const HostName& to) override {
        if (!from.usable() || !to.usable()) return OsError::invalid;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
        if (::renameat2(fd_of(folder), from.data(), fd_of(folder), to.data(), RENAME_NOREPLACE) ==
            0) {
            return OsError::none;
        }
        if (errno != EINVAL && errno != ENOSYS) return from_errno(errno);
#endif
        // Without the flag: a second name, which fails where the name is taken, then the first
        // name goes.
        if (::linkat(fd_of(folder), from.data(), fd_of(folder), to.data(), 0) != 0) {
            if (errno != EPERM && errno != EOPNOTSUPP) return from_errno(errno);
            // A file system without second names (FAT, exFAT through FUSE): a look, then a
            // plain rename. Between the two only the folder's writers could take the name,
            // and the callers' folders are the account's alone.
            struct stat st {};
            if (::fstatat(fd_of(folder), to.data(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                return OsError::exists;
            if (errno != ENOENT) return from_errno(errno);
            return result_of(::renameat(fd_of(folder), from.data(), fd_of(folder), to.data()));
        }
        return result_of(::unlinkat(fd_of(folder), from.data(), 0));
    }

    OsError enter_folder(FolderHandle folder) override {
        return result_of(::fchdir(fd_of(folder)));
    }

    OsError share_lock_file(FileHandle file) override {
        for (;;) {
            if (::flock(fd_of(file), LOCK_SH | LOCK_NB) == 0) return OsError::none;
            if (errno == EWOULDBLOCK) return OsError::busy;
            if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EBADF || errno == EINVAL) {
                return OsError::unsupported;
            }
            if (errno != EINTR) return from_errno(errno);
        }
    }

    WallClock wall_clock() override {
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        std::tm local{};
        ::gmtime_r(&now, &utc);
        ::localtime_r(&now, &local);
        return {civil(utc), civil(local), static_cast<int>(local.tm_gmtoff / 60)};
    }

    AccountResult account_record(std::uint32_t id) override {
#ifdef KAVRO_OWN_ACCOUNT_FILES
        // A static program's lookups would load the host's name service modules, and one built
        // for another C library crashes it: the run reads the files itself.
        static_cast<void>(id);
        return {{}, OsError::unsupported};
#else
        return account_from_service(id);
#endif
    }

    IoResult read_account_file(AccountFile file, std::span<char> into) override {
        int fd = ::open(file == AccountFile::accounts ? "/etc/passwd" : "/etc/group",
                        O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return {0, from_errno(errno)};
        std::size_t count = 0;
        for (;;) {
            if (count == into.size()) {
                char more = 0;
                IoResult beyond = read_some(fd, {&more, 1});
                static_cast<void>(close_fd(fd));
                if (beyond.error != OsError::none) return {0, beyond.error};
                return beyond.count == 0 ? IoResult{count, OsError::none}
                                         : IoResult{count, OsError::no_space};
            }
            IoResult got = read_some(fd, into.subspan(count));
            if (got.error != OsError::none || got.count == 0) {
                static_cast<void>(close_fd(fd));
                if (got.error != OsError::none) return {0, got.error};
                return {count, OsError::none};
            }
            count += got.count;
        }
    }

    OsError set_groups(std::span<const std::uint32_t> groups) override {
        std::vector<gid_t> ids(groups.begin(), groups.end());
        if (::setgroups(ids.size(), ids.data()) != 0) return from_errno(errno);
        return OsError::none;
    }

    OsError take_account_groups(const Account& account) override {
#ifdef KAVRO_OWN_ACCOUNT_FILES
        static_cast<void>(account);
        return OsError::unsupported;
#else
        std::string name(account.name_view());
        if (::initgroups(name.c_str(), static_cast<gid_t>(account.group)) != 0)
            return from_errno(errno);
        return OsError::none;
#endif
    }

    OsError set_group_ids(std::uint32_t group) override {
        const auto gid = static_cast<gid_t>(group);
        if (::setresgid(gid, gid, gid) != 0) return from_errno(errno);
        return OsError::none;
    }

    OsError set_user_ids(std::uint32_t user) override {
        const auto uid = static_cast<uid_t>(user);
        if (::setresuid(uid, uid, uid) != 0) return from_errno(errno);
        return OsError::none;
    }

    ProcessIds process_ids() override {
        uid_t u[3] = {};
        gid_t g[3] = {};
        if (::getresuid(&u[0], &u[1], &u[2]) != 0 || ::getresgid(&g[0], &g[1], &g[2]) != 0)
            return {{}, {}, from_errno(errno)};
        ProcessIds ids;
        for (std::size_t i = 0; i < 3; ++i) {
            ids.user[i] = static_cast<std::uint32_t>(u[i]);
            ids.group[i] = static_cast<std::uint32_t>(g[i]);
        }
        return ids;
    }

  private:
    bool closed_[3] = {false, false, false};  // standard streams closed when the run began

    static int descriptor(StdStream stream) {
        switch (stream) {
            case StdStream::input:
                return STDIN_FILENO;
            case StdStream::output:
                return STDOUT_FILENO;
            case StdStream::error:
                break;
        }
        return STDERR_FILENO;
    }

    // Files and folders alike; a host without extended attributes has none to give.
    static IoResult attribute_at(int fd, std::string_view name, std::span<char> into) {
#ifdef __linux__
        return attribute_of(fd, name, into);
#else
        static_cast<void>(fd);
        static_cast<void>(name);
        static_cast<void>(into);
        return {0, OsError::unsupported};
#endif
    }

    static IoResult read_some(int fd, std::span<char> into) {
        for (;;) {
            ssize_t got = ::read(fd, into.data(), into.size());
            if (got >= 0) return {static_cast<std::size_t>(got), OsError::none};
            if (errno != EINTR) return {0, from_errno(errno)};
        }
    }

    static IoResult write_some(int fd, std::span<const char> bytes) {
        for (;;) {
            ssize_t put = ::write(fd, bytes.data(), bytes.size());
            if (put >= 0) return {static_cast<std::size_t>(put), OsError::none};
            if (errno != EINTR) return {0, from_errno(errno)};
        }
    }

    static OpenResult create_at(int folder, const HostName& name, Exposure exposure) {
        mode_t mode = exposure == Exposure::owner_only ? 0600 : 0666;
        int fd =
            ::openat(folder, name.data(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd < 0) return {{}, from_errno(errno)};
        return {FileHandle::from_host(fd), OsError::none};
    }

    // Linux releases the descriptor even when close reports a failure; EINTR is no failure.
    static OsError close_fd(int fd) {
        if (::close(fd) != 0 && errno != EINTR) return from_errno(errno);
        return OsError::none;
    }
};

}  // namespace

// Made once and never destroyed: a termination request may still come while the process
// exits, and its handler reaches the host through here.
Platform& host_platform() {
    alignas(PosixPlatform) static unsigned char storage[sizeof(PosixPlatform)];
    static PosixPlatform* const host = ::new (storage) PosixPlatform;
    return *host;
}

}  // namespace kavro::platform
