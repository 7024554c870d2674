// The console: every line the operator sees, the two answers, and the writer that turns records
// into bytes with the line end deferred until the next record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kavro::console {

inline constexpr std::size_t AnswerLength = 32;
using DirectoryAnswer = std::array<char, AnswerLength>;
using FileSpec = std::array<char, AnswerLength>;

inline std::string_view view(const FileSpec& file_spec) {
    return {file_spec.data(), file_spec.size()};
}

// Decides whether reading and writing share the console and arranges the end-of-run actions.
// Called once, before the first record.
void open_console();

// Writing.
void put_record(std::string_view text, bool stay_on_line);
void show_line(std::string_view text);
void show_empty_line();
void show_prompt(std::string_view text);
// Writes out every collected byte; a refused write stops the run.
void flush_console();
void finish_console();

// Line forms.
void show_banner_lines();
void show_path_instruction_lines();
void show_path_prompt();
void show_days_instruction_lines();
void show_days_prompt();
void show_processing_line(const FileSpec& file_spec);
void show_base_date_line(int month, int day, int year);
void show_not_found_lines(const FileSpec& file_spec);
void show_kept_line(std::int32_t record, const char* name, std::int32_t age);
void show_deleted_line(std::int32_t record, const char* name, std::int32_t age);
void show_totals_lines(std::int32_t processed, std::int32_t deleted);
void show_too_many_lines();
void show_nothing_to_do_lines();
void show_reload_line();
void show_sort_start_lines(std::int32_t kept);
void show_writing_line();
void show_done_line();

// Answers.
DirectoryAnswer ask_directory();
std::int32_t ask_day_limit(std::int32_t current);

// Integer layouts; each writes into `out` and returns the number of characters.
std::size_t int_field(std::int32_t value, int width, char* out);
inline constexpr int FreeIntWidth = 11;
std::size_t free_int_field(std::int32_t value, char* out);

// The free-form integer reader's conversion of one collected value.
inline constexpr std::size_t MaxValueLength = 260;
struct FreeInteger {
    bool has_value = false;
    std::int32_t value = 0;
    std::uint16_t failure = 0;  // the failure number, 0 when the value was accepted
};
// `overlong` says the value ran past `MaxValueLength` and `text` holds only its start.
FreeInteger convert_free_integer(std::string_view text, bool overlong);

}  // namespace kavro::console
