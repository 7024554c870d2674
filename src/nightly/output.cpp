#include <array>
#include <new>

#include "failure/failure.h"
#include "nightly/nightly.h"
#include "platform/forwarding_platform.h"
#include "protocols/writing.h"

namespace kavro::nightly {
namespace {

using platform::IoResult;
using platform::OsError;
using platform::StdStream;

bool is_control(char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

bool is_c1(unsigned char u) {
    return u >= 0x80 && u <= 0x9F;
}

// What a stream gets past the nightly's own text: at a terminal no C1 control, as a byte or
// as UTF-8 (C2 80 to C2 9F), each shown as '?'; elsewhere the bytes as they are, a DOS code
// page's letters among them. A C2 that ends a write waits for the next one to tell which it is.
struct Shown {
    bool asked = false;
    bool terminal = false;
    bool held_lead = false;
    bool write_failed = false;
    OsError failure = OsError::none;
};
std::array<Shown, 3> shown;

Shown& shown_on(platform::Platform& host, StdStream stream) {
    Shown& s = shown[static_cast<std::size_t>(stream)];
    if (!s.asked) {
        s.terminal = host.is_terminal(stream);
        s.asked = true;
    }
    return s;
}

// Plain calls alone, into storage of its own: a termination handler writes through it.
class Writer {
  public:
    Writer(platform::Platform& host, StdStream stream)
        : host_(host), stream_(stream), shown_(shown_on(host, stream)) {}
    ~Writer() { flush(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void put(char c) {
        if (!shown_.terminal) return add(c);
        const auto u = static_cast<unsigned char>(c);
        if (shown_.held_lead) {
            shown_.held_lead = false;
            if (is_c1(u)) return add('?');
            add('\xC2');
        }
        if (u == 0xC2) {
            shown_.held_lead = true;
            return;
        }
        add(is_c1(u) ? '?' : c);
    }
    // A lead byte held at the end of the output: no C1 control came after it.
    void release_lead() {
        if (!shown_.held_lead) return;
        shown_.held_lead = false;
        add('\xC2');
    }

  private:
    void add(char c) {
        out_[n_++] = c;
        if (n_ == out_.size()) flush();
    }
    void flush() {
        if (n_ == 0) return;
        OsError e = protocols::write_all(host_, stream_, std::span<const char>(out_.data(), n_));
        n_ = 0;
        if (e != OsError::none && !shown_.write_failed) {
            shown_.write_failed = true;
            shown_.failure = e;
        }
    }

    platform::Platform& host_;
    StdStream stream_;
    Shown& shown_;
    std::array<char, 4096> out_;
    std::size_t n_ = 0;
};

void write_shown(platform::Platform& host, StdStream stream, std::string_view bytes) {
    Writer w(host, stream);
    for (char c : bytes)
        w.put(c);
}

void release_leads(platform::Platform& host) {
    for (StdStream stream : {StdStream::output, StdStream::error}) {
        if (!shown[static_cast<std::size_t>(stream)].held_lead) continue;
        Writer w(host, stream);
        w.release_lead();
    }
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
        Writer w(target(), stream);
        for (char c : bytes) {
            if (c == '\r') continue;
            w.put((c != '\n' && is_control(c)) ? '?' : c);
        }
        return {bytes.size(), OsError::none};
    }
    // However the process ends, a lead byte held back is written.
    [[noreturn]] void exit_process(int status) override {
        release_leads(target());
        ForwardingPlatform::exit_process(status);
    }
    [[noreturn]] void end_by_request(const platform::TerminationRequest& request) override {
        release_leads(target());
        ForwardingPlatform::end_by_request(request);
    }
};

// Over the platform in use when first asked for (the host's, or a test's), and never
// destroyed: a termination request may still come while the process exits.
ConsoleFilter& filter() {
    alignas(ConsoleFilter) static unsigned char storage[sizeof(ConsoleFilter)];
    static ConsoleFilter* const instance =
        ::new (storage) ConsoleFilter(platform::installed_host());
    return *instance;
}

bool insisted = false;

}  // namespace

void install_console_filter() {
    // Asked now, before a termination handler may need to know.
    static_cast<void>(shown_on(filter().target(), StdStream::output));
    static_cast<void>(shown_on(filter().target(), StdStream::error));
    platform::install(filter());
}

void quiet_console(bool output, bool error) {
    filter().quiet_output = output;
    filter().quiet_error = error;
}

void say(std::string_view text) {
    write_shown(filter().target(), StdStream::output, text);
}

void complain(std::string_view text) {
    write_shown(filter().target(), StdStream::error, text);
}

void insist_on_output() {
    insisted = true;
}

std::string printable(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        if (is_control(c)) c = '?';
    }
    return shown;
}

void finish(int status) {
    release_leads(filter().target());
    const Shown& out = shown[static_cast<std::size_t>(StdStream::output)];
    if (insisted && out.write_failed) {
        complain(std::string(Program) + ": cannot write to standard output: " +
                 std::string(error_text(out.failure)) + "\n");
        status = Failure;
    }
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
