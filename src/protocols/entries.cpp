#include "protocols/entries.h"

namespace kavro::protocols {

EntryState entry_state(platform::Platform& host, platform::FolderHandle folder,
                       const platform::HostName& leaf, platform::Links links) {
    switch (host.query_entry(folder, leaf, links).error) {
        case platform::OsError::none:
        case platform::OsError::busy:  // held open without sharing (Windows): it is there
            return EntryState::present;
        case platform::OsError::access_denied:
            return EntryState::denied;
        default:
            return EntryState::absent;
    }
}

}  // namespace kavro::protocols
