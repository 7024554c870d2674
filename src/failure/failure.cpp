#include "failure/failure.h"

#include <array>
#include <cstring>

#include "driver/run_state.h"

namespace kavro::failure {
namespace {

using platform::OsError;

std::array<CloseAction, static_cast<std::size_t>(Closer::count)> closers{};
CloseAction before_report = nullptr;
bool stopping = false;

void append(char* out, std::size_t& n, std::string_view text) {
    std::memcpy(out + n, text.data(), text.size());
    n += text.size();
}

// Runs every closer still registered, in order. A closer that stops the run re-enters through
// stop_with_failure, which carries on with the ones after it.
void run_closers() {
    for (CloseAction& slot : closers) {
        CloseAction action = slot;
        slot = nullptr;
        if (action != nullptr) action();
    }
}

void write_all_quietly(std::string_view bytes) {
    while (!bytes.empty()) {
        platform::IoResult put = platform::os().write_stream(
            platform::StdStream::error, std::span<const char>(bytes.data(), bytes.size()));
        if (put.error != OsError::none || put.count == 0) return;
        bytes.remove_prefix(put.count);
    }
}

}  // namespace

std::string_view operation_text(OperationWord word) {
    switch (word) {
        case OperationWord::open:
            return ": OPEN(";
        case OperationWord::read:
            return ": READ(";
        case OperationWord::write:
            return ": WRITE(";
        case OperationWord::close:
            return ": CLOSE(";
        case OperationWord::rewind:
            break;
    }
    return ": REWIND(";
}

std::size_t format_report(FailureNumber number, OperationWord word, std::string_view target,
                          char* out) {
    // Names in reports are at most 32 characters; the cap only guards the buffer.
    if (target.size() > 64) target = target.substr(0, 64);
    std::size_t n = 0;
    append(out, n, "\r\nrun-time error F");
    char digits[8];
    std::size_t d = 0;
    do {
        digits[d++] = static_cast<char>('0' + number % 10);
        number = static_cast<FailureNumber>(number / 10);
    } while (number != 0);
    while (d > 0)
        out[n++] = digits[--d];
    append(out, n, operation_text(word));
    append(out, n, target);
    append(out, n, ")\r\n\r\n");
    return n;
}

void stop_with_failure(FailureNumber number, OperationWord word, std::string_view target) {
    if (!stopping) {
        stopping = true;
        if (before_report != nullptr) before_report();
        char report[MaxReportLength];
        std::size_t n = format_report(number, word, target, report);
        write_all_quietly(std::string_view(report, n));
    }
    run_closers();
    platform::end_process(1);
}

void register_closer(Closer which, CloseAction action) {
    closers[static_cast<std::size_t>(which)] = action;
}

void unregister_closer(Closer which) {
    closers[static_cast<std::size_t>(which)] = nullptr;
}

void register_before_report(CloseAction action) {
    before_report = action;
}

void end_run() {
    run_closers();
    platform::end_process(stopping ? 1 : 0);
}

void reset_failure_state() {
    closers.fill(nullptr);
    before_report = nullptr;
    stopping = false;
}

FailureNumber open_failure(OsError error) {
    switch (error) {
        case OsError::access_denied:
            return AccessRefused;
        case OsError::not_found:
            return 6416;
        case OsError::exists:
            return 6415;
        case OsError::too_many_open:
            return 6417;
        case OsError::no_memory:
            return 6700;
        case OsError::no_space:
            return DiskFull;
        default:
            return 6412;
    }
}

FailureNumber write_failure(OsError error) {
    switch (error) {
        case OsError::access_denied:
        case OsError::bad_handle:
            return WriteRefused;
        default:
            return DiskFull;
    }
}

FailureNumber read_failure(OsError /*error*/) {
    return ReadError;
}

}  // namespace kavro::failure
