// What a file keeps beside its content: copying it to another file, and judging from it who
// besides the owner may write.
#pragma once

#include <cstdint>
#include <span>

#include "platform/platform.h"

namespace kavro::protocols {

// Gives `to` what the host keeps about `from` beside its content. On POSIX, in this order: the
// access list (one `to` inherited from its folder's default list goes where `from` has none),
// the other extended attributes, the owner and group, the permission bits; the access list
// first, so that it is in place before a change of owner takes the right to set it away. On
// Windows: the attribute bits, the owner, the access list. Fails when any of it cannot be kept.
// Plain calls of the seam and fixed storage alone: a termination handler may make it.
platform::OsError copy_attributes(platform::Platform& host, platform::FileHandle from,
                                  platform::FileHandle to);

// Who besides its owner may write a file or folder; every one of them where that cannot be
// told.
struct FolderWriters {
    bool group = true;   // its own group
    bool others = true;  // every other account
    bool listed = true;  // an account or group its access list names
    platform::OsError error = platform::OsError::none;
    [[nodiscard]] bool any() const { return group || others || listed; }
};

// The judgement over raw values: the owner's number, the permission bits and the access list
// as Linux keeps it (`platform::AccessListAttribute`; empty where there is none). The list,
// where there is one, decides: its entries for the group, other accounts and groups (as its
// mask lets them) and others; otherwise the group's and others' write bits do.
FolderWriters writers_by(std::uint64_t owner, std::uint32_t mode,
                         std::span<const char> access_list);

// The judgement of a held folder or an open file, as the host shows it; no one on Windows,
// whose access lists are not judged here.
FolderWriters folder_writers(platform::Platform& host, platform::FolderHandle folder);
// Whether anyone but the owner may write it; true where that cannot be told.
bool writable_by_others(platform::Platform& host, platform::FileHandle file);
bool folder_writable_by_others(platform::Platform& host, platform::FolderHandle folder);

// The owner in a self-relative Windows security descriptor, as the bytes of its SID; empty
// where it has none or the descriptor is not whole.
std::span<const char> descriptor_owner(std::span<const char> descriptor);

}  // namespace kavro::protocols
