#include <array>
#include <new>

#include "failure/failure.h"
#include "nightly/nightly.h"
#include "platform/forwarding_platform.h"

namespace kavro::nightly {
namespace {

using platform::IoResult;
using platform::OsError;
using platform::StdStream;

void write_quietly(platform::Platform& host, StdStream stream, std::string_view bytes) {
    static_cast<void>(
        platform::write_all(host, stream, std::span<const char>(bytes.data(), bytes.size())));
}

bool is_control(char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// kavro's console text as the nightly shows it: line ends without their CR, and no byte that a
// terminal would take as a command (a name in the list may hold any).
class ConsoleFilter final : public platform::ForwardingPlatform {
  public:
    using ForwardingPlatform::ForwardingPlatform;
    bool quiet_output = false;
    bool quiet_error = false;

    IoResult write_stream(StdStream stream, std::span<const char> bytes) override {
        if ((stream == StdStream::output && quiet_output) ||
            (stream == StdStream::error && quiet_error)) {
            return {bytes.size(), OsError::none};
        }
        std::array<char, 4096> out;
        std::size_t n = 0;
        for (char c : bytes) {
            if (c == '\r') continue;
            out[n++] = (c != '\n' && is_control(c)) ? '?' : c;
            if (n == out.size()) {
                write_quietly(target(), stream, {out.data(), n});
                n = 0;
            }
        }
        write_quietly(target(), stream, {out.data(), n});
        return {bytes.size(), OsError::none};
    }
};

// Over the platform in use when first asked for (the host's, or a test's), and never
// destroyed: a termination request may still come while the process exits.
ConsoleFilter& filter() {
    alignas(ConsoleFilter) static unsigned char storage[sizeof(ConsoleFilter)];
    static ConsoleFilter* const instance = ::new (storage) ConsoleFilter(platform::os());
    return *instance;
}

}  // namespace

void install_console_filter() {
    platform::install(filter());
}

void quiet_console(bool output, bool error) {
    filter().quiet_output = output;
    filter().quiet_error = error;
}

void say(std::string_view text) {
    write_quietly(filter().target(), StdStream::output, text);
}

void complain(std::string_view text) {
    write_quietly(filter().target(), StdStream::error, text);
}

std::string printable(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        if (is_control(c)) c = '?';
    }
    return shown;
}

void finish(int status) {
    platform::end_process(status);
}

std::string_view error_text(OsError error) {
    switch (error) {
        case OsError::none:
            return "no error";
        case OsError::access_denied:
            return "access denied";
        case OsError::not_found:
            return "not found";
        case OsError::exists:
            return "already exists";
        case OsError::too_many_open:
            return "too many open files";
        case OsError::invalid:
            return "not a usable name (or a symbolic link)";
        case OsError::no_memory:
            return "out of memory";
        case OsError::no_space:
            return "no space left";
        case OsError::bad_handle:
            return "bad handle";
        case OsError::unsupported:
            return "not supported here";
        case OsError::busy:
            return "in use by another program";
        case OsError::io:
            break;
    }
    return "input/output error";
}

}  // namespace kavro::nightly
