// The run: the dialogue, the purge and one of four endings.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ageing/ageing.h"
#include "console/input.h"
#include "driver/purge.h"

namespace kavro::driver {

// The operator's answer naming the directory, as the console reads it.
using console::AnswerLength;
using console::DirectoryAnswer;

// The user file's name built from the directory answer: 32 characters, blank-padded.
using FileSpec = std::array<char, AnswerLength>;

inline std::string_view view(const FileSpec& file_spec) {
    return {file_spec.data(), file_spec.size()};
}

FileSpec compose_file_spec(const DirectoryAnswer& answer);

// How a purge ended. `declined`: the caller refused the rewrite, so nothing was sorted or
// written (kavro itself never does).
enum class RunEnding : std::uint8_t { not_found, too_many, nothing_to_do, sorted, declined };

struct RunOutcome {
    RunEnding ending = RunEnding::not_found;
    ageing::PurgeTotals totals;  // all 0 when not found
};

// kavro's purge after the dialogue, in steps for a caller that puts its own between them. The
// console is open already; a failure ends the process through the failure stop.
//
// Today's date and the list's name shown, and the list opened for the run: false where it is
// not there (the run's lines for that shown).
struct Started {
    bool found = false;
    ageing::DayNumber today = 0;
};
Started start_purge(Purge& purge, const DirectoryAnswer& directory);
// The pass with kavro's line for every user and its totals; `also` is told of each user too.
ageing::PurgeTotals count_purge(Purge& purge, const Started& started, std::int32_t day_limit,
                                PurgeWatch* also = nullptr);
// The ending the counts call for, its lines shown where the run ends there: `sorted` where
// the rewrite is to follow.
RunEnding ending_of(const ageing::PurgeTotals& totals);
// The kept users sorted and written back, with the run's lines.
void commit_purge(Purge& purge, const ageing::PurgeTotals& totals);

// The whole purge, the steps in turn.
RunOutcome run_purge(const DirectoryAnswer& directory, std::int32_t day_limit);

// Runs the dialogue, the purge and its ending, and returns the exit status of a normal ending,
// 0; a failure ends the process through the failure stop instead. The caller closes what the
// run leaves registered (`failure::close_what_is_open`) and ends the process with the status.
int run_utility();

}  // namespace kavro::driver
