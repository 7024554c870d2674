/*
 * Makes real host faults (mounts, folder flags, another user, a new process-number space) and
 * builds user files together with what a run should print and leave. Each refusal function checks
 * or tries what its fault needs and returns the reason as text; the mounting constructors ask it
 * again and throw that text. Mounts rest on private_mounts(), which must succeed before the first
 * one. make_board() derives file, kept records and printed lines from one user list, which keeps
 * them consistent.
 */
#include "fault_kit.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "disk_model.h"
#include "literal_sort.h"
#include "shell.h"
#include "userfile/content_sum.h"

namespace kavro::testing {

namespace fs = std::filesystem;

namespace {

// What another account needs of a copied program or library, and of its folder.
constexpr fs::perms AnyoneRuns = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// This process moves to a mount namespace of its own once; mounts made after that are seen by
// it and its children only.
std::string private_mounts() {
    static std::string refused = [] {
        if (::unshare(CLONE_NEWNS) != 0) return errno_text("no private mount namespace (unshare)");
        // A new namespace copies the mounts with their propagation, so a shared one would still
        // pass later mounts to the host; MS_REC covers every mount below the root.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return errno_text("mounts cannot be made private");
        }
        return std::string();
    }();
    return refused;
}

// Returns -1 on failure, yet fd may be open even then (when the ioctl is what failed), so the
// caller closes it whenever it is not negative.
int folder_flags(const fs::path& folder, int& fd) {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return -1;
    return flags;
}

bool set_append_only(const fs::path& folder, bool on) {
    int fd = -1;
    int flags = folder_flags(folder, fd);
    bool done = false;
    if (flags >= 0) {
        // Changes this one bit and keeps the others: 0x80000 becomes 0x80020 when on, and 0x80000
        // again when off.
        flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
    return done;
}

}  // namespace

std::string SmallDisk::refusal() {
    // The namespace comes first, since the probe mount below would otherwise be made in the host's
    // own.
    std::string refused = private_mounts();
    if (!refused.empty()) return refused;
    static std::string mount_refused = [] {
        TempDir probe;
        if (::mount("tmpfs", probe.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
            return errno_text("tmpfs cannot be mounted");
        }
        ::umount2(probe.path().c_str(), MNT_DETACH);
        return std::string();
    }();
    return mount_refused;
}

SmallDisk::SmallDisk(const fs::path& where, std::size_t bytes, int files) : where_(where) {
    if (!refusal().empty()) throw std::runtime_error(refusal());
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // With 65536 bytes and 3 files the options are size=65536,mode=0755,nr_inodes=3, which leaves
    // room for two entries beside the root.
    if (files > 0) options += ",nr_inodes=" + std::to_string(files);
    if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        throw std::runtime_error(errno_text("tmpfs mount"));
    }
}

// A lazy detach succeeds even while a file there is still open or is some process's working
// folder.
SmallDisk::~SmallDisk() {
    ::umount2(where_.c_str(), MNT_DETACH);
}

std::size_t SmallDisk::free_bytes() const {
    struct statvfs st {};
    if (::statvfs(where_.c_str(), &st) != 0) throw std::runtime_error(errno_text("statvfs"));
    return static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
}

std::string BindFile::refusal() {
    return private_mounts();
}

BindFile::BindFile(const fs::path& own, const fs::path& over) : over_(over) {
    if (!refusal().empty()) throw std::runtime_error(refusal());
    if (::mount(own.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        throw std::runtime_error(errno_text("bind mount over " + over.string()));
    }
}

BindFile::~BindFile() {
    ::umount2(over_.c_str(), MNT_DETACH);
}

// The probe answers for the file system that holds TempDir's folder, which need not be that of the
// folder used later.
std::string AppendOnlyFolder::refusal() {
    static std::string refused = [] {
        TempDir probe;
        if (!set_append_only(probe.path(), true)) {
            return errno_text("no append-only folder (root and a file system that keeps the flag)");
        }
        // An append-only folder cannot itself be removed, so the flag goes before the probe does.
        set_append_only(probe.path(), false);
        return std::string();
    }();
    return refused;
}

AppendOnlyFolder::AppendOnlyFolder(const fs::path& folder) : folder_(folder) {
    if (!set_append_only(folder, true)) throw std::runtime_error(errno_text("append-only flag"));
}

// Has to run before the folder is deleted, so this object must be destroyed before whatever owns
// the folder.
AppendOnlyFolder::~AppendOnlyFolder() {
    set_append_only(folder_, false);
}

std::string FuseView::refusal() {
    if (::geteuid() != 0) return "not root: no FUSE mount";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return errno_text("no /dev/fuse");
    if (output_of("command -v bindfs").empty()) return "bindfs is missing (apt-get install bindfs)";
    return private_mounts();
}

FuseView::FuseView(const fs::path& folder, const fs::path& view) : view_(view) {
    // bindfs inherits this process's namespace, so refusal() must have made that private before
    // the child starts.
    if (!refusal().empty()) throw std::runtime_error(refusal());
    // bindfs goes on in the background, serving the view, once it has mounted it.
    RunResult r = run_process({.command = {"bindfs", folder.string(), view.string()}});
    if (r.status != 0) throw std::runtime_error("bindfs: " + r.err);
}

FuseView::~FuseView() {
    ::umount2(view_.c_str(), MNT_DETACH);
}

bool running_as_root() {
    return ::geteuid() == 0;
}

std::string unprivileged_refusal() {
    static std::string refused = []() -> std::string {
        if (!running_as_root()) return "not root: cannot change to another user";
        try {
            // Root inside a container may lack the right to change user, so a real run as nobody
            // decides; an exception becomes text.
            RunResult r = run_process({.command = {"true"}, .user = nobody()});
            if (r.status != 0) return "true run as nobody ended with " + std::to_string(r.status);
        } catch (const std::exception& e) {
            return std::string("cannot run as nobody: ") + e.what();
        }
        return {};
    }();
    return refused;
}

void give_to(const fs::path& path, uid_t uid, gid_t gid) {
    if (::lchown(path.c_str(), uid, gid) != 0) throw std::runtime_error(errno_text("chown"));
}

SharedBinary::SharedBinary(const std::string& program) {
    fs::permissions(dir_.path(), AnyoneRuns);
    fs::copy_file(program, path());
    fs::permissions(path(), AnyoneRuns);
}

std::string SharedBinary::share(const std::string& file) const {
    const fs::path copy = dir_.path() / fs::path(file).filename();
    // The leaf name alone identifies a copy, so files from different folders need different leaf
    // names.
    if (!fs::exists(copy)) {
        fs::copy_file(file, copy);
        fs::permissions(copy, AnyoneRuns);
    }
    return copy.string();
}

void Unprivileged::SetUp() {
    HostFaults::SetUp();
    // GTEST_SKIP in the base returns from the base's SetUp only, so the skip is checked again
    // here.
    if (IsSkipped()) return;
    if (running_as_root()) {
        if (std::string why = unprivileged_refusal(); !why.empty()) GTEST_SKIP() << why;
    }
    binary_.emplace();
}

RunOptions Unprivileged::as_operator(RunOptions options) const {
    if (running_as_root()) options.user = nobody();
    options.binary = binary_->path();
    // The build tree may be closed to that user: what the run preloads goes beside its binary.
    for (std::string& library : options.preload)
        library = binary_->share(library);
    return options;
}

void Unprivileged::give(const fs::path& path) const {
    if (running_as_root()) give_to(path, NobodyId, NobodyId);
}

// Not cached, as the answer depends on the folder. The probe is a fresh file because a write lease
// is refused while another descriptor has the file open.
std::string lease_refusal(const fs::path& folder) {
    const fs::path probe = folder / "lease-probe";
    write_file(probe, "x");
    std::string why;
    int fd = ::open(probe.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        why = std::string("no write lease on this file system: ") + std::strerror(errno);
    }
    if (fd >= 0) ::close(fd);
    fs::remove(probe);
    return why;
}

std::string pid_namespace_refusal() {
    static std::string refused = []() -> std::string {
        try {
            RunResult r = run_process({.command = {"true"}, .namespaces = AsProcessOne});
            if (r.status != 0) return "true as process 1 ended with " + std::to_string(r.status);
        } catch (const std::exception& e) {
            return std::string("no new PID namespace: ") + e.what();
        }
        return {};
    }();
    return refused;
}

// Process 1234567 gives ZZ234567 and 42 gives ZZ000042; letter index 1 then puts 'a' over the
// first digit, as in ZZa00042. The index may go up to 26 ('z').
std::string scratch_name_for(unsigned long process, int letter_index) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06lu", process % 1000000);
    std::string name = "ZZ" + std::string(digits);
    if (letter_index > 0) name[2] = static_cast<char>('a' + letter_index - 1);
    return name;
}

std::string leave_recovery_copy(const fs::path& copy, const fs::path& list,
                                const std::string& content, const std::string& old_content,
                                const std::string& new_content) {
    write_file(copy, content);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    // Device and inode tie the note to this very file, so the list must exist and must not be
    // replaced afterwards if the note is to match.
    struct stat st {};
    if (::stat(list.c_str(), &st) != 0) return errno_text("stat " + list.string());
    userfile::ContentSum old_sum, new_sum;
    old_sum.add(old_content.data(), old_content.size());
    new_sum.add(new_content.data(), new_content.size());
    char note[160];
    // Sizes are decimal and sums hexadecimal, old before new. The longest possible text is 134
    // characters, so 160 is enough.
    const int n = std::snprintf(note, sizeof note, "kavro-recovery 1 %llu %llu %llu %llx %llu %llx",
                                static_cast<unsigned long long>(st.st_dev),
                                static_cast<unsigned long long>(st.st_ino),
                                static_cast<unsigned long long>(old_sum.size()),
                                static_cast<unsigned long long>(old_sum.value()),
                                static_cast<unsigned long long>(new_sum.size()),
                                static_cast<unsigned long long>(new_sum.value()));
    // n leaves out the closing zero byte; flags of 0 replace a note already there.
    if (::setxattr(copy.c_str(), testhost::RecoveryNote, note, static_cast<std::size_t>(n), 0) !=
        0) {
        return errno_text("no record for the copy here (setxattr)");
    }
    return {};
}

std::string recovery_copy_name(const fs::path& path) {
    // Only the folder is resolved, so a link at the leaf keeps its own name; path needs a folder
    // part that exists.
    std::string name = (fs::canonical(path.parent_path()) / path.filename()).string();
    if (windows_build()) {
        // Wine's drive Z: is the root of this host; the file system there ignores letter case,
        // and the run names the copy as it asks for it.
        name = (fs::canonical(path.parent_path()) / "USERLIST.RCV").string();
        std::replace(name.begin(), name.end(), '/', '\\');
        return "Z:" + name;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error(errno_text("lstat"));
    return name + ", owner " + std::to_string(st.st_uid);
}

Board make_board(const std::vector<User>& users, int day_limit) {
    Board b;
    int number = 0;
    for (const User& u : users) {
        ++number;
        std::string record = aged_record(u.name, u.age, static_cast<char>('a' + number % 26));
        b.file += record;
        // An age equal to the limit is deleted: at 30, 29 stays and 30 goes, except in record 1.
        bool kept = u.age < day_limit || number == 1;
        // Taken from the record, so the printed name is padded or cut just as in the file.
        std::string name20 = record.substr(0, 20);
        b.user_lines += int_field(number, 5) + " " + name20 + int_field(u.age, 6) +
                        (kept ? " Saved." : " Deleted.") + "\r\n";
        if (kept) {
            b.kept += record;
            b.kept_records.push_back(record);
        } else {
            ++b.deleted;
        }
    }
    b.processed = number;
    return b;
}

void expect_stopped(const RunResult& r, const Stopped& x) {
    SCOPED_TRACE("a run that stopped and left the board as it was");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, x.report);
    EXPECT_EQ(r.out, x.out);
    EXPECT_EQ(read_file(x.folder / "USERLIST.BBS"), x.bytes);
    EXPECT_EQ(list_dir(x.folder), x.entries);
}

Board board_longer_than_a_pipe(int day_limit) {
    std::vector<User> users;
    for (int i = 1; i <= 8000; ++i) {
        // Ages of 500 to 799 go at a day count of 30 or 400. Every tenth user, 800 in all, is 0,
        // 10 or 20 days old; numbers 5, 15 and so on up to 1985 add 199 users of 100 to 299 days,
        // kept only at 400. With record 1 that makes 801 and 1000.
        int age = 500 + i % 300;
        if (i % 10 == 0) age = i % 30;
        if (i % 10 == 5 && i < 1990) age = 100 + i % 200;
        users.push_back({"USER " + std::to_string(100000 + i), age});
    }
    return make_board(users, day_limit);
}

std::vector<User> users_to_sort() {
    std::vector<User> users{{"SYSOP", 400}};
    for (int i = 2; i <= 800; ++i) {
        // 7919 and 10007 are primes, so no code repeats for i below 10007, and codes stay below
        // 26^4. Written lowest digit first, i = 2 gives 5831 and the surname HQIA.
        int code = (i * 7919) % 10007;
        std::string surname;
        for (int n = 0; n < 4; ++n, code /= 26)
            surname += static_cast<char>((i % 3 == 0 ? 'a' : 'A') + code % 26);
        // Remainders 1, 4 and 6 give ages of 30 to 79, the others 0 to 29, so a limit of 30 parts
        // them.
        bool old = i % 8 == 1 || i % 8 == 4 || i % 8 == 6;
        users.push_back({"U" + std::to_string(i) + " " + surname, old ? 30 + i % 50 : i % 30});
    }
    return users;
}

std::string sort_key(const std::string& record) {
    userfile::NamePart name;
    std::copy_n(record.begin(), name.size(), name.begin());
    ordering::SortKey key{};
    literal::make_sort_key(name, key);
    return {key.begin(), key.end()};
}

std::string sorted_kept(const Board& board) {
    // Needs at least one kept record; make_board() gives one for any non-empty user list.
    std::vector<std::string> rest(board.kept_records.begin() + 1, board.kept_records.end());
    // Equal keys may come out in either order, so the expected text is fixed only when keys
    // differ.
    std::sort(rest.begin(), rest.end(),
              [](const std::string& a, const std::string& b) { return sort_key(a) < sort_key(b); });
    std::string all = board.kept_records.front();
    for (const std::string& r : rest)
        all += r;
    return all;
}

}  // namespace kavro::testing
