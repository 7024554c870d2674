// The board's user file: its name as the run built it, its open (for a run or a preview), its
// records read in turn, and the file as held from the open to the run's end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "userfile/record.h"

namespace kavro::userfile {

// The user file. Its name, as the run built it, is given the host's meaning once, and every
// later step uses that meaning; reports name the file by its name without blanks.
void name_user_file(std::string_view file_spec);
// Whether the name leads to a file, links followed.
bool user_file_exists();
void open_user_file();
bool read_user_record(std::int32_t number, UserRecord& record);
// The purge pass is over. The handle stays held (and locked) for the rewrite's last look, and
// goes at the run's end: nothing is closed here.
void close_user_file();
// The user file as held since its open: its handle, the folder it is reached through (not open
// where that folder is refused to the run) and its leaf there; and whether its first open, for
// reading, was had (the list is there to read, even where the run then stopped).
platform::FileHandle held_user_handle();
platform::FolderHandle held_user_folder();
const platform::HostName& held_user_leaf();
bool user_file_was_readable();

// A preview of a run: the user file opened as the run opens it but for reading alone, held with
// a shared lock so that a run starting meanwhile finds the board busy, and read by
// `read_user_record`; nothing is created, deleted or written. It stops as the run's open would.
void open_user_file_to_preview();

// Puts the module as it is at the start of a process, for tests that make many runs in one.
void reset_userfile_state();

}  // namespace kavro::userfile
