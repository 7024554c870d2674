// Test builds only: the modules keep fixed state for the one run a process makes. A test that
// makes many runs in one process puts that state back as it was at start before each of them.
// The shipped utility never calls these.
#pragma once

namespace kavro::console {
void reset_console_state();
}
namespace kavro::failure {
void reset_failure_state();
}
namespace kavro::userfile {
void reset_user_file_state();
void reset_scratch_state();
void reset_rewrite_state();
}  // namespace kavro::userfile

namespace kavro::driver {

inline void reset_for_next_run() {
    console::reset_console_state();
    failure::reset_failure_state();
    userfile::reset_user_file_state();
    userfile::reset_scratch_state();
    userfile::reset_rewrite_state();
}

}  // namespace kavro::driver
