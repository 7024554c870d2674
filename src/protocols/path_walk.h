// A path walked from the root folder one part at a time, by descriptor and never through a
// link: a link met is read and its own parts walked in its place. Every folder and link met is
// noted with its owner, mode and who else may write it, for the caller to judge once it knows
// whose the path's end is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "protocols/attributes.h"

namespace kavro::protocols {

// As many links as the host's own lookups follow.
inline constexpr int MaxLinks = 40;

// A folder or a link on the way.
struct WalkedPart {
    std::string path;  // as the walk reached it: a folder's full path where the host gives one
    platform::FileInfo info;
    platform::OsError error = platform::OsError::none;  // of the look at it
    bool link = false;
    std::string target;  // a link's text
    FolderWriters writers;
};

struct PathWalk {
    enum class End : std::uint8_t {
        reached,         // `folder` holds the path's last part, open to be read
        stopped,         // a part could not be passed: `error`, at `reached`
        no_full_path,    // a relative path, and the current folder's full path is not known
        too_many_links,  // more than MaxLinks links, the last at `reached`
    };
    End end = End::stopped;
    platform::FolderHandle folder;
    std::string reached;  // the folder held, or the part the walk stopped at
    platform::OsError error = platform::OsError::none;
    bool at_last = false;       // it stopped at the path's last part
    platform::InfoResult last;  // what that part is
    std::vector<WalkedPart> parts;
};

// Told of what the walk meets while it still holds the folder.
class WalkWatch {
  public:
    // Folder `index` of the walk's parts, `part`, held now.
    virtual void folder_met(platform::FolderHandle folder, const WalkedPart& part,
                            std::size_t index) = 0;
    // Entry to `leaf` of `folder`, at `path`, refused to this account.
    virtual void refused(platform::FolderHandle folder, const platform::HostName& leaf,
                         std::string_view path) = 0;

  protected:
    ~WalkWatch() = default;
};

// `given` from the root folder; a relative one from the current folder's full path.
PathWalk walk_path(platform::Platform& host, std::string_view given, WalkWatch& watch);

// The root folder, found by climbing from the current one rather than by its name: an
// emulator that maps absolute names into a folder of its own (qemu-user's -L) maps "/" there
// too. The climb only passes through folders; where it cannot be made, by name.
platform::FolderResult open_root(platform::Platform& host);

// A held folder's full path as the host names it, without a final separator but for a root;
// `fallback` where the host gives none.
std::string folder_full_path(platform::Platform& host, platform::FolderHandle folder,
                             std::string_view fallback);

}  // namespace kavro::protocols
