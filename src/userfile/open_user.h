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
// Through the held folder where it is open.
OpenedUserFile open_with_fallback();

// The user file as the run holds it from its first open to its end: one descriptor, locked, so
// that a second run on the board is refused whatever name it reaches the file by, and never
// opened again while it is held (that would break the run's own lease). The folder of its real
// file is opened at the same time and every later step goes through it.
struct HeldUserFile {
    OpenedUserFile opened;
    platform::FolderHandle folder;     // not open where the folder cannot be opened to the run
    platform::HostName leaf;           // the real file's leaf in it
    platform::FileIdentity reference;  // as it was before the first read
    bool writable = true;              // a preview's: the run could open it for writing
};
HeldUserFile& held_user_file();
// Closes the held descriptor; later steps that need the file again open it anew.
void close_held_handle();
struct KeptTable;
class FileBuffer;

// Entries 1 to `kept` of the table, each written as its 152 bytes; the first failure, if any.
platform::OsError write_kept_table(FileBuffer& out, const KeptTable& table, std::int32_t kept);
// Creates "KVnnnnnn" + `suffix` in `folder`, readable by its owner only, passing over names
// that runs which died left; `leaf` is the last name tried.
platform::OpenResult create_run_file(platform::FolderHandle folder, std::string_view suffix,
                                     platform::HostName& leaf);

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
