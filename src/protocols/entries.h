// Whether a name is taken: the question asked before a file is used or made by its name.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kavro::protocols {

enum class EntryState : std::uint8_t { present, absent, denied };

// The entry `leaf` of `folder` (of the current folder where none is held), by the seam's one
// query of an entry. A query the host refuses for access is denied; one that finds the entry
// held by another program finds it there; any other failure finds nothing. Plain calls alone.
EntryState entry_state(platform::Platform& host, platform::FolderHandle folder,
                       const platform::HostName& leaf, platform::Links links);

}  // namespace kavro::protocols
