// The standard streams guarded before the run opens anything.
#pragma once

#include "platform/platform.h"

namespace kavro::protocols {

// Each standard stream that is closed gets a stand-in, so that no file of the run can take
// its number and have the run's reports written into it. The stream stays closed to the run.
void guard_standard_streams(platform::Platform& host);

}  // namespace kavro::protocols
