#include "failure/failure.h"
#include "protocols/termination.h"
#include "protocols/writing.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace kavro::failure {
namespace {

using platform::OsError;

struct StopState {
    // Slots 0 to registered - 1; an action taken out leaves an empty slot until those above
    // it go too.
    std::array<CloseAction, MaxCloseActions> closers{};
    std::size_t registered = 0;
    CloseAction before_report = nullptr;
    StopObserver observer = nullptr;
    CloseAction on_request = nullptr;
    // The failure that stopped the run, for the observer; a target is at most 64 characters.
    FailureNumber number = 0;
    OperationWord word = OperationWord::open;
    OsError cause = OsError::none;
    std::array<char, 64> target{};
    std::size_t target_length = 0;
    // Files of the run's own left behind, for the lines that name them.
    std::array<std::array<char, 64>, 4> left{};
    std::array<std::size_t, 4> left_length{};
    std::size_t left_count = 0;
    std::string_view program = "kavro";
    bool stopping = false;
    bool holding = false;  // a stop holds termination requests
    volatile bool terminating = false;
};
StopState closing;

void append(char* out, std::size_t& n, std::string_view text) {
    std::memcpy(out + n, text.data(), text.size());
    n += text.size();
}

void drop_empty_top_slots() {
    while (closing.registered > 0 && closing.closers[closing.registered - 1] == nullptr)
        --closing.registered;
}

// Each action leaves the registry before it runs, so an action that stops the run is not run
// again by the stop, which goes on with those below it.
void run_closers() {
    while (closing.registered > 0) {
        --closing.registered;
        CloseAction action = closing.closers[closing.registered];
        closing.closers[closing.registered] = nullptr;
        if (action != nullptr) action();
    }
}

void write_all_quietly(std::string_view bytes) {
    static_cast<void>(protocols::write_all(platform::installed_host(), platform::StdStream::error,
                                           std::span<const char>(bytes.data(), bytes.size())));
}

// Once the closers have run, after any report: a name the report gives as a refused deletion
// is not named twice.
void tell_left_behind() {
    for (std::size_t i = 0; i < closing.left_count; ++i) {
        std::string_view name(closing.left[i].data(), closing.left_length[i]);
        if (closing.stopping && closing.number == DeleteRefused &&
            name == std::string_view(closing.target.data(), closing.target_length)) {
            continue;
        }
        char line[128];
        std::size_t n = 0;
        append(line, n, closing.program.substr(0, 40));
        append(line, n, ": could not remove ");
        append(line, n, name);
        append(line, n, "\r\n");
        write_all_quietly(std::string_view(line, n));
    }
    closing.left_count = 0;
}

// Once everything is closed, in the handler or in a stop that one interrupted; ends the process.
void end_for_request() {
    tell_left_behind();
    if (CloseAction told = closing.on_request; told != nullptr) {
        closing.on_request = nullptr;
        told();
    }
    protocols::end_by_termination(platform::installed_host());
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
    // Names in reports are at most 32 characters, but for a recovery copy's full name; the cap
    // only guards the buffer.
    if (target.size() > 1200) target = target.substr(0, 1200);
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

void stop_with_failure(FailureNumber number, OperationWord word, std::string_view target,
                       OsError cause) {
    // A closer leaves the registry before it runs: a request handled while one is half done
    // would find it gone and leave its file. Held once, should a closer itself stop the run.
    if (!closing.holding) {
        closing.holding = true;
        protocols::hold_termination(platform::installed_host());
    }
    if (!closing.stopping) {
        closing.stopping = true;
        closing.number = number;
        closing.word = word;
        closing.cause = cause;
        closing.target_length = target.copy(closing.target.data(), closing.target.size());
        if (closing.before_report != nullptr) closing.before_report();
        char report[MaxReportLength];
        std::size_t n = format_report(number, word, target, report);
        write_all_quietly(std::string_view(report, n));
    }
    run_closers();
    if (closing.terminating) end_for_request();
    tell_left_behind();
    // A request that came meanwhile is handled here, with nothing left to close, and ends the
    // process by its signal; the observer takes its own hold. The holds of the code the stop
    // left go too: it never returns there.
    closing.holding = false;
    protocols::release_every_hold(platform::installed_host());
    // Once only, should the observer itself meet a failure.
    if (StopObserver observer = closing.observer; observer != nullptr) {
        closing.observer = nullptr;
        observer(closing.number, closing.word,
                 std::string_view(closing.target.data(), closing.target_length), closing.cause);
    }
    platform::end_process(1);
}

void observe_stop(StopObserver observer) {
    closing.observer = observer;
}

void register_closer(CloseAction action) {
    drop_empty_top_slots();
    // A run holds a handful (the nightly's own, the console, the user file and its folder, the
    // scratch file, the rewrite and its new file or recovery copy); more is a fault in the
    // program itself.
    if (closing.registered == MaxCloseActions) std::abort();
    closing.closers[closing.registered++] = action;
}

void unregister_closer(CloseAction action) {
    for (std::size_t i = closing.registered; i > 0; --i) {
        if (closing.closers[i - 1] == action) {
            closing.closers[i - 1] = nullptr;
            break;
        }
    }
    drop_empty_top_slots();
}

void register_before_report(CloseAction action) {
    closing.before_report = action;
}

// An action leaves the registry before it runs: a request handled while one is half done would
// find it gone and leave its file. One that came meanwhile is handled at the end, with nothing
// left to close.
void close_what_is_open() {
    protocols::TerminationHold hold;
    run_closers();
    tell_left_behind();
}

void note_left_behind(std::string_view name) {
    if (closing.left_count == closing.left.size()) return;
    std::size_t i = closing.left_count++;
    closing.left_length[i] = name.copy(closing.left[i].data(), closing.left[i].size());
}

void name_program(std::string_view program) {
    closing.program = program;
}

namespace {
// Runs in the signal handler: no report, no allocation, the closers' plain file calls only.
void close_for_termination() {
    closing.stopping = true;
    closing.terminating = true;
    run_closers();
    end_for_request();
}
}  // namespace

void close_on_termination() {
    protocols::on_termination(platform::installed_host(), close_for_termination);
}

void observe_termination(CloseAction action) {
    closing.on_request = action;
}

bool terminating() {
    return closing.terminating;
}

void reset_failure_state() {
    closing = {};
}

FailureNumber open_failure(OsError error) {
    switch (error) {
        case OsError::access_denied:
        case OsError::busy:  // as the board's own system reports a file it cannot share
            return AccessRefused;
        case OsError::not_found:
            return NotFound;
        case OsError::exists:
            return AlreadyExists;
        case OsError::too_many_open:
            return TooManyOpen;
        case OsError::no_memory:
            return NoMemory;
        case OsError::no_space:
            return DiskFull;
        default:
            return InvalidRequest;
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
