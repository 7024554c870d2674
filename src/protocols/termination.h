// Termination requests (an interrupt, a hang-up, a closed console) over the host's delivery of
// them: the run's holds, the one clean-up and the end by the request.
#pragma once

#include "platform/platform.h"

namespace kavro::protocols {

// From now on a request runs `cleanup` once, at once, from the handler itself, wherever the
// run is (so only plain file calls of the seam may be made there), and then ends the process
// by the request; `cleanup` may end it itself with `end_by_termination`.
void on_termination(platform::Platform& host, void (*cleanup)());

// Requests wait from `hold_termination` to the matching `release_termination` (they nest):
// the span where the user file is not whole, or a file is made or gone but its clean-up not
// yet registered or unregistered. A stop from the terminal waits too.
void hold_termination(platform::Platform& host);
void release_termination(platform::Platform& host);
// Every hold let go at once, for a stop that never returns to the code that took them; a
// request that came meanwhile is handled here.
void release_every_hold(platform::Platform& host);

// Ends the process as the request being handled asks. Safe in the handler.
[[noreturn]] void end_by_termination(platform::Platform& host);
// The request being handled; no name where none is. Safe in the handler.
platform::TerminationRequest termination_request();

// Holds termination requests while it lives, on the platform in use.
class TerminationHold {
  public:
    TerminationHold() { hold_termination(platform::installed_host()); }
    ~TerminationHold() { release_termination(platform::installed_host()); }
    TerminationHold(const TerminationHold&) = delete;
    TerminationHold& operator=(const TerminationHold&) = delete;
};

}  // namespace kavro::protocols
