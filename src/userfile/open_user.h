// Within userfile: the user file's name and its open, shared by the purge pass and the rewrite.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace kavro::userfile {

// The name as reports give it, and as the host means it.
std::string_view user_file_report_name();
const platform::HostName& user_file_host_name();

struct OpenedUserFile {
    platform::FileHandle handle;
    platform::Access access = platform::Access::read_write;
};

// Opens the user file for reading and writing, else for reading only, else for writing only;
// a file gone since the existence test is created anew. A refusal in every mode stops the run.
OpenedUserFile open_with_fallback();

// Each source file's own state, put back as at the start of a process.
void reset_user_file_state();
void reset_scratch_state();
void reset_rewrite_state();

}  // namespace kavro::userfile
