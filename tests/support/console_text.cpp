/*
 * Builds the console text that test expectations are compared with, from small pieces up to whole
 * runs. The full dialogue is one fixed string; the prompt functions cut it at a prompt constant,
 * so those constants have to stay exact substrings of it. The lines that show a file name exist in
 * two layers: one takes the name as it is to appear, the other first shapes it from a directory
 * answer.
 */
#include "console_text.h"

namespace kavro::testing {

// A minus sign takes a column too. With width 4, 7 gives three blanks and "7", while 12345 gives
// "****".
std::string int_field(long value, std::size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() > width) return std::string(width, '*');
    return std::string(width - digits.size(), ' ') + digits;
}

namespace {

// The prefix up to and including `prompt`.
std::string through(std::string_view prompt) {
    // `prompt` has to occur in the dialogue, since the result of `find` is used unchecked; the
    // first occurrence counts.
    std::string p = dialogue_prefix();
    return p.substr(0, p.find(prompt) + prompt.size());
}

}  // namespace

std::string dialogue_prefix() {
    return " KAVRO version 1.01,  made by the KAVRO developers.\r\n"
           " KAVRO since last day called!!!\r\n"
           " You may use this utility without charge.\r\n"
           "\r\n"
           " Do NOT append \\USERLIST.BBS, I will do this for you.\r\n"
           " I expect something as:  C:\\MOLTRAX {ENTER}.\r\n"
           " Enter MOLTRAX User PATHspec:  \r\n"
           " Enter the number of days you wish to use for\r\n"
           " the purge.  I expect something as:  96 {ENTER}.\r\n"
           " Days:  \r\n";
}

std::string up_to_path_prompt() {
    return through(PathPrompt);
}

std::string days_block() {
    // The three characters skipped are the blank, CR and LF that follow the directory prompt in
    // the dialogue, so the block begins at the day-count instructions.
    std::size_t from = up_to_path_prompt().size() + 3;  // " \r\n"
    return through(DaysPrompt).substr(from);
}

std::string stopped_at_path_prompt() {
    return through(PathPrompt) + "\r\n";
}

std::string stopped_at_days_prompt() {
    return through(DaysPrompt) + "\r\n";
}

std::string file_spec(const std::string& answer) {
    std::string name = answer.empty() ? "USERLIST.BBS" : answer + "\\USERLIST.BBS";
    // Pads a short name with blanks and cuts a long one: `C:\MOLTRAX` gives 23 characters and 9
    // blanks.
    name.resize(32, ' ');
    return name;
}

std::string processing_lines_for(const std::string& shown) {
    return " Processing MOLTRAX: " + shown + "\r\nBase date:  3-15-1991\r\n\r\n";
}

std::string processing_lines(const std::string& answer) {
    return processing_lines_for(file_spec(answer));
}

std::string not_found_lines_for(const std::string& shown) {
    return " I couldn't find: " + shown + "\r\n Run me again and get it right this time!\r\n";
}

std::string not_found_lines(const std::string& answer) {
    return not_found_lines_for(file_spec(answer));
}

std::string not_found_run(const std::string& answer) {
    return dialogue_prefix() + processing_lines(answer) + not_found_lines(answer);
}

std::string totals_lines(int processed, int deleted) {
    return "Processed " + int_field(processed, 4) + " users;   Deleted " + int_field(deleted, 4) +
           " users.\r\n\r\nWrote  SCRATCH FILE  in current directory.\r\n\r\n";
}

// The count's 11 columns supply the gap after "sort of", so the literal has no blank there: 250
// comes after eight blanks.
std::string sort_start_lines(int kept) {
    return "Reloading  SCRATCH FILE  from disk!\r\nBeginning sort of" + int_field(kept, 11) +
           " users in RAM!\r\nBe patient - Simple bubble sort in progress!\r\n\r\n";
}

std::string report(int number, const std::string& word, const std::string& target) {
    return "\r\nrun-time error F" + std::to_string(number) + ": " + word + "(" + target +
           ")\r\n\r\n";
}

}  // namespace kavro::testing
