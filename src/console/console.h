// The console's output: every line form the operator sees, and the writer that collects records
// with each line end deferred until the next record, the next answer or the end of the run. The
// purge prints its own lines through here; reading the operator's answers is the driver's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kavro::console {

// Asks once whether standard input and output are terminals, and registers the console's
// finish with the failure stop. Called once, before the first record.
void open_console();
[[nodiscard]] bool input_is_terminal();

// Writing.
void put_record(std::string_view text, bool stay_on_line);
void show_line(std::string_view text);
void show_empty_line();
void show_prompt(std::string_view text);
// Writes out every collected byte; a refused write stops the run.
void flush_console();
// Writes the line end still owed and every collected byte.
void finish_console();

// Around an answer the operator types. Where the operator types on the screen the run writes to,
// the typed line end ends the line: a pending line that is no prompt is ended before the answer,
// and no line end is owed after it.
void begin_answer();
void end_answer();

// Line forms. `file_spec` is the user file's name as the run built it, blanks included.
void show_banner_lines();
void show_path_instruction_lines();
void show_path_prompt();
void show_days_instruction_lines();
void show_days_prompt();
void show_processing_line(std::string_view file_spec);
void show_base_date_line(int month, int day, int year);
void show_not_found_lines(std::string_view file_spec);
void show_kept_line(std::int32_t record, const char* name, std::int32_t age);
void show_deleted_line(std::int32_t record, const char* name, std::int32_t age);
void show_totals_lines(std::int32_t processed, std::int32_t deleted);
void show_too_many_lines();
void show_nothing_to_do_lines();
void show_reload_line();
void show_sort_start_lines(std::int32_t kept);
void show_writing_line();
void show_done_line();

// Integer layouts; each writes into `out` and returns the number of characters.
std::size_t int_field(std::int32_t value, int width, char* out);
inline constexpr int FreeIntWidth = 11;
std::size_t free_int_field(std::int32_t value, char* out);

// Puts the module as it is at the start of a process, for tests that make many runs in one.
void reset_console_state();

}  // namespace kavro::console
