// Whole buffers through the seam: every byte written, a buffer filled from an offset, a file
// copied into another.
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

// `into` filled from offset `at` of `file`, as far as the file goes (its position untouched):
// the count read, or the first failure.
platform::IoResult read_fully_at(platform::Platform& host, platform::FileHandle file,
                                 std::int64_t at, std::span<char> into);

// Every byte of `from`, read at its offsets (so its position stays where its holder has it),
// written to `to` through `buffer`; the first failure, if any. Plain calls alone.
platform::OsError copy_all(platform::Platform& host, platform::FileHandle from,
                           platform::FileHandle to, std::span<char> buffer);

}  // namespace kavro::protocols
