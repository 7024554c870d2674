// kavro_inject: the utility over the injecting host (injecting_host.h), which counts its calls
// and, for the tests alone, fails or dies at a chosen one, and records what the run changes on
// disk.
#include "driver/run.h"
#include "failure/failure.h"
#include "injecting_host.h"
#include "platform/platform.h"

// As the utility's own main, with the injecting platform installed.
int main() {
    kavro::testhost::install_injecting_host();
    kavro::failure::close_on_termination();
    const int status = kavro::driver::run_utility();
    kavro::failure::close_what_is_open();
    kavro::platform::end_process(status);
}
