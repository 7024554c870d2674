/*
 * Arms the termination handler before the run can open anything, closes whatever stays registered
 * afterwards, then ends the process with the run's status.
 */
#include "driver/run.h"
#include "failure/failure.h"
#include "platform/platform.h"
#include "protocols/standard_streams.h"

// The command line is ignored.
int main() {
    kavro::protocols::guard_standard_streams(kavro::platform::installed_host());
    kavro::failure::close_on_termination();
    const int status = kavro::driver::run_utility();
    kavro::failure::close_what_is_open();
    kavro::platform::end_process(status);
}
