// Writing every byte of a buffer through the seam.
#pragma once

#include <span>

#include "platform/platform.h"

namespace kavro::protocols {

// Every byte written, a piece at a time as the host takes them; a write that takes none is a
// full disk. The first failure, if any. Plain calls of the seam alone: a termination handler
// may use them.
platform::OsError write_all(platform::Platform& host, platform::FileHandle file,
                            std::span<const char> bytes);
platform::OsError write_all(platform::Platform& host, platform::StdStream stream,
                            std::span<const char> bytes);

}  // namespace kavro::protocols
