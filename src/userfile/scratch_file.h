// The run's scratch file, which holds the kept users between the purge pass and the sort.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "userfile/record.h"

namespace kavro::userfile {

// For the preview: whether the run could make its scratch file in the current folder, asked of
// the host without making it; stops as `create_scratch_file` would, naming the file as this
// process would name it. The new file and a recovery copy go beside the list, in the same
// folder once the list is no link out of it.
void probe_scratch_file();

// The scratch file in the current directory.
inline constexpr std::string_view ScratchNameTemplate = "ZZXXXXXX";
void create_scratch_file();
void append_kept_record(const UserRecord& record);
void rewind_scratch_file();
void reload_kept_records(KeptTable& table, std::int32_t kept);
void close_scratch_file();

}  // namespace kavro::userfile
