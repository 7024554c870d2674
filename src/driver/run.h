// The run: the dialogue, the purge and one of four endings.
#pragma once

#include "driver/console.h"

namespace kavro::driver {

// Never returns: the run ends through the end-of-run closing, with status 0 in every normal
// ending and 1 after a failure.
[[noreturn]] void run_utility();

console::FileSpec compose_file_spec(const console::DirectoryAnswer& answer);

}  // namespace kavro::driver
