// kavro_inject: the utility with a host that counts its calls and, for the tests alone, fails or
// dies at a chosen one. Driven by environment variables that only this test build reads:
//
//   KAVRO_INJECT        unset, empty or "count": every call goes through (and is counted).
//                       fail:K:ERROR  call K fails with ERROR (io, no_space, access_denied,
//                                     not_found, exists, invalid, no_memory, too_many_open).
//                       crash:K       the process is killed at call K, before the call is made.
//   KAVRO_INJECT_TRACE  a file that gets one line per counted call, "K call target", and an
//                       "end STATUS COUNT" line when the process ends by itself: COUNT is the
//                       number of calls the run made, the injection points of its scenario.
//   KAVRO_INJECT_PROCESS  the process number the run sees (its file names follow from it).
//   KAVRO_INJECT_DATE   today as YYYY-MM-DD.
//
// Counted are the calls that can fail. `is_terminal`, `process_number` and `local_date` have no
// failure to give and change nothing, so they are not counted: dying at one of them is the same
// as dying at the next counted call. `query_entry` fails by answering `denied`, and
// `is_replaceable` by answering false (the file cannot be replaced). A failed close still
// releases its handle, as on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "driver/run.h"
#include "platform/platform.h"

namespace {

using namespace kavro::platform;

struct Settings {
    enum class Mode { pass, fail, crash } mode = Mode::pass;
    unsigned long at = 0;
    OsError error = OsError::io;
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
    std::size_t colon = text.find(':');
    std::string mode = text.substr(0, colon);
    if (colon == std::string::npos) usage(setting);
    std::string rest = text.substr(colon + 1);
    std::size_t second = rest.find(':');
    s.at = std::strtoul(rest.substr(0, second).c_str(), nullptr, 10);
    if (s.at == 0) usage(setting);
    if (mode == "crash" && second == std::string::npos) {
        s.mode = Settings::Mode::crash;
    } else if (mode == "fail" && second != std::string::npos &&
               parse_error(rest.substr(second + 1), s.error)) {
        s.mode = Settings::Mode::fail;
    } else {
        usage(setting);
    }
    return s;
}

class InjectingPlatform final : public Platform {
  public:
    InjectingPlatform(Platform& host, Settings settings) : host_(host), settings_(settings) {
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

    bool is_terminal(StdStream stream) override { return host_.is_terminal(stream); }

    IoResult read_console(std::span<char> into) override {
        if (fails("read_console", "CON")) return {0, settings_.error};
        return host_.read_console(into);
    }

    IoResult write_stream(StdStream stream, std::span<const char> bytes) override {
        const char* which = stream == StdStream::error ? "error" : "output";
        if (fails("write_stream", which)) return {0, settings_.error};
        return host_.write_stream(stream, bytes);
    }

    EntryState query_entry(std::string_view name) override {
        if (fails("query_entry", name)) return EntryState::denied;
        return host_.query_entry(name);
    }

    OpenResult open_file(std::string_view name, Access access) override {
        if (fails("open_file", name)) return {{}, settings_.error};
        return remember(host_.open_file(name, access), name);
    }

    OpenResult create_file(std::string_view name, Exposure exposure) override {
        if (fails("create_file", name)) return {{}, settings_.error};
        return remember(host_.create_file(name, exposure), name);
    }

    IoResult read_file(FileHandle file, std::span<char> into) override {
        if (fails("read_file", name_of(file))) return {0, settings_.error};
        return host_.read_file(file, into);
    }

    IoResult write_file(FileHandle file, std::span<const char> bytes) override {
        if (fails("write_file", name_of(file))) return {0, settings_.error};
        return host_.write_file(file, bytes);
    }

    OsError seek_file(FileHandle file, std::int64_t offset) override {
        if (fails("seek_file", name_of(file))) return settings_.error;
        return host_.seek_file(file, offset);
    }

    OsError truncate_file(FileHandle file) override {
        if (fails("truncate_file", name_of(file))) return settings_.error;
        return host_.truncate_file(file);
    }

    OsError sync_file(FileHandle file) override {
        if (fails("sync_file", name_of(file))) return settings_.error;
        return host_.sync_file(file);
    }

    OsError close_file(FileHandle file) override {
        std::string name = name_of(file);
        names_.erase(file.value);
        if (fails("close_file", name)) {
            static_cast<void>(host_.close_file(file));
            return settings_.error;
        }
        return host_.close_file(file);
    }

    OsError delete_file(std::string_view name) override {
        if (fails("delete_file", name)) return settings_.error;
        return host_.delete_file(name);
    }

    bool is_replaceable(FileHandle file) override {
        if (fails("is_replaceable", name_of(file))) return false;
        return host_.is_replaceable(file);
    }

    OpenResult create_beside(std::string_view name, std::string_view leaf) override {
        if (fails("create_beside", leaf)) return {{}, settings_.error};
        return remember(host_.create_beside(name, leaf), leaf);
    }

    OsError copy_attributes(FileHandle from, FileHandle to) override {
        if (fails("copy_attributes", name_of(to))) return settings_.error;
        return host_.copy_attributes(from, to);
    }

    OsError replace_with_beside(std::string_view name, std::string_view leaf) override {
        if (fails("replace_with_beside", leaf)) return settings_.error;
        return host_.replace_with_beside(name, leaf);
    }

    OsError delete_beside(std::string_view name, std::string_view leaf) override {
        if (fails("delete_beside", leaf)) return settings_.error;
        return host_.delete_beside(name, leaf);
    }

    std::uint32_t process_number() override {
        return fixed_process_ ? process_ : host_.process_number();
    }

    LocalDate local_date() override { return fixed_date_ ? date_ : host_.local_date(); }

    [[noreturn]] void exit_process(int status) override {
        write_trace("end " + std::to_string(status) + " " + std::to_string(count_) + "\n");
        host_.exit_process(status);
        std::_Exit(status);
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
        bool fail = chosen && settings_.mode == Settings::Mode::fail;
        write_trace(line + (fail ? " FAIL\n" : "\n"));
        return fail;
    }

    void write_trace(const std::string& line) {
        if (trace_ >= 0) static_cast<void>(::write(trace_, line.data(), line.size()));
    }

    OpenResult remember(OpenResult r, std::string_view name) {
        if (r.error == OsError::none) names_[r.handle.value] = std::string(name);
        return r;
    }

    std::string name_of(FileHandle file) {
        auto it = names_.find(file.value);
        return it == names_.end() ? "?" : it->second;
    }

    Platform& host_;
    Settings settings_;
    unsigned long count_ = 0;
    int trace_ = -1;
    std::map<int, std::string> names_;
    bool fixed_process_ = false;
    std::uint32_t process_ = 0;
    bool fixed_date_ = false;
    LocalDate date_;
};

}  // namespace

int main() {
    static InjectingPlatform injecting(host_platform(), read_settings());
    install(injecting);
    kavro::driver::run_utility();
}
