// The user file's open, shared by the purge pass and the rewrite.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace kavro::userfile {

// The user file's name without its blanks, as opens and reports use it.
std::string_view trimmed(std::string_view file_spec);

struct OpenedUserFile {
    platform::FileHandle handle;
    platform::Access access = platform::Access::read_write;
};

// Opens an existing file for reading and writing, else for reading only, else for writing
// only; a missing file is created. A refusal in every mode stops the run.
OpenedUserFile open_with_fallback(std::string_view name);

}  // namespace kavro::userfile
