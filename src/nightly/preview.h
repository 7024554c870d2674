// --preview: what a run now would do, found by the run's own checks, changing nothing.
#pragma once

#include "nightly/nightly.h"

namespace kavro::nightly {

// Ends the process with the status a run now would have.
[[noreturn]] void run_preview(const Options& options, const Board& board);

}  // namespace kavro::nightly
