// The POSIX host. DOS names get their meaning here: `\` separates directories as `/` does, a
// name part missing as spelled is matched ignoring ASCII letter case, and a drive prefix is an
// ordinary name part.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/line_pieces.h"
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
        default:
            return OsError::io;
    }
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool entry_exists_as_spelled(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` that matches `part` ignoring case; the first in byte order when several do.
bool find_ignoring_case(const std::string& dir, std::string_view part, std::string& found) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    bool any = false;
    while (const dirent* e = ::readdir(d)) {
        std::string_view entry(e->d_name);
        if (!equal_ignoring_case(entry, part)) continue;
        if (!any || entry < std::string_view(found)) {
            found.assign(entry);
            any = true;
        }
    }
    ::closedir(d);
    return any;
}

// A NUL byte would cut the host's name short and so name another file: such a name names nothing.
bool is_unusable(std::string_view name) {
    return name.find('\0') != std::string_view::npos;
}

std::string_view trim_blanks(std::string_view name) {
    while (!name.empty() && name.front() == ' ')
        name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    return name;
}

// The host path of a DOS name.
std::string host_path(std::string_view dos_name) {
    std::string_view name = trim_blanks(dos_name);
    std::string path;
    std::size_t i = 0;
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) {
        path.push_back('/');
        i = 1;
    }
    bool matching = true;  // once a part is missing, the parts below it cannot exist either
    while (i <= name.size()) {
        std::size_t end = i;
        while (end < name.size() && name[end] != '/' && name[end] != '\\')
            ++end;
        std::string_view part = name.substr(i, end - i);
        if (!part.empty()) {
            std::string spelled = path;
            spelled.append(part);
            if (matching && part != "." && part != ".." && !entry_exists_as_spelled(spelled)) {
                std::string found;
                if (find_ignoring_case(path, part, found)) {
                    spelled = path;
                    spelled.append(found);
                } else {
                    matching = false;
                }
            }
            path = std::move(spelled);
        }
        if (end < name.size()) path += '/';
        i = end + 1;
    }
    return path;
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The real file behind a host path: symbolic links are followed to their target.
std::string real_path(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string result(real);
    std::free(real);
    return result;
}

// A directory whose entries can be made but never renamed or removed.
bool keeps_its_entries(const std::string& dir) {
#ifdef FS_IOC_GETFLAGS
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return false;
    int flags = 0;
    bool keeps =
        ::ioctl(d, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
    ::close(d);
    return keeps;
#else
    static_cast<void>(dir);
    return false;
#endif
}

std::string beside(std::string_view name, std::string_view leaf) {
    return directory_of(real_path(host_path(name))) + "/" + std::string(leaf);
}

class PosixPlatform final : public Platform {
  public:
    PosixPlatform() {
        // A closed pipe must surface as a failed write, not end the run with files left open.
        std::signal(SIGPIPE, SIG_IGN);
    }

    bool is_terminal(StdStream stream) override { return ::isatty(descriptor(stream)) == 1; }

    IoResult read_console(std::span<char> into) override {
        if (into.empty()) return {};
        if (!input_decided_) {
            input_is_terminal_ = ::isatty(STDIN_FILENO) == 1;
            input_decided_ = true;
        }
        if (input_is_terminal_) return read_some(STDIN_FILENO, into);
        return redirected_.next(
            into, [&](std::span<char> piece) { return read_some(STDIN_FILENO, piece); });
    }

    IoResult write_stream(StdStream stream, std::span<const char> bytes) override {
        return write_some(descriptor(stream), bytes);
    }

    EntryState query_entry(std::string_view name) override {
        if (is_unusable(name)) return EntryState::absent;
        struct stat st {};
        if (::stat(host_path(name).c_str(), &st) == 0) return EntryState::present;
        return (errno == EACCES || errno == EPERM) ? EntryState::denied : EntryState::absent;
    }

    EntryState query_name(std::string_view name) override {
        if (is_unusable(name)) return EntryState::absent;
        struct stat st {};
        if (::lstat(host_path(name).c_str(), &st) == 0) return EntryState::present;
        return (errno == EACCES || errno == EPERM) ? EntryState::denied : EntryState::absent;
    }

    OpenResult open_file(std::string_view name, Access access) override {
        if (is_unusable(name)) return {{}, OsError::invalid};
        int flags = O_CLOEXEC | O_NOCTTY;
        switch (access) {
            case Access::read_write:
                flags |= O_RDWR;
                break;
            case Access::read_only:
                flags |= O_RDONLY;
                break;
            case Access::write_only:
                flags |= O_WRONLY;
                break;
        }
        int fd = ::open(host_path(name).c_str(), flags);
        if (fd < 0) return {{}, from_errno(errno)};
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            // A directory is no file, whatever the host would allow.
            ::close(fd);
            return {{}, OsError::access_denied};
        }
        return {{fd}, OsError::none};
    }

    OpenResult create_file(std::string_view name, Exposure exposure) override {
        if (is_unusable(name)) return {{}, OsError::invalid};
        return create_at(host_path(name), exposure);
    }

    IoResult read_file(FileHandle file, std::span<char> into) override {
        return read_some(file.value, into);
    }

    IoResult write_file(FileHandle file, std::span<const char> bytes) override {
        return write_some(file.value, bytes);
    }

    OsError seek_file(FileHandle file, std::int64_t offset) override {
        if (::lseek(file.value, static_cast<off_t>(offset), SEEK_SET) < 0) return from_errno(errno);
        return OsError::none;
    }

    OsError truncate_file(FileHandle file) override {
        off_t here = ::lseek(file.value, 0, SEEK_CUR);
        if (here < 0) return from_errno(errno);
        if (::ftruncate(file.value, here) != 0) {
            // A handle open for reading only refuses the cut as EINVAL or EBADF.
            return (errno == EINVAL || errno == EBADF) ? OsError::access_denied : from_errno(errno);
        }
        return OsError::none;
    }

    OsError sync_file(FileHandle file) override {
        if (::fsync(file.value) != 0) return from_errno(errno);
        return OsError::none;
    }

    OsError close_file(FileHandle file) override {
        if (::close(file.value) != 0 && errno != EINTR) return from_errno(errno);
        return OsError::none;
    }

    OsError delete_file(std::string_view name) override {
        if (is_unusable(name)) return OsError::not_found;
        if (::unlink(host_path(name).c_str()) != 0) return from_errno(errno);
        return OsError::none;
    }

    bool is_replaceable(FileHandle file) override {
        struct stat st {};
        return ::fstat(file.value, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
    }

    OpenResult create_beside(std::string_view name, std::string_view leaf) override {
        std::string dir = directory_of(real_path(host_path(name)));
        if (keeps_its_entries(dir)) return {{}, OsError::access_denied};
        return create_at(dir + "/" + std::string(leaf), Exposure::owner_only);
    }

    OsError copy_attributes(FileHandle from, FileHandle to) override {
        struct stat st {};
        if (::fstat(from.value, &st) != 0) return from_errno(errno);
        struct stat mine {};
        if (::fstat(to.value, &mine) != 0) return from_errno(errno);
        if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
            ::fchown(to.value, st.st_uid, st.st_gid) != 0) {
            return from_errno(errno);
        }
        if (::fchmod(to.value, st.st_mode & 07777) != 0) return from_errno(errno);
        return OsError::none;
    }

    OsError replace_with_beside(std::string_view name, std::string_view leaf) override {
        std::string target = real_path(host_path(name));
        std::string dir = directory_of(target);
        std::string source = dir + "/" + std::string(leaf);
        if (::rename(source.c_str(), target.c_str()) != 0) return from_errno(errno);
        int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d >= 0) {
            // The new content is in place already; a directory that cannot be synced is no
            // reason to report the run as failed.
            ::fsync(d);
            ::close(d);
        }
        return OsError::none;
    }

    OsError delete_beside(std::string_view name, std::string_view leaf) override {
        if (::unlink(beside(name, leaf).c_str()) != 0) return from_errno(errno);
        return OsError::none;
    }

    std::uint32_t process_number() override { return static_cast<std::uint32_t>(::getpid()); }

    LocalDate local_date() override {
        std::time_t now = std::time(nullptr);
        std::tm parts{};
        ::localtime_r(&now, &parts);
        return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
    }

    [[noreturn]] void exit_process(int status) override { std::exit(status); }

  private:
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

    static OpenResult create_at(const std::string& path, Exposure exposure) {
        mode_t mode = exposure == Exposure::owner_only ? 0600 : 0666;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd < 0) return {{}, from_errno(errno)};
        return {{fd}, OsError::none};
    }

    bool input_decided_ = false;
    bool input_is_terminal_ = false;
    LinePieces redirected_;
};

}  // namespace

Platform& host_platform() {
    static PosixPlatform host;
    return host;
}

}  // namespace kavro::platform
