#include "console/input.h"

#include <array>
#include <span>

#include "console/console.h"
#include "failure/failure.h"
#include "platform/platform.h"

namespace kavro::console {
namespace {

using failure::OperationWord;
using platform::IoResult;
using platform::OsError;

constexpr std::string_view ConsoleName = "CON";
// The console's input buffer: one read of a terminal gives at most this much of a line.
constexpr std::size_t PieceSize = 132;
constexpr std::size_t RedirectedBlockSize = 65536;
constexpr char EndOfFileCharacter = 0x1A;
constexpr int EndOfLine = -1;

struct InputState {
    // The current piece of standard input and the place reading has reached in it.
    std::array<char, PieceSize> piece{};
    std::size_t piece_length = 0;
    std::size_t piece_next = 0;
    // Redirected input, read in blocks and handed out a line at a time, as a terminal hands
    // out typed lines, so that the rules for a piece hold whatever the input is.
    std::array<char, RedirectedBlockSize> block{};
    std::size_t block_next = 0;
    std::size_t block_end = 0;
};
InputState console_in;

[[noreturn]] void stop_reading(failure::FailureNumber number) {
    failure::stop_with_failure(number, OperationWord::read, ConsoleName);
}

// Up to and including the next line feed of redirected input, at most `into.size()` bytes. A
// read failure after some bytes of the line waits for the next call.
IoResult next_redirected_line(std::span<char> into) {
    std::size_t n = 0;
    while (n < into.size()) {
        if (console_in.block_next == console_in.block_end) {
            IoResult got = platform::installed_host().read_console(console_in.block);
            if (got.error != OsError::none) return n > 0 ? IoResult{n, OsError::none} : got;
            if (got.count == 0) break;
            console_in.block_next = 0;
            console_in.block_end = got.count;
        }
        char c = console_in.block[console_in.block_next++];
        into[n++] = c;
        if (c == '\n') break;
    }
    return {n, OsError::none};
}

bool is_end_of_input(std::size_t n) {
    const std::array<char, PieceSize>& piece = console_in.piece;
    if (n >= 3 && piece[n - 3] == EndOfFileCharacter) return true;
    // The host ends its lines with a line feed alone.
    return n >= 2 && piece[n - 1] == '\n' && piece[n - 2] == EndOfFileCharacter;
}

// Reads the next piece; false when a line's continuation finds the input at its end.
bool read_piece(bool continuing) {
    flush_console();
    const bool terminal = input_is_terminal();
    IoResult got = terminal ? platform::installed_host().read_console(console_in.piece)
                            : next_redirected_line(console_in.piece);
    if (got.error != OsError::none) stop_reading(failure::read_failure(got.error));
    console_in.piece_length = got.count;
    console_in.piece_next = 0;
    if (got.count == 0) {
        if (continuing) return false;
        stop_reading(failure::EndOfInput);
    }
    if (is_end_of_input(got.count)) stop_reading(failure::EndOfInput);
    if (terminal && got.count == PieceSize && console_in.piece[got.count - 1] != '\n') {
        stop_reading(failure::LineTooLong);
    }
    return true;
}

// Reads the first piece of the next line of input; the end of input there stops the run.
void read_next_line() {
    read_piece(false);
}

// A line goes on past its piece only when the piece filled the buffer without a line feed.
bool line_goes_on() {
    return console_in.piece_length == PieceSize &&
           console_in.piece[console_in.piece_length - 1] != '\n';
}

// The next character of the current line; EndOfLine at a CR, an LF or the line's last byte.
int next_in_line() {
    for (;;) {
        if (console_in.piece_next < console_in.piece_length) {
            char c = console_in.piece[console_in.piece_next];
            if (c == '\r' || c == '\n') return EndOfLine;
            ++console_in.piece_next;
            return static_cast<unsigned char>(c);
        }
        if (!line_goes_on() || !read_piece(true)) {
            console_in.piece_length = console_in.piece_next = 0;
            return EndOfLine;
        }
    }
}

void discard_rest_of_line() {
    for (;;) {
        while (console_in.piece_next < console_in.piece_length) {
            if (console_in.piece[console_in.piece_next++] == '\n') return;
        }
        if (!line_goes_on() || !read_piece(true)) return;
    }
}

bool is_value_end(int c) {
    return c == EndOfLine || c == ' ' || c == '\t' || c == ',' || c == '/';
}

}  // namespace

DirectoryAnswer ask_directory() {
    begin_answer();
    read_next_line();
    DirectoryAnswer answer;
    answer.fill(' ');
    for (std::size_t i = 0; i < answer.size(); ++i) {
        int c = next_in_line();
        if (c == EndOfLine) break;
        answer[i] = static_cast<char>(c);
    }
    discard_rest_of_line();
    end_answer();
    return answer;
}

std::int32_t ask_day_limit(std::int32_t current) {
    begin_answer();
    read_next_line();
    int c = next_in_line();
    for (;;) {
        if (c == ' ' || c == '\t') {
            c = next_in_line();
        } else if (c == EndOfLine) {
            // A blank line is passed over; the answer may stand on a later one.
            discard_rest_of_line();
            read_next_line();
            c = next_in_line();
        } else {
            break;
        }
    }
    if (c == ',' || c == '/') {
        discard_rest_of_line();
        end_answer();
        return current;
    }
    char value[MaxValueLength];
    std::size_t length = 0;
    bool overlong = false;
    for (; !is_value_end(c); c = next_in_line()) {
        if (length < MaxValueLength) {
            value[length++] = static_cast<char>(c);
        } else {
            overlong = true;
        }
    }
    discard_rest_of_line();
    end_answer();
    FreeFormNumber got = convert_free_form_number(std::string_view(value, length), overlong);
    if (got.failure != 0) stop_reading(got.failure);
    return got.has_value ? got.value : current;
}

void reset_input_state() {
    console_in = {};
}

}  // namespace kavro::console
