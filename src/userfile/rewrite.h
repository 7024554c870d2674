// The rewrite of the user file with the kept users, and the preview's foresight of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "userfile/record.h"

namespace kavro::userfile {

// With the user file open: whether the run could take a lease on it now (taken and let go at
// once, nothing else changed). `busy`: another program has it open; `unsupported`: no lease
// here (not the file's owner, the file system, the host).
platform::OsError probe_lease();
// For the preview of a run that would sort: the rewrite's first checks, stopping as the rewrite
// would stop there (the file could be written, `probe_lease` not busy); nothing is changed.
void probe_rewrite();

// Replaces the user file's content with entries 1 to `kept` of the table: a new file beside it
// takes the old one's place whole where that keeps what the file is, else the file is rewritten
// in place.
void rewrite_user_file(const KeptTable& table, std::int32_t kept);

}  // namespace kavro::userfile
