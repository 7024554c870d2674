#include "console/console.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "failure/failure.h"
#include "platform/platform.h"
#include "protocols/writing.h"

namespace kavro::console {
namespace {

using failure::OperationWord;
using platform::OsError;
using platform::StdStream;

constexpr std::string_view LineEnd = "\r\n";
constexpr std::string_view ConsoleName = "CON";
constexpr std::size_t OutputBufferSize = 65536;

struct ScreenState {
    bool line_pending = false;   // a record was written whose line end is still owed
    bool continue_line = false;  // that record is a prompt: the next one stays on its line
    // Reading and writing share one screen: the operator's typed line ends end lines there.
    bool shared_console = false;
    bool output_is_terminal = false;
    bool input_is_terminal = false;
    // Console text is collected here and written out in large pieces; on a terminal every
    // record goes out at once.
    std::array<char, OutputBufferSize> output{};
    std::size_t output_used = 0;
};
ScreenState console_out;

// Writes the collected bytes; returns the host failure, the bytes being dropped either way.
OsError write_out() {
    std::span<const char> pending(console_out.output.data(), console_out.output_used);
    console_out.output_used = 0;
    return protocols::write_all(platform::installed_host(), StdStream::output, pending);
}

void flush_quietly() {
    static_cast<void>(write_out());
}

void emit(std::string_view bytes) {
    while (!bytes.empty()) {
        if (console_out.output_used == OutputBufferSize) flush_console();
        std::size_t room = std::min(bytes.size(), OutputBufferSize - console_out.output_used);
        std::memcpy(console_out.output.data() + console_out.output_used, bytes.data(), room);
        console_out.output_used += room;
        bytes.remove_prefix(room);
    }
}

void finish_at_end() {
    // A run ended by a signal may be stuck on a full pipe: nothing more goes out.
    if (!failure::terminating()) finish_console();
}

// Text assembled for one record.
class Text {
  public:
    Text& operator<<(std::string_view s) {
        std::memcpy(buf_ + n_, s.data(), s.size());
        n_ += s.size();
        return *this;
    }
    Text& field(std::int32_t value, int width) {
        n_ += int_field(value, width, buf_ + n_);
        return *this;
    }
    Text& free_field(std::int32_t value) {
        n_ += free_int_field(value, buf_ + n_);
        return *this;
    }
    [[nodiscard]] std::string_view str() const { return {buf_, n_}; }

