// kavro_inject: the utility with a host that counts its calls and, for the tests alone, fails or
// dies at a chosen one. Driven by environment variables that only this test build reads:
//
//   KAVRO_INJECT        unset, empty or "count": every call goes through (and is counted).
//                       fail:K:ERROR  call K fails with ERROR (io, no_space, access_denied,
//                                     not_found, exists, invalid, no_memory, too_many_open,
//                                     unsupported); further fail:K:ERROR after commas fail
//                                     further calls of the same run.
//                       crash:K       the process is killed at call K, before the call is made.
//                       hold:K        the process stops itself (SIGSTOP) at call K, before the
//                                     call is made, and makes it once continued.
//   KAVRO_INJECT_TRACE  a file that gets one line per counted call, "K call target", and an
//                       "end STATUS COUNT" line when the process ends by itself: COUNT is the
//                       number of calls the run made, the injection points of its scenario.
//   KAVRO_INJECT_PROCESS  the process number the run sees (its file names follow from it).
//   KAVRO_INJECT_DATE   today as YYYY-MM-DD.
//
// Counted are the calls that can fail. `is_terminal`, the name resolutions, `process_number`
// and `local_date` have no failure to give and change nothing, so they are not counted: dying at
// one of them is the same as dying at the next counted call. The entry queries fail by answering
// `denied`. A failed close still releases its handle, as on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "driver/run.h"
#include "failure/failure.h"
#include "platform/forwarding_platform.h"
#include "platform/platform.h"

