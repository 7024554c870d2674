#include "protocols/termination.h"

#include <atomic>
#include <cstdlib>

namespace kavro::protocols {
namespace {

using platform::TerminationRequest;

// Fixed storage only: the handler reads and writes it, and allocates nothing.
platform::Platform* handling_host = nullptr;
void (*termination_cleanup)() = nullptr;
int hold_depth = 0;
std::atomic_flag handling = ATOMIC_FLAG_INIT;
// Set by the handler before the clean-up runs, and read by it and the end alone.
TerminationRequest handled{};

void on_request(const TerminationRequest& request) {
    // One clean-up: a request that comes while one is handled (a hold the clean-up took and
    // let go delivers it) is let go, and the first ends the process.
    if (handling.test_and_set()) return;
    handled = request;
    if (termination_cleanup != nullptr) termination_cleanup();
    handling_host->end_by_request(handled);
}

}  // namespace

void on_termination(platform::Platform& host, void (*cleanup)()) {
    handling_host = &host;
    termination_cleanup = cleanup;
    host.deliver_termination(on_request);
}

void hold_termination(platform::Platform& host) {
    if (hold_depth++ > 0) return;
    host.block_termination();
}

// A request that came meanwhile is handled here, and a stop then stops the run.
void release_termination(platform::Platform& host) {
    if (hold_depth == 0 || --hold_depth > 0) return;
    host.unblock_termination();
}

void release_every_hold(platform::Platform& host) {
    if (hold_depth == 0) return;
    hold_depth = 1;
    release_termination(host);
}

void end_by_termination(platform::Platform& host) {
    host.end_by_request(handled);
    std::_Exit(1);  // a host that returned has no say in the matter
}

TerminationRequest termination_request() {
    return handled;
}

}  // namespace kavro::protocols
