// The run: the dialogue, the purge and one of four endings.
#pragma once

#include <array>
#include <string_view>

#include "driver/dialogue.h"

namespace kavro::driver {

// The user file's name built from the directory answer: 32 characters, blank-padded.
using FileSpec = std::array<char, AnswerLength>;

inline std::string_view view(const FileSpec& file_spec) {
    return {file_spec.data(), file_spec.size()};
}

FileSpec compose_file_spec(const DirectoryAnswer& answer);

// Runs the dialogue, the purge and its ending, and returns the exit status of a normal ending,
// 0; a failure ends the process through the failure stop instead. The caller closes what the
// run leaves registered (`failure::close_what_is_open`) and ends the process with the status.
int run_utility();

}  // namespace kavro::driver
