// The operator's two answers: the directory that holds the user list and the day count, read
// from standard input as the console's free-form reader would.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kavro::console {

inline constexpr std::size_t AnswerLength = 32;
using DirectoryAnswer = std::array<char, AnswerLength>;

DirectoryAnswer ask_directory();
// The day count; `current` where the answer holds no value.
std::int32_t ask_day_limit(std::int32_t current);

// The day-count reader's conversion of one collected value: [r*][sign][b#]digits.
inline constexpr std::size_t MaxValueLength = 260;
struct FreeFormNumber {
    bool has_value = false;
    std::int32_t value = 0;
    std::uint16_t failure = 0;  // the failure number, 0 when the value was accepted
};
// `overlong` says the value ran past `MaxValueLength` and `text` holds only its start.
FreeFormNumber convert_free_form_number(std::string_view text, bool overlong);

// Puts the module as it is at the start of a process, for tests that make many runs in one.
void reset_input_state();

}  // namespace kavro::console