  private:
    char buf_[128];  // only the first n_ bytes are ever read
    std::size_t n_ = 0;
};

}  // namespace

// --- Integer layouts -----------------------------------------------------------------------

namespace {
// "00" to "99", two digits at a time.
constexpr std::array<char, 200> DigitPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();
}  // namespace

std::size_t int_field(std::int32_t value, int width, char* out) {
    // Unsigned magnitude: the most negative value has no positive counterpart.
    std::uint32_t m =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    std::size_t n = value < 0 ? 2 : 1;  // the sign and the first digit
    for (std::uint32_t bound = 10; m >= bound; bound *= 10) {
        ++n;
        if (bound == 1000000000u) break;  // ten digits at most; the next bound would wrap
    }
    auto w = static_cast<std::size_t>(width < 0 ? 0 : width);
    if (n > w) {
        std::memset(out, '*', w);
        return w;
    }
    // Digits straight into place from the right, two at a time: two such fields per user line.
    char* last = out + w;
    for (; m >= 100; m /= 100) {
        last -= 2;
        std::memcpy(last, DigitPairs.data() + 2 * (m % 100), 2);
    }
    if (m >= 10) {
        last -= 2;
        std::memcpy(last, DigitPairs.data() + 2 * m, 2);
    } else {
        *--last = static_cast<char>('0' + m);
    }
    if (value < 0) *--last = '-';
    for (char* p = out; p < last; ++p)
        *p = ' ';
    return w;
}

std::size_t free_int_field(std::int32_t value, char* out) {
    return int_field(value, FreeIntWidth, out);
}

// --- Writing -------------------------------------------------------------------------------

void open_console() {
    platform::Platform& os = platform::installed_host();
    console_out.input_is_terminal = os.is_terminal(StdStream::input);
    console_out.output_is_terminal = os.is_terminal(StdStream::output);
    console_out.shared_console = console_out.input_is_terminal && console_out.output_is_terminal;
    failure::register_before_report(flush_quietly);
    // First in, so closed last: every file is closed before the console's last line end.
    failure::register_closer(finish_at_end);
}

bool input_is_terminal() {
    return console_out.input_is_terminal;
}

void reset_console_state() {
    console_out = {};
}

void put_record(std::string_view text, bool stay_on_line) {
    if (console_out.continue_line) {
        emit(" ");
    } else if (console_out.line_pending) {
        emit(LineEnd);
    }
    emit(text);
    console_out.line_pending = true;
    console_out.continue_line = stay_on_line;
    if (console_out.output_is_terminal) flush_console();
}

void show_line(std::string_view text) {
    put_record(text, false);
}
void show_empty_line() {
    put_record({}, false);
}
void show_prompt(std::string_view text) {
    put_record(text, true);
}

void flush_console() {
    OsError error = write_out();
    if (error != OsError::none) {
        failure::stop_with_failure(failure::write_failure(error), OperationWord::write,
                                   ConsoleName);
    }
}

void finish_console() {
    if (console_out.line_pending) {
        console_out.line_pending = false;
        emit(LineEnd);
    }
    flush_console();
}

void begin_answer() {
    if (!console_out.shared_console) return;
    if (console_out.line_pending && !console_out.continue_line) emit(LineEnd);
    console_out.continue_line = false;
}

void end_answer() {
    if (console_out.shared_console) console_out.line_pending = false;
}

// --- Line forms ----------------------------------------------------------------------------

void show_banner_lines() {
    show_line(" KAVRO version 1.01,  made by the KAVRO developers.");
    show_line(" KAVRO since last day called!!!");
    show_line(" You may use this utility without charge.");
    show_empty_line();
}

void show_path_instruction_lines() {
    show_line(" Do NOT append \\USERLIST.BBS, I will do this for you.");
    show_line(" I expect something as:  C:\\MOLTRAX {ENTER}.");
}

void show_path_prompt() {
    show_prompt(" Enter MOLTRAX User PATHspec: ");
}

void show_days_instruction_lines() {
    show_line(" Enter the number of days you wish to use for");
    show_line(" the purge.  I expect something as:  96 {ENTER}.");
}

void show_days_prompt() {
    show_prompt(" Days: ");
}

void show_processing_line(std::string_view file_spec) {
    Text t;
    t << " Processing MOLTRAX: " << file_spec;
    show_line(t.str());
}

void show_base_date_line(int month, int day, int year) {
    Text t;
    t << "Base date: ";
    t.field(static_cast<std::int16_t>(month), 2) << "-";
    t.field(static_cast<std::int16_t>(day), 2) << "-";
    t.field(static_cast<std::int16_t>(year), 4);
    show_line(t.str());
}

void show_not_found_lines(std::string_view file_spec) {
    Text t;
    t << " I couldn't find: " << file_spec;
    show_line(t.str());
    show_line(" Run me again and get it right this time!");
}

namespace {
constexpr std::size_t NameWidth = 20;

void show_user_line(std::int32_t record, const char* name, std::int32_t age,
                    std::string_view verdict) {
    // One line per user, so the common case is laid out straight into the output buffer; the
    // bytes are those that put_record would collect.
    const std::size_t length = LineEnd.size() + 5 + 1 + NameWidth + 6 + verdict.size();
    if (!console_out.continue_line && OutputBufferSize - console_out.output_used >= length) {
        char* const start = console_out.output.data();
        char* p = start + console_out.output_used;
        if (console_out.line_pending) {
            std::memcpy(p, LineEnd.data(), LineEnd.size());
            p += LineEnd.size();
        }
        p += int_field(record, 5, p);
        *p++ = ' ';
        std::memcpy(p, name, NameWidth);
        p += NameWidth;
        p += int_field(age, 6, p);
        std::memcpy(p, verdict.data(), verdict.size());
        p += verdict.size();
        console_out.output_used = static_cast<std::size_t>(p - start);
        console_out.line_pending = true;
        if (console_out.output_is_terminal) flush_console();
        return;
    }
    Text t;
    t.field(record, 5) << " " << std::string_view(name, NameWidth);
    t.field(age, 6) << verdict;
    show_line(t.str());
}
}  // namespace

void show_kept_line(std::int32_t record, const char* name, std::int32_t age) {
    show_user_line(record, name, age, " Saved.");
}

void show_deleted_line(std::int32_t record, const char* name, std::int32_t age) {
    show_user_line(record, name, age, " Deleted.");
}

void show_totals_lines(std::int32_t processed, std::int32_t deleted) {
    Text t;
    t << "Processed ";
    t.field(processed, 4) << " users;   Deleted ";
    t.field(deleted, 4) << " users.";
    show_line(t.str());
    show_empty_line();
    show_line("Wrote  SCRATCH FILE  in current directory.");
    show_empty_line();
}

void show_too_many_lines() {
    show_line("More than 1000 records, sort abandoned!");
    show_empty_line();
}

void show_nothing_to_do_lines() {
    show_line("There was nothing to do!");
    show_empty_line();
}

void show_reload_line() {
    show_line("Reloading  SCRATCH FILE  from disk!");
}

void show_sort_start_lines(std::int32_t kept) {
    Text t;
    t << "Beginning sort of";
    t.free_field(kept) << " users in RAM!";
    show_line(t.str());
    show_line("Be patient - Simple bubble sort in progress!");
    show_empty_line();
}

void show_writing_line() {
    show_line("Writing sorted USERLIST to DISK!");
}

void show_done_line() {
    show_line("I'm done!");
}

}  // namespace kavro::console
