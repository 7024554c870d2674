// The run's names given their meaning on the host: DOS names (`\` or `/` between parts, blanks
// around them, a drive prefix, any letter case) and the folder that holds a named file.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace kavro::protocols {

// Whether two names are the same but for the letter case of the 26 ASCII letters.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b);

// The host's name for one of the run's names, found once: blanks trimmed, then
// `resolve_trimmed`.
platform::HostName resolve_name(platform::Platform& host, std::string_view dos_name);

// A name without blanks around it as the host has it. Where the host's own lookup gives DOS
// names their meaning, that lookup; where names match only as spelled, each part is found in
// turn: `\` separates parts as `/` does, a part missing as spelled is matched ignoring ASCII
// letter case (the first match in byte order where several are), and a drive prefix is a
// part as any other. Not usable where a NUL is in it.
platform::HostName resolve_trimmed(platform::Platform& host, std::string_view name);

// Opens the folder holding the file `name` leads to, links followed to the real file, and gives
// that file's leaf in it.
platform::FolderResult open_folder_of(platform::Platform& host, const platform::HostName& name,
                                      platform::HostName& leaf);

}  // namespace kavro::protocols
