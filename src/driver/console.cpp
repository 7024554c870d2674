/*
 * Collects the run's console text in one buffer and reads the operator's answers from standard
 * input in pieces. Each record's line end is held back until the next record, an answer or the
 * finish shows whether it is needed. Both directions share the file-level flags and buffers: each
 * read flushes the output first, and an answer typed on a shared screen cancels the line end owed.
 * An answer runs from begin_answer through start_new_line, next_in_line and discard_rest_of_line
 * to answer_consumed. open_console has to come before the first record, as it sets the terminal
 * flags and registers the final flush.
 */
#include <algorithm>
#include <array>
#include <cstring>

#include "driver/console.h"
#include "driver/run_state.h"
#include "failure/failure.h"
#include "platform/platform.h"

namespace kavro::console {
namespace {

using failure::OperationWord;
using platform::OsError;
using platform::StdStream;

constexpr std::string_view LineEnd = "\r\n";
constexpr std::string_view ConsoleName = "CON";
// Also the limit for a typed line: a terminal piece that fills it without a line feed stops the
// run, while a line from a file or pipe may go on over several pieces.
constexpr std::size_t InputBufferSize = 132;
constexpr char EndOfFileCharacter = 0x1A;

// line_pending means the last record's line end is still owed. continue_line marks that record as
// a prompt and takes precedence: what follows is joined by a space instead.
struct Flags {
    bool line_pending = false;
    bool continue_line = false;
};

Flags flags;
// Set when input and output are both terminals, so that the operator's Enter also moves the output
// to a new line. With either one redirected, the line end stays owed.
bool shared_console = false;
bool output_is_terminal = false;
bool input_is_terminal = false;

// Console text is collected here and written out in large pieces; on a terminal every record
// goes out at once.
char output[65536];
std::size_t output_used = 0;

// Writes the collected bytes; returns the host failure, the bytes being dropped either way.
OsError write_out() {
    std::span<const char> pending(output, output_used);
    // Cleared before the first write, so that a failure stop, which flushes again through
    // flush_quietly, does not send the same bytes twice.
    output_used = 0;
    while (!pending.empty()) {
        platform::IoResult put = platform::os().write_stream(StdStream::output, pending);
        if (put.error != OsError::none) return put.error;
        // A write that takes nothing yet reports no error would repeat forever, so it counts as a
        // full device.
        if (put.count == 0) return OsError::no_space;
        pending = pending.subspan(put.count);
    }
    return OsError::none;
}

// Runs while a failure is being reported, so a further write error is dropped; flush_console would
// start a second stop from inside the first.
void flush_quietly() {
    static_cast<void>(write_out());
}

void emit(std::string_view bytes) {
    if (bytes.empty()) return;
    if (sizeof output - output_used >= bytes.size()) {
        std::memcpy(output + output_used, bytes.data(), bytes.size());
        output_used += bytes.size();
        return;
    }
    // Text that does not fit is split at the buffer's end. With 65530 bytes used and 10 to add, 6
    // fill the buffer, it is flushed, and the other 4 start it afresh.
    while (!bytes.empty()) {
        if (output_used == sizeof output) flush_console();
        std::size_t room = std::min(bytes.size(), sizeof output - output_used);
        std::memcpy(output + output_used, bytes.data(), room);
        output_used += room;
        bytes.remove_prefix(room);
    }
}

void finish_at_end() {
    finish_console();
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
    // The view points into this object, so it has to be used while the Text still exists.
    [[nodiscard]] std::string_view str() const { return {buf_, n_}; }

  private:
    char buf_[128];  // only the first n_ bytes are ever read
    std::size_t n_ = 0;
};

// --- Reading -------------------------------------------------------------------------------

// The current piece of standard input and the place reading has reached in it.
char piece[InputBufferSize];
std::size_t piece_length = 0;
std::size_t piece_next = 0;

[[noreturn]] void stop_reading(failure::FailureNumber number) {
    failure::stop_with_failure(number, OperationWord::read, ConsoleName);
}

// Looks for the end-of-file character just ahead of the line end: third from last when CR LF
// follows, second from last when a lone LF does. Text before it makes no difference; the whole
// piece then counts as the end of input.
bool is_end_of_input(std::size_t n) {
    if (n >= 3 && piece[n - 3] == EndOfFileCharacter) return true;
    // The host ends its lines with a line feed alone.
    return n >= 2 && piece[n - 1] == '\n' && piece[n - 2] == EndOfFileCharacter;
}

// Reads the next piece; false when a line's continuation finds the input at its end.
bool read_piece(bool continuing) {
    // The prompt may still be in the buffer and has to be out before the read waits for an answer.
    flush_console();
    platform::IoResult got = platform::os().read_console(std::span<char>(piece, InputBufferSize));
    if (got.error != OsError::none) stop_reading(failure::read_failure(got.error));
    piece_length = got.count;
    piece_next = 0;
    if (got.count == 0) {
        // A last line of exactly 132 bytes with no line feed leads here: the empty read just ends
        // that line. Without a line begun, it stops the run.
        if (continuing) return false;
        stop_reading(failure::EndOfInput);
    }
    if (is_end_of_input(got.count)) stop_reading(failure::EndOfInput);
    if (input_is_terminal && got.count == InputBufferSize && piece[got.count - 1] != '\n') {
        stop_reading(failure::LineTooLong);
    }
    return true;
}

// A line goes on past its piece only when the piece filled the buffer without a line feed.
bool line_goes_on() {
    // A shorter piece is a complete line even without a line feed, as at the end of a file.
    return piece_length == InputBufferSize && piece[piece_length - 1] != '\n';
}

// Characters are returned as unsigned values from 0 to 255, so byte 0xFF cannot be mistaken for
// this mark.
constexpr int EndOfLine = -1;

// The next character of the current line; EndOfLine at a CR, an LF or the line's last byte.
int next_in_line() {
    for (;;) {
        if (piece_next < piece_length) {
            char c = piece[piece_next];
            // The CR or LF is left unread: further calls give EndOfLine again, and
            // discard_rest_of_line can still find the line feed.
            if (c == '\r' || c == '\n') return EndOfLine;
            ++piece_next;
            return static_cast<unsigned char>(c);
        }
        if (!line_goes_on() || !read_piece(true)) {
            // With both at zero line_goes_on is false, so later calls for this line,
            // discard_rest_of_line included, return without another read.
            piece_length = piece_next = 0;
            return EndOfLine;
        }
    }
}

// Keeps the tail of a long line from being taken as the next answer. For a 200-byte line from a
// file, the first piece holds 132 bytes and a second read fetches the rest up to the line feed.
void discard_rest_of_line() {
    for (;;) {
        while (piece_next < piece_length) {
            if (piece[piece_next++] == '\n') return;
        }
        if (!line_goes_on() || !read_piece(true)) return;
    }
}

// The result needs no check: with false passed, an empty read stops the run instead of returning.
void start_new_line() {
    read_piece(false);
}

void begin_answer() {
    if (shared_console) {
        // A prompt gets no line end, since the answer is typed behind it. Clearing continue_line
        // then keeps the next record from starting with the joining space.
        if (flags.line_pending && !flags.continue_line) emit(LineEnd);
        flags.continue_line = false;
    }
}

void answer_consumed() {
    // The typed Enter has ended the line already; a line end still owed would show as an empty
    // line.
    if (shared_console) flags.line_pending = false;
}

bool is_value_end(int c) {
    return c == EndOfLine || c == ' ' || c == '\t' || c == ',' || c == '/';
}

}  // namespace

void reset_console_state() {
    flags = {};
    shared_console = output_is_terminal = input_is_terminal = false;
    // Collected output is dropped unwritten. The arrays keep their old bytes, which the zero
    // counts put out of reach.
    output_used = piece_length = piece_next = 0;
}

// --- Integer layouts -----------------------------------------------------------------------

namespace {
// "00" to "99", two digits at a time.
constexpr std::array<char, 200> DigitPairs = [] {
    // The digits of k stand at 2k and 2k + 1, so 42 is found at offset 84.
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();
}  // namespace

// Right-aligns the value in exactly width characters, without a terminator. A value that does not
// fit gives asterisks, as -12345 does in width 5, and a width of zero or less writes nothing.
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
    // For -1234 in width 6 this places 34 and leaves m at 12; then come 12, the sign and one
    // leading blank.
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

// Eleven characters hold even -2147483648, so this layout cannot turn into asterisks.
std::size_t free_int_field(std::int32_t value, char* out) {
    return int_field(value, FreeIntWidth, out);
}

// --- Writing -------------------------------------------------------------------------------

void open_console() {
    platform::Platform& os = platform::os();
    input_is_terminal = os.is_terminal(StdStream::input);
    output_is_terminal = os.is_terminal(StdStream::output);
    shared_console = input_is_terminal && output_is_terminal;
    failure::register_before_report(flush_quietly);
    failure::register_closer(failure::Closer::console, finish_at_end);
}

// Settles what the previous record left open before adding its own text, and leaves its own line
// end owed. When answers come from a file, the record after a prompt therefore appears on the
// prompt's line.
void put_record(std::string_view text, bool stay_on_line) {
    if (flags.continue_line) {
        emit(" ");
    } else if (flags.line_pending) {
        emit(LineEnd);
    }
    emit(text);
    flags.line_pending = true;
    flags.continue_line = stay_on_line;
    if (output_is_terminal) flush_console();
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
    if (flags.line_pending) {
        // Cleared before emit, which may flush and stop the run; a second finish through the
        // registered closer then adds no further line end.
        flags.line_pending = false;
        emit(LineEnd);
    }
    flush_console();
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

void show_processing_line(const FileSpec& file_spec) {
    Text t;
    t << " Processing MOLTRAX: " << view(file_spec);
    show_line(t.str());
}

void show_base_date_line(int month, int day, int year) {
    Text t;
    t << "Base date: ";
    // Short numbers are padded with blanks, not zeros: 5 March 1991 appears as " 3- 5-1991".
    t.field(static_cast<std::int16_t>(month), 2) << "-";
    t.field(static_cast<std::int16_t>(day), 2) << "-";
    t.field(static_cast<std::int16_t>(year), 4);
    show_line(t.str());
}

void show_not_found_lines(const FileSpec& file_spec) {
    Text t;
    t << " I couldn't find: " << view(file_spec);
    show_line(t.str());
    show_line(" Run me again and get it right this time!");
}

namespace {
constexpr std::size_t NameWidth = 20;

// name must supply at least 20 readable bytes; it is copied at full width and needs no terminator.
void show_user_line(std::int32_t record, const char* name, std::int32_t age,
                    std::string_view verdict) {
    // One line per user, so the common case is laid out straight into the output buffer; the
    // bytes are those that put_record would collect.
    const std::size_t length = LineEnd.size() + 5 + 1 + NameWidth + 6 + verdict.size();
    // length allows for a line end even if none is owed: 41 bytes for a kept user, 43 for a
    // deleted one. After a prompt, or with less room, the slower path lets put_record add the
    // space and emit split the text.
    if (!flags.continue_line && sizeof output - output_used >= length) {
        char* p = output + output_used;
        if (flags.line_pending) {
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
        output_used = static_cast<std::size_t>(p - output);
        flags.line_pending = true;
        if (output_is_terminal) flush_console();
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
    // Totals above 9999 do not fit the four places and appear as asterisks.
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
    // The field brings its own leading blanks, ten of them for a single digit, so the text before
    // it ends without a space.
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

// --- Answers -------------------------------------------------------------------------------

DirectoryAnswer ask_directory() {
    begin_answer();
    start_new_line();
    DirectoryAnswer answer;
    // Blanks pad a short answer, and an empty line gives all blanks. Characters beyond the array's
    // size are discarded with the rest of the line.
    answer.fill(' ');
    for (std::size_t i = 0; i < answer.size(); ++i) {
        int c = next_in_line();
        if (c == EndOfLine) break;
        answer[i] = static_cast<char>(c);
    }
    discard_rest_of_line();
    answer_consumed();
    return answer;
}

// Takes the first value on the first line that is not blank, so "96, 30" hands 96 to the
// conversion. current comes back when the line opens with a separator or the conversion finds no
// value.
std::int32_t ask_day_limit(std::int32_t current) {
    begin_answer();
    start_new_line();
    int c = next_in_line();
    for (;;) {
        if (c == ' ' || c == '\t') {
            c = next_in_line();
        } else if (c == EndOfLine) {
            // A blank line is passed over; the answer may stand on a later one.
            discard_rest_of_line();
            // The prompt is not shown again, and if the input ends here the run stops.
            start_new_line();
            c = next_in_line();
        } else {
            break;
        }
    }
    if (c == ',' || c == '/') {
        discard_rest_of_line();
        answer_consumed();
        return current;
    }
    char value[MaxValueLength];
    std::size_t length = 0;
    bool overlong = false;
    for (; !is_value_end(c); c = next_in_line()) {
        if (length < MaxValueLength) {
            value[length++] = static_cast<char>(c);
        } else {
            // Further characters are counted as excess but not stored, and the conversion is told
            // that the value was cut.
            overlong = true;
        }
    }
    discard_rest_of_line();
    // Comes before the conversion, so if a bad number stops the run, no line end is still owed on
    // a shared screen.
    answer_consumed();
    FreeInteger got = convert_free_integer(std::string_view(value, length), overlong);
    if (got.failure != 0) stop_reading(got.failure);
    return got.has_value ? got.value : current;
}

}  // namespace kavro::console
