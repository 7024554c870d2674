// The run: the dialogue, the purge and one of four endings.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ageing/ageing.h"
#include "driver/dialogue.h"

namespace kavro::driver {

// The user file's name built from the directory answer: 32 characters, blank-padded.
using FileSpec = std::array<char, AnswerLength>;

inline std::string_view view(const FileSpec& file_spec) {
    return {file_spec.data(), file_spec.size()};
}

FileSpec compose_file_spec(const DirectoryAnswer& answer);

// How a purge ended. `declined`: the caller's approval was refused, so nothing was sorted or
// written (kavro itself never asks for one).
enum class RunEnding : std::uint8_t { not_found, too_many, nothing_to_do, sorted, declined };

struct RunOutcome {
    RunEnding ending = RunEnding::not_found;
    ageing::PurgeTotals totals;  // all 0 when not found
};

// Asked once the purge has counted, in a run that would sort, before anything of the user file
// changes: false ends the run with the scratch file gone and the file as it was.
using Approval = bool (*)(const ageing::PurgeTotals& totals);

// The run after the dialogue: today's date, the purge of the user file the directory answer
// names and its ending. The console is open already. A failure ends the process through the
// failure stop instead.
RunOutcome run_purge(const DirectoryAnswer& directory, std::int32_t day_limit,
                     Approval approve = nullptr);

// Runs the dialogue, the purge and its ending, and returns the exit status of a normal ending,
// 0; a failure ends the process through the failure stop instead. The caller closes what the
// run leaves registered (`failure::close_what_is_open`) and ends the process with the status.
int run_utility();

}  // namespace kavro::driver
