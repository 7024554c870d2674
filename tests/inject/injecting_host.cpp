/*
 * Stacks two platforms over the real one: the upper numbers the calls and fails, kills or stops at
 * a chosen one, and the lower journals the changes that succeed. A call goes down through the
 * upper layer to the journaling one and on to the host, and results come back up unchanged. The
 * upper layer reads its settings from the environment when it is built, and the lower one borrows
 * its call counter, so the two must be linked before calls are made. Both write through
 * append-only descriptors, and -1 in place of one turns that output off.
 */
#include "injecting_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "disk_journal.h"
#include "faulting_platform.h"
#include "platform/forwarding_platform.h"
#include "platform/platform.h"
#include "protocols/standard_streams.h"
#include "write_all.h"

namespace {

using namespace kavro::platform;
using kavro::testhost::Injection;
using kavro::testhost::JournalEntry;

// _Exit skips destructors and exit handlers, none of which are needed this early. The message is
// not lost by that, since stderr is unbuffered.
[[noreturn]] void usage(const char* what) {
    std::fprintf(stderr, "injecting host: bad KAVRO_INJECT: %s\n", what);
    std::_Exit(125);
}

// "fail:K:ERROR", for the further failures after the first setting.
void read_further_failure(const std::string& item, Injection& s, const char* setting) {
    // The search starts at 5, just past "fail:". For "fail:7:no_space" the second colon is at 6,
    // so the call number is "7" and the error name is "no_space".
    std::size_t second = item.find(':', 5);
    std::uint64_t at = std::strtoull(item.substr(5, second - 5).c_str(), nullptr, 10);
    std::optional<OsError> error = second == std::string::npos
                                       ? std::nullopt
                                       : kavro::testhost::error_named(item.substr(second + 1));
    if (!item.starts_with("fail:") || at == 0 || !error) usage(setting);
    // A later item for the same call number overwrites an earlier one.
    s.also_failing[at] = *error;
}

// Takes the setting apart from the back: the items after the first comma go to
// read_further_failure, then the first item gives the mode. An absent, empty or "count" setting
// returns the default Injection. Anything malformed ends the process in usage, so a mistyped test
// cannot pass as an undisturbed run.
Injection read_injection() {
    Injection s;
    const char* setting = std::getenv("KAVRO_INJECT");
    if (setting == nullptr || *setting == '\0' || std::strcmp(setting, "count") == 0) return s;
    std::string text(setting);
    const std::size_t comma = text.find(',');
    // Each turn starts on a comma and takes the text up to the next. In
    // "fail:3:io,fail:7:no_space" the first comma is at 9, no other follows, and the item runs
    // from 10 to the end; from then becomes npos and ends the loop. Without a comma the body never
    // runs.
    for (std::size_t from = comma; from != std::string::npos;) {
        std::size_t to = text.find(',', from + 1);
        read_further_failure(text.substr(from + 1, to == std::string::npos ? to : to - from - 1), s,
                             setting);
        from = to;
    }
    // With no comma this is substr(0, npos), which keeps the whole text.
    text = text.substr(0, comma);
    std::size_t colon = text.find(':');
    if (colon == std::string::npos) usage(setting);
    std::string mode = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    // For "fail:3:io" the rest is "3:io" and second is 1, so the call is 3 and the error "io". For
    // "crash:5" there is no second colon, and substr(0, npos) takes all of "5".
    std::size_t second = rest.find(':');
    s.at = std::strtoull(rest.substr(0, second).c_str(), nullptr, 10);
    // Calls are numbered from 1. strtoull also gives 0 for text that does not begin with a number,
    // so this one test refuses both.
    if (s.at == 0) usage(setting);
    // The presence of a second colon is part of the match: "crash:5:io" and "fail:5" both fall
    // through to usage.
    if (mode == "crash" && second == std::string::npos) {
        s.mode = Injection::Mode::crash;
    } else if (mode == "hold" && second == std::string::npos) {
        s.mode = Injection::Mode::hold;
    } else if (mode == "fail" && second != std::string::npos) {
        std::optional<OsError> error = kavro::testhost::error_named(rest.substr(second + 1));
        if (!error) usage(setting);
        s.mode = Injection::Mode::fail;
        s.error = *error;
    } else {
        usage(setting);
    }
    return s;
}

// Gives -1 both when the variable is unset or empty and when the file cannot be opened; the
// writers take either as no output wanted. O_APPEND adds to what the file already holds, and
// O_CLOEXEC keeps the descriptor out of programs the process executes.
int open_output(const char* variable) {
    const char* path = std::getenv(variable);
    if (path == nullptr || *path == '\0') return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// Every change the host makes on disk goes to the journal once made, as the host made it: a
// write's place is the descriptor's own, the attributes are what the file has afterwards.
class JournalingHost final : public ForwardingPlatform {
  public:
    JournalingHost(Platform& host, int journal) : ForwardingPlatform(host), journal_(journal) {}
    // The counter of the calls, which journal entries are numbered by.
    void number_by(const kavro::testhost::FaultingPlatform& counter) { counter_ = &counter; }

    OpenResult create_file(const HostName& name, Exposure exposure) override {
        OpenResult r = ForwardingPlatform::create_file(name, exposure);
        if (r.error == OsError::none) {
            // The folder keeps its trailing slash, so "/x" gives "/" and not an empty path. With
            // no slash the folder is ".", and slash + 1 wraps from npos to 0, so the leaf is the
            // whole name.
            std::string path(name.data());
            std::size_t slash = path.rfind('/');
            std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
            created(node_of_path(folder), path.substr(slash + 1), r.handle);
        }
        return r;
    }
    OpenResult create_in(FolderHandle folder, const HostName& leaf, Exposure exposure) override {
        OpenResult r = ForwardingPlatform::create_in(folder, leaf, exposure);
        if (r.error == OsError::none) created(node_of(folder.host()), leaf.data(), r.handle);
        return r;
    }
    IoResult write_file(FileHandle file, std::span<const char> bytes) override {
        IoResult r = ForwardingPlatform::write_file(file, bytes);
        // Where it ended: a file open to append writes at its end, not at its position before.
        off_t end = ::lseek(fd(file), 0, SEEK_CUR);
        // Only the r.count bytes that went in are journaled, which may be fewer than asked. If 128
        // bytes end at position 640, the entry says offset 512. A failed lseek gives -1, which the
        // second test turns away before the subtraction.
        if (r.count > 0 && end >= static_cast<off_t>(r.count)) {
            JournalEntry e = entry(JournalEntry::Kind::write, node_of(file.host()));
            e.offset = static_cast<std::uint64_t>(end) - r.count;
            e.bytes.assign(bytes.data(), r.count);
            record(e);
        }
        return r;
    }
    OsError truncate_file(FileHandle file) override {
        OsError e = ForwardingPlatform::truncate_file(file);
        // The entry's size is the descriptor's position, so the caller's seek before the cut
        // decides what is recorded.
        off_t at = ::lseek(fd(file), 0, SEEK_CUR);
        if (e == OsError::none && at >= 0) {
            JournalEntry j = entry(JournalEntry::Kind::size, node_of(file.host()));
            j.offset = static_cast<std::uint64_t>(at);
            record(j);
        }
        return e;
    }
    OsError set_note(FileHandle file, std::string_view name, std::span<const char> value) override {
        // The change is made while the arguments are evaluated, so attributes_set reads the file
        // only after it. The other attribute setters rely on the same order.
        return attributes_set(file, ForwardingPlatform::set_note(file, name, value));
    }
    OsError set_attribute(FileHandle file, std::string_view name,
                          std::span<const char> value) override {
        return attributes_set(file, ForwardingPlatform::set_attribute(file, name, value));
    }
    OsError remove_attribute(FileHandle file, std::string_view name) override {
        return attributes_set(file, ForwardingPlatform::remove_attribute(file, name));
    }
    OsError set_owner(FileHandle file, std::uint64_t owner, std::uint64_t group) override {
        return attributes_set(file, ForwardingPlatform::set_owner(file, owner, group));
    }
    OsError set_mode(FileHandle file, std::uint32_t mode) override {
        return attributes_set(file, ForwardingPlatform::set_mode(file, mode));
    }
    OsError sync_file(FileHandle file) override {
        // The entry is written only after a sync that succeeded, so its place in the journal shows
        // which earlier changes that sync came after.
        return done(ForwardingPlatform::sync_file(file), JournalEntry::Kind::sync,
                    node_of(file.host()));
    }
    OsError rename_in(FolderHandle folder, const HostName& from, const HostName& to) override {
        // The two calls in this argument list may run in either order. That does no harm, because
        // a handle names the open folder itself and its node stays the same when entries in it
        // change.
        return done(ForwardingPlatform::rename_in(folder, from, to), JournalEntry::Kind::rename,
                    node_of(folder.host()), from.data(), to.data());
    }
    OsError exchange_in(FolderHandle folder, const HostName& a, const HostName& b) override {
        return done(ForwardingPlatform::exchange_in(folder, a, b), JournalEntry::Kind::exchange,
                    node_of(folder.host()), a.data(), b.data());
    }
    OsError delete_in(FolderHandle folder, const HostName& leaf) override {
        return done(ForwardingPlatform::delete_in(folder, leaf), JournalEntry::Kind::unlink,
                    node_of(folder.host()), leaf.data());
    }
    OsError delete_file(const HostName& name) override {
        std::string path(name.data());
        std::size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        std::string node = node_of_path(folder);  // before the entry goes
        return done(ForwardingPlatform::delete_file(name), JournalEntry::Kind::unlink, node,
                    path.substr(slash + 1));
    }
    OsError make_folder_in(FolderHandle folder, const HostName& leaf) override {
        OsError e = ForwardingPlatform::make_folder_in(folder, leaf);
        struct stat st {};
        // The new folder has no handle yet, so it is looked up by name, without following a link.
        // If the lookup fails no entry is made, but the caller still gets the success.
        if (e == OsError::none && ::fstatat(static_cast<int>(folder.host()), leaf.data(), &st,
                                            AT_SYMLINK_NOFOLLOW) == 0) {
            JournalEntry j = entry(JournalEntry::Kind::mkdir, node_of(folder.host()));
            j.a = leaf.data();
            j.made = node_text(st);
            j.attributes = {
                static_cast<std::uint32_t>(st.st_mode & 07777), st.st_uid, st.st_gid, {}, {}};
            record(j);
        }
        return e;
    }
    // The folder's entry goes as a file's does.
    OsError remove_folder_in(FolderHandle folder, const HostName& leaf) override {
        return done(ForwardingPlatform::remove_folder_in(folder, leaf), JournalEntry::Kind::unlink,
                    node_of(folder.host()), leaf.data());
    }
    OpenResult open_to_append(FolderHandle folder, const HostName& leaf, bool create) override {
        struct stat st {};
        // Must be looked up before the open, which may create the file; afterwards a new file and
        // an old one look alike. Only a new one gets a create entry.
        const bool was =
            ::fstatat(static_cast<int>(folder.host()), leaf.data(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        OpenResult r = ForwardingPlatform::open_to_append(folder, leaf, create);
        if (r.error == OsError::none && !was)
            created(node_of(folder.host()), leaf.data(), r.handle);
        return r;
    }
    OsError rename_new_in(FolderHandle folder, const HostName& from, const HostName& to) override {
        return done(ForwardingPlatform::rename_new_in(folder, from, to), JournalEntry::Kind::rename,
                    node_of(folder.host()), from.data(), to.data());
    }
    OsError sync_folder(FolderHandle folder) override {
        return done(ForwardingPlatform::sync_folder(folder), JournalEntry::Kind::sync_folder,
                    node_of(folder.host()));
    }

  private:
    static int fd(FileHandle file) { return static_cast<int>(file.host()); }

    // Device and inode as "device:inode", for example "2049:131". This identifies the file and not
    // its name, so entries still match after a rename or through a second hard link.
    static std::string node_text(const struct stat& st) {
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    // A node that cannot be read becomes "?", and the entry is still written.
    static std::string node_of(std::intptr_t handle) {
        struct stat st {};
        return ::fstat(static_cast<int>(handle), &st) == 0 ? node_text(st) : "?";
    }
    static std::string node_of_path(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? node_text(st) : "?";
    }
    static kavro::testhost::Attributes attributes_of(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return {};
        // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
        // becomes 0644.
        kavro::testhost::Attributes a{
            static_cast<std::uint32_t>(st.st_mode & 07777), st.st_uid, st.st_gid, {}, {}};
        char note[256];
        // The note stays empty if the attribute is absent, or if it is longer than the buffer, for
        // which fgetxattr returns -1.
        ssize_t n = ::fgetxattr(fd, kavro::testhost::RecoveryNote, note, sizeof note);
        if (n > 0) a.note.assign(note, static_cast<std::size_t>(n));
        return a;
    }

    JournalEntry entry(JournalEntry::Kind kind, std::string node) const {
        JournalEntry e;
        // Read when the entry is made, so several entries can carry the same number. It is 0 until
        // number_by has been called.
        e.call = counter_ != nullptr ? counter_->calls() : 0;
        e.kind = kind;
        e.node = std::move(node);
        return e;
    }
    void created(std::string folder, std::string leaf, FileHandle file) {
        JournalEntry e = entry(JournalEntry::Kind::create, std::move(folder));
        e.a = std::move(leaf);
        e.made = node_of(file.host());
        e.attributes = attributes_of(fd(file));
        record(e);
    }
    // The attributes the file has once a change of them is made.
    OsError attributes_set(FileHandle file, OsError result) {
        if (result != OsError::none) return result;
        JournalEntry j = entry(JournalEntry::Kind::attributes, node_of(file.host()));
        j.attributes = attributes_of(fd(file));
        record(j);
        return result;
    }
    // Common end of the operations that need nothing read back from the file: a failure is passed
    // on without an entry, a success is journaled and passed on. The names a and b stay empty
    // where the kind has none.
    OsError done(OsError result, JournalEntry::Kind kind, std::string node, std::string a = {},
                 std::string b = {}) {
        if (result != OsError::none) return result;
        JournalEntry e = entry(kind, std::move(node));
        e.a = std::move(a);
        e.b = std::move(b);
        record(e);
        return result;
    }
    void record(const JournalEntry& e) {
        // A failed journal write is ignored, so that journaling does not change what the run sees.
        if (journal_ >= 0) static_cast<void>(kavro::testhost::write_all(journal_, journal_text(e)));
    }

    int journal_;
    const kavro::testhost::FaultingPlatform* counter_ = nullptr;
};

// The counting and failing base, with the trace, a crash that is a kill and a hold that is a
// stop, and the process number and the date the test fixes.
class InjectingPlatform final : public kavro::testhost::FaultingPlatform {
  public:
    InjectingPlatform(Platform& host, Injection injection)
        : FaultingPlatform(host, injection), trace_(open_output("KAVRO_INJECT_TRACE")) {
        // A separate flag marks the number as set, so that 0 can be given as a process number too.
        if (const char* p = std::getenv("KAVRO_INJECT_PROCESS"); p != nullptr && *p != '\0') {
            process_ = static_cast<std::uint32_t>(std::strtoul(p, nullptr, 10));
            fixed_process_ = true;
        }
        if (const char* t = std::getenv("KAVRO_INJECT_TERMINATE"); t != nullptr && *t != '\0') {
            terminate_at_ = std::strtoull(t, nullptr, 10);
        }
        if (const char* d = std::getenv("KAVRO_INJECT_DATE"); d != nullptr && *d != '\0') {
            // All three numbers must be read: "1991-03-15" gives 1991, 3 and 15. After a partial
            // match date_ may be half filled, but the flag stays false and the host's date is
            // used.
            fixed_date_ = std::sscanf(d, "%d-%d-%d", &date_.year, &date_.month, &date_.day) == 3;
        }
    }

    std::uint32_t process_number() override {
        return fixed_process_ ? process_ : FaultingPlatform::process_number();
    }
    LocalDate local_date() override { return fixed_date_ ? date_ : FaultingPlatform::local_date(); }
    // Noon of that day, in universal time: kavro-nightly names its copies and stamps its log by
    // the clock.
    WallClock wall_clock() override {
        if (!fixed_date_) return FaultingPlatform::wall_clock();
        const CivilTime noon{date_.year, date_.month, date_.day, 12, 0, 0};
        return {noon, noon, 0};
    }
    [[noreturn]] void exit_process(int status) override {
        // Written first because the base call does not return. A run that is killed has no such
        // line, which tells the two endings apart in the trace.
        write_trace("end " + std::to_string(status) + " " + std::to_string(calls()) + "\n");
        FaultingPlatform::exit_process(status);
    }

  protected:
    void note(std::uint64_t index, kavro::testhost::Call call,
              const kavro::testhost::Subject& subject, Fate fate) override {
        // Indexed by the value of fate, so the marks must stay in the order of Fate's values, with
        // one for each.
        constexpr const char* Marks[] = {"", " FAIL", " CRASH", " HOLD"};
        write_trace(std::to_string(index) + " " + std::string(kavro::testhost::name_of(call)) +
                    " " + target_name(subject) + Marks[static_cast<int>(fate)] + "\n");
        // A termination request just before the chosen call: handled at once, or where the run
        // lets go of its hold on requests.
        if (index == terminate_at_) static_cast<void>(::raise(SIGTERM));
    }
    // No cleanup of any kind, as when the power goes or the process is killed.
    [[noreturn]] void crash() override {
        ::kill(::getpid(), SIGKILL);
        // Not expected to be reached, since SIGKILL cannot be caught or blocked, but a
        // [[noreturn]] function must not return. 137 is 128 + 9, the status a shell reports for
        // that signal.
        std::_Exit(137);
    }
    // Held here until a test that acts meanwhile continues the process.
    void hold() override { ::kill(::getpid(), SIGSTOP); }

  private:
    void write_trace(const std::string& line) const {
        if (trace_ >= 0) static_cast<void>(kavro::testhost::write_all(trace_, line));
    }

    int trace_;
    bool fixed_process_ = false;
    std::uint32_t process_ = 0;
    bool fixed_date_ = false;
    LocalDate date_;
    std::uint64_t terminate_at_ = 0;
};

}  // namespace

namespace kavro::testhost {

// Call it once only: a second call would build new objects over the ones in use.
void install_injecting_host() {
    // Plain static bytes with placement new, because a static object would have its destructor run
    // at exit, while the platform may still be called.
    alignas(JournalingHost) static unsigned char journaling_storage[sizeof(JournalingHost)];
    alignas(InjectingPlatform) static unsigned char injecting_storage[sizeof(InjectingPlatform)];
    // Built first because the injecting platform takes it as its host. The counter it numbers by
    // does not exist yet, which is why number_by follows as a separate step.
    JournalingHost& journaling = *::new (journaling_storage) JournalingHost(
        host_platform(), open_output("KAVRO_INJECT_JOURNAL"));
    InjectingPlatform& injecting =
        *::new (injecting_storage) InjectingPlatform(journaling, read_injection());
    journaling.number_by(injecting);
    // Installed only when both layers are complete and linked, so no call arrives through it while
    // the journal still lacks its counter.
    install(injecting);
    kavro::protocols::guard_standard_streams(injecting);
}

}  // namespace kavro::testhost