namespace {

using namespace kavro::platform;

struct Settings {
    enum class Mode { pass, fail, crash, hold } mode = Mode::pass;
    unsigned long at = 0;
    OsError error = OsError::io;
    std::map<unsigned long, OsError> also_failing;  // further calls that fail, and how
};

bool parse_error(const std::string& word, OsError& error) {
    static const std::map<std::string, OsError> names = {
        {"io", OsError::io},
        {"no_space", OsError::no_space},
        {"access_denied", OsError::access_denied},
        {"not_found", OsError::not_found},
        {"exists", OsError::exists},
        {"invalid", OsError::invalid},
        {"no_memory", OsError::no_memory},
        {"too_many_open", OsError::too_many_open},
        {"unsupported", OsError::unsupported},
    };
    auto it = names.find(word);
    if (it == names.end()) return false;
    error = it->second;
    return true;
}

[[noreturn]] void usage(const char* what) {
    std::fprintf(stderr, "kavro_inject: bad KAVRO_INJECT: %s\n", what);
    std::_Exit(125);
}

Settings read_settings() {
    Settings s;
    const char* setting = std::getenv("KAVRO_INJECT");
    if (setting == nullptr || *setting == '\0' || std::strcmp(setting, "count") == 0) return s;
    std::string text(setting);
    std::size_t comma = text.find(',');
    for (std::size_t from = comma; from != std::string::npos;) {
        std::size_t to = text.find(',', from + 1);
        std::string item = text.substr(from + 1, to == std::string::npos ? to : to - from - 1);
        std::size_t second = item.find(':', 5);
        OsError error = OsError::io;
        unsigned long at = std::strtoul(item.substr(5, second - 5).c_str(), nullptr, 10);
        if (!item.starts_with("fail:") || second == std::string::npos || at == 0 ||
            !parse_error(item.substr(second + 1), error)) {
            usage(setting);
        }
        s.also_failing[at] = error;
        from = to;
    }
    text = text.substr(0, comma);
    std::size_t colon = text.find(':');
    std::string mode = text.substr(0, colon);
    if (colon == std::string::npos) usage(setting);
    std::string rest = text.substr(colon + 1);
    std::size_t second = rest.find(':');
    s.at = std::strtoul(rest.substr(0, second).c_str(), nullptr, 10);
    if (s.at == 0) usage(setting);
    if (mode == "crash" && second == std::string::npos) {
        s.mode = Settings::Mode::crash;
    } else if (mode == "hold" && second == std::string::npos) {
        s.mode = Settings::Mode::hold;
    } else if (mode == "fail" && second != std::string::npos &&
               parse_error(rest.substr(second + 1), s.error)) {
        s.mode = Settings::Mode::fail;
    } else {
        usage(setting);
    }
    return s;
}

// Counts every call that can fail and forwards it to the host, unless it is the chosen one.
// Traces name files as the run does: by the names it gave them, the user file "BBS\USERLIST.BBS"
// and not the host's "BBS/USERLIST.BBS".
class InjectingPlatform final : public ForwardingPlatform {
  public:
    InjectingPlatform(Platform& host, Settings settings)
        : ForwardingPlatform(host), settings_(settings) {
        if (const char* t = std::getenv("KAVRO_INJECT_TRACE"); t != nullptr && *t != '\0') {
            trace_ = ::open(t, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        }
        if (const char* p = std::getenv("KAVRO_INJECT_PROCESS"); p != nullptr && *p != '\0') {
            process_ = static_cast<std::uint32_t>(std::strtoul(p, nullptr, 10));
            fixed_process_ = true;
        }
        if (const char* d = std::getenv("KAVRO_INJECT_DATE"); d != nullptr && *d != '\0') {
            fixed_date_ = std::sscanf(d, "%d-%d-%d", &date_.year, &date_.month, &date_.day) == 3;
        }
    }

    IoResult read_console(std::span<char> into) override {
        if (fails("read_console", "CON")) return {0, error_};
        return ForwardingPlatform::read_console(into);
    }

    IoResult write_stream(StdStream stream, std::span<const char> bytes) override {
        const char* which = stream == StdStream::error ? "error" : "output";
        if (fails("write_stream", which)) return {0, error_};
        return ForwardingPlatform::write_stream(stream, bytes);
    }

    HostName resolve_trimmed(std::string_view name) override {
        return remember(ForwardingPlatform::resolve_trimmed(name), name);
    }

    HostName leaf_name(std::string_view leaf) override {
        return remember(ForwardingPlatform::leaf_name(leaf), leaf);
    }

    EntryState query_entry_following_links(const HostName& name) override {
        if (fails("query_entry_following_links", run_name(name))) return EntryState::denied;
        return ForwardingPlatform::query_entry_following_links(name);
    }

    EntryState query_entry_itself(const HostName& name) override {
        if (fails("query_entry_itself", run_name(name))) return EntryState::denied;
        return ForwardingPlatform::query_entry_itself(name);
    }

    OpenResult open_file(const HostName& name, Access access) override {
        if (fails("open_file", run_name(name))) return {{}, error_};
        return remember(ForwardingPlatform::open_file(name, access), run_name(name));
    }

    OpenResult create_file(const HostName& name, Exposure exposure) override {
        if (fails("create_file", run_name(name))) return {{}, error_};
        return remember(ForwardingPlatform::create_file(name, exposure), run_name(name));
    }

    OsError delete_file(const HostName& name) override {
        if (fails("delete_file", run_name(name))) return error_;
        return ForwardingPlatform::delete_file(name);
    }

    IoResult read_file(FileHandle file, std::span<char> into) override {
        if (fails("read_file", name_of(file))) return {0, error_};
        return ForwardingPlatform::read_file(file, into);
    }

    IoResult write_file(FileHandle file, std::span<const char> bytes) override {
        if (fails("write_file", name_of(file))) return {0, error_};
        return ForwardingPlatform::write_file(file, bytes);
    }

    OsError seek_file(FileHandle file, std::int64_t offset) override {
        if (fails("seek_file", name_of(file))) return error_;
        return ForwardingPlatform::seek_file(file, offset);
    }

    OsError truncate_file(FileHandle file) override {
        if (fails("truncate_file", name_of(file))) return error_;
        return ForwardingPlatform::truncate_file(file);
    }

    OsError sync_file(FileHandle file) override {
        if (fails("sync_file", name_of(file))) return error_;
        return ForwardingPlatform::sync_file(file);
    }

    InfoResult query_file(FileHandle file) override {
        if (fails("query_file", name_of(file))) return {{}, error_};
        return ForwardingPlatform::query_file(file);
    }

    OsError copy_attributes(FileHandle from, FileHandle to) override {
        if (fails("copy_attributes", name_of(to))) return error_;
        return ForwardingPlatform::copy_attributes(from, to);
    }

    OsError close_file(FileHandle file) override {
        std::string name = name_of(file);
        names_.erase(file.host());
        if (fails("close_file", name)) {
            static_cast<void>(ForwardingPlatform::close_file(file));
            return error_;
        }
        return ForwardingPlatform::close_file(file);
    }

    FolderResult open_folder_of(const HostName& name, HostName& leaf) override {
        if (fails("open_folder_of", run_name(name))) return {{}, error_};
        FolderResult r = ForwardingPlatform::open_folder_of(name, leaf);
        if (r.error == OsError::none) {
            folder_names_[r.folder.host()] = run_name(name);
            // The leaf is the file's: traces name it as the run named the file.
            remember(HostName(leaf), run_name(name));
        }
        return r;
    }

    InfoResult query_folder(FolderHandle folder) override {
        if (fails("query_folder", name_of(folder))) return {{}, error_};
        return ForwardingPlatform::query_folder(folder);
    }

    OpenResult create_in(FolderHandle folder, const HostName& leaf, Exposure exposure) override {
        if (fails("create_in", run_name(leaf))) return {{}, error_};
        return remember(ForwardingPlatform::create_in(folder, leaf, exposure), run_name(leaf));
    }

    OsError rename_in(FolderHandle folder, const HostName& from, const HostName& to) override {
        if (fails("rename_in", run_name(from))) return error_;
        return ForwardingPlatform::rename_in(folder, from, to);
    }

    OsError exchange_in(FolderHandle folder, const HostName& a, const HostName& b) override {
        if (fails("exchange_in", run_name(a))) return error_;
        return ForwardingPlatform::exchange_in(folder, a, b);
    }

    OsError delete_in(FolderHandle folder, const HostName& leaf) override {
        if (fails("delete_in", run_name(leaf))) return error_;
        return ForwardingPlatform::delete_in(folder, leaf);
    }

    OpenResult open_in(FolderHandle folder, const HostName& leaf, Access access) override {
        if (fails("open_in", run_name(leaf))) return {{}, error_};
        return remember(ForwardingPlatform::open_in(folder, leaf, access), run_name(leaf));
    }

    InfoResult query_in(FolderHandle folder, const HostName& leaf) override {
        if (fails("query_in", run_name(leaf))) return {{}, error_};
        return ForwardingPlatform::query_in(folder, leaf);
    }

    OsError lock_file(FileHandle file) override {
        if (fails("lock_file", name_of(file))) return error_;
        return ForwardingPlatform::lock_file(file);
    }

    OsError take_lease(FileHandle file) override {
        if (fails("take_lease", name_of(file))) return error_;
        return ForwardingPlatform::take_lease(file);
    }

    // A failed check is a lease found broken.
    bool lease_held(FileHandle file) override {
        if (fails("lease_held", name_of(file))) return false;
        return ForwardingPlatform::lease_held(file);
    }

    OsError keep_lease(FileHandle file) override {
        if (fails("keep_lease", name_of(file))) return error_;
        return ForwardingPlatform::keep_lease(file);
    }

    OsError release_lease(FileHandle file) override {
        if (fails("release_lease", name_of(file))) return error_;
        return ForwardingPlatform::release_lease(file);
    }

    OsError set_note(FileHandle file, std::string_view name, std::span<const char> value) override {
        if (fails("set_note", name_of(file))) return error_;
        return ForwardingPlatform::set_note(file, name, value);
    }

    IoResult read_note(FileHandle file, std::string_view name, std::span<char> into) override {
        if (fails("read_note", name_of(file))) return {0, error_};
        return ForwardingPlatform::read_note(file, name, into);
    }

    OsError sync_folder(FolderHandle folder) override {
        if (fails("sync_folder", name_of(folder))) return error_;
        return ForwardingPlatform::sync_folder(folder);
    }

    OsError close_folder(FolderHandle folder) override {
        std::string name = name_of(folder);
        folder_names_.erase(folder.host());
        if (fails("close_folder", name)) {
            static_cast<void>(ForwardingPlatform::close_folder(folder));
            return error_;
        }
        return ForwardingPlatform::close_folder(folder);
    }

    FolderResult open_current_folder() override {
        if (fails("open_current_folder", ".")) return {{}, error_};
        FolderResult r = ForwardingPlatform::open_current_folder();
        if (r.error == OsError::none) folder_names_[r.folder.host()] = ".";
        return r;
    }

    EntryState query_entry_in(FolderHandle folder, const HostName& leaf) override {
        if (fails("query_entry_in", run_name(leaf))) return EntryState::denied;
        return ForwardingPlatform::query_entry_in(folder, leaf);
    }

    OsError list_folder(FolderHandle folder, FolderVisitor& visitor) override {
        if (fails("list_folder", name_of(folder))) return error_;
        return ForwardingPlatform::list_folder(folder, visitor);
    }

    std::uint32_t process_number() override {
        return fixed_process_ ? process_ : ForwardingPlatform::process_number();
    }

    LocalDate local_date() override {
        return fixed_date_ ? date_ : ForwardingPlatform::local_date();
    }

    [[noreturn]] void exit_process(int status) override {
        write_trace("end " + std::to_string(status) + " " + std::to_string(count_) + "\n");
        ForwardingPlatform::exit_process(status);
    }

  private:
    // Counts a call; true when it is the one to fail. At the one to crash, the process dies.
    bool fails(const char* call, std::string_view target) {
        ++count_;
        std::string line = std::to_string(count_) + " " + call + " " + std::string(target);
        bool chosen = count_ == settings_.at;
        if (chosen && settings_.mode == Settings::Mode::crash) {
            write_trace(line + " CRASH\n");
            // No cleanup of any kind, as when the power goes or the process is killed.
            ::kill(::getpid(), SIGKILL);
            std::_Exit(137);
        }
        if (chosen && settings_.mode == Settings::Mode::hold) {
            write_trace(line + " HOLD\n");
            // Held here until a test that acts meanwhile continues the process.
            ::kill(::getpid(), SIGSTOP);
            return false;
        }
        bool fail = chosen && settings_.mode == Settings::Mode::fail;
        error_ = settings_.error;
        if (auto also = settings_.also_failing.find(count_); also != settings_.also_failing.end()) {
            fail = true;
            error_ = also->second;
        }
        write_trace(line + (fail ? " FAIL\n" : "\n"));
        return fail;
    }

    void write_trace(const std::string& line) {
        if (trace_ >= 0) static_cast<void>(::write(trace_, line.data(), line.size()));
    }

    static std::string key_of(const HostName& name) {
        return {name.bytes().data(), name.bytes().size()};
    }

    HostName remember(HostName name, std::string_view run_name) {
        run_names_[key_of(name)] = std::string(run_name);
        return name;
    }

    OpenResult remember(OpenResult r, const std::string& name) {
        if (r.error == OsError::none) names_[r.handle.host()] = name;
        return r;
    }

    std::string run_name(const HostName& name) {
        auto it = run_names_.find(key_of(name));
        return it == run_names_.end() ? key_of(name) : it->second;
    }

    std::string name_of(FileHandle file) {
        auto it = names_.find(file.host());
        return it == names_.end() ? "?" : it->second;
    }

    std::string name_of(FolderHandle folder) {
        auto it = folder_names_.find(folder.host());
        return it == folder_names_.end() ? "?" : it->second;
    }

    Settings settings_;
    OsError error_ = OsError::io;  // what the call failing now fails with
    unsigned long count_ = 0;
    int trace_ = -1;
    std::map<std::string, std::string> run_names_;  // host name bytes to the run's name
    std::map<std::intptr_t, std::string> names_;
    std::map<std::intptr_t, std::string> folder_names_;  // named by the file they hold
    bool fixed_process_ = false;
    std::uint32_t process_ = 0;
    bool fixed_date_ = false;
    LocalDate date_;
};

}  // namespace

// As the utility's own main, with the injecting platform installed.
int main() {
    // Never destroyed, as the host's own: a termination request may come while the process exits.
    alignas(InjectingPlatform) static unsigned char storage[sizeof(InjectingPlatform)];
    InjectingPlatform& injecting =
        *::new (storage) InjectingPlatform(host_platform(), read_settings());
    install(injecting);
    injecting.guard_standard_streams();
    kavro::failure::close_on_termination();
    const int status = kavro::driver::run_utility();
    kavro::failure::close_what_is_open();
    end_process(status);
}
