// The console text the utility must write, line by line, for the runs' fixed date 15 March 1991;
// every test that checks output builds it from here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavro::testing {

// A number right-aligned in `width` columns, or stars where it does not fit, as the report
// lines lay numbers out.
std::string int_field(long value, std::size_t width);

inline constexpr const char* PathPrompt = " Enter MOLTRAX User PATHspec: ";
inline constexpr const char* DaysPrompt = " Days: ";

// The dialogue up to the processing line, for answers given on redirected streams (each prompt
// followed by the blank and line end owed to the next record).
std::string dialogue_prefix();
// On a terminal: the screen up to and including the directory prompt, and the day-count
// instructions and prompt as they follow the directory answer.
std::string up_to_path_prompt();
std::string days_block();
// Standard output when the run stops at a prompt: everything up to it, then the owed line end.
std::string stopped_at_path_prompt();
std::string stopped_at_days_prompt();

// The user file's name as the run shows it, 32 characters, built from a directory answer.
std::string file_spec(const std::string& answer);
// The processing line, the base-date line and the empty line, for the shown name `shown`.
std::string processing_lines_for(const std::string& shown);
std::string processing_lines(const std::string& answer);
// The two lines of the not-found ending.
std::string not_found_lines_for(const std::string& shown);
std::string not_found_lines(const std::string& answer);
// A whole not-found run on redirected streams.
std::string not_found_run(const std::string& answer);
// The totals lines and their trailing empty line.
std::string totals_lines(int processed, int deleted);
// From the reload line to the empty line after the sort notices.
std::string sort_start_lines(int kept);
// The rewrite's first line, and its two lines when it succeeds.
inline constexpr const char* RewriteStartLine = "Writing sorted USERLIST to DISK!\r\n";
inline constexpr const char* RewriteLines = "Writing sorted USERLIST to DISK!\r\nI'm done!\r\n";
inline constexpr const char* NothingToDoLines = "There was nothing to do!\r\n\r\n";
inline constexpr const char* TooManyLines = "More than 1000 records, sort abandoned!\r\n\r\n";

// The report a failure stop writes to standard error.
std::string report(int number, const std::string& word, const std::string& target);

}  // namespace kavro::testing
