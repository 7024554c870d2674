// Within userfile: the user file's name and its open, shared by the purge pass and the rewrite.
#pragma once

#include <cstdint>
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

struct KeptTable;

// The recovery copy of an in-place rewrite: made and synced in the user file's folder (when
// open and willing) or else the current one, or the run stops; kept should the run end while
// it is needed; dropped once the user file is whole again.
void make_recovery_copy(platform::FolderHandle list_folder, const KeptTable& table,
                        std::int32_t kept);
void recovery_copy_needed();
void drop_recovery_copy();

// Each source file's own state, put back as at the start of a process.
void reset_user_file_state();
void reset_scratch_state();
void reset_rewrite_state();
void reset_recovery_state();

}  // namespace kavro::userfile
