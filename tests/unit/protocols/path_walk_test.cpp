// The whole-path walk over a tree of folders and links held in memory: every part met is noted
// with its owner and mode, links are read and walked in their place, and the walk stops where a
// part cannot be passed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform/forwarding_platform.h"
#include "protocols/path_walk.h"

namespace kavro {
namespace {

using platform::FolderHandle;
using platform::FolderResult;
using platform::HostName;
using platform::InfoResult;
using platform::OsError;

// Folders and links by full path; a folder handle is the index of its path. The root's parent
// is the root itself. Everything else is the memory host's.
class TreeHost final : public platform::ForwardingPlatform {
  public:
    // One entry of the tree. A link uses target and owner, a folder uses owner, mode and refused.
    // The mode is only reported; refused alone decides whether a folder can be entered.
    struct Node {
        bool link = false;
        std::string target;
        std::uint64_t owner = 0;
        std::uint32_t mode = 0755;
        bool refused = false;  // this account may not enter it
    };

    // The root is there from the start, so a test adds only what lies below it.
    explicit TreeHost(platform::Platform& host) : ForwardingPlatform(host) { nodes["/"] = {}; }
    std::map<std::string, Node> nodes;
    std::string current = "/";
    // Grows with each folder opened and never shrinks; an empty string is a closed one.
    std::vector<std::string> open;  // by handle

    // "." is held under the full path in current, so a handle never stands for a bare dot. Other
    // paths are looked up whole, without passing their parts.
    FolderResult open_folder(const HostName& path, bool) override {
        const std::string p = text(path);
        return hold(p == "." ? current : p);
    }
    FolderResult open_folder_in(FolderHandle folder, const HostName& leaf) override {
        return enter(folder, leaf);
    }
    // Opening and passing are the same here: both take one leaf below the held folder, and both
    // fail on a refused one.
    FolderResult pass_folder_in(FolderHandle folder, const HostName& leaf) override {
        return enter(folder, leaf);
    }
    OsError close_folder(FolderHandle folder) override {
        ++closed;
        // Emptied, not erased: erasing would shift the index, and so the handle, of every folder
        // opened later.
        open.at(static_cast<std::size_t>(folder.host())).clear();
        return OsError::none;
    }
    InfoResult query_folder(FolderHandle folder) override {
        const std::string& p = path_of(folder);
        InfoResult r;
        r.info.kind = platform::FileKind::folder;
        // The map is sorted by path, so a folder's place in it is a number no other path has: "/"
        // is 0 and the next path 1. A node added later can shift the places, so the tree must be
        // complete before a walk begins.
        r.info.identity.number =
            static_cast<std::uint64_t>(std::distance(nodes.begin(), nodes.find(p)));
        r.info.owner = nodes.at(p).owner;
        r.info.mode = nodes.at(p).mode;
        return r;
    }
    platform::IoResult read_folder_attribute(FolderHandle, std::string_view,
                                             std::span<char>) override {
        return {0, OsError::not_found};
    }
    // The choice about links is ignored: the entry itself is reported, a link as a link. A refused
    // folder can still be looked at from its parent, as the flag is checked only on entering.
    InfoResult query_entry(FolderHandle folder, const HostName& leaf, platform::Links) override {
        auto it = nodes.find(child(path_of(folder), text(leaf)));
        if (it == nodes.end()) return {{}, OsError::not_found};
        InfoResult r;
        r.info.is_link = it->second.link;
        r.info.owner = it->second.owner;
        return r;
    }
    // Gives the target as written, so a relative one such as "../bbs" still has to be applied from
    // the folder that holds the link.
    platform::IoResult read_link_in(FolderHandle folder, const HostName& leaf,
                                    std::span<char> into) override {
        const Node& n = nodes.at(child(path_of(folder), text(leaf)));
        n.target.copy(into.data(), n.target.size());
        return {n.target.size(), OsError::none};
    }
    std::size_t folder_path(FolderHandle folder, std::span<char> into) override {
        const std::string& p = path_of(folder);
        return p.copy(into.data(), into.size());
    }
    HostName path_name(std::string_view path) override {
        HostName n;
        n.assign(path);
        return n;
    }
    int closed = 0;

  private:
    static std::string text(const HostName& n) { return {n.bytes().data(), n.bytes().size()}; }
    // Plain text work on full paths: "/data/srv" and ".." give "/data", while "/data" and ".."
    // find the slash at 0 and give "/". The root is joined apart, or "home" below it would become
    // "//home" and match no node.
    static std::string child(const std::string& folder, const std::string& leaf) {
        if (leaf == "..") {
            std::size_t slash = folder.rfind('/');
            return slash == 0 ? "/" : folder.substr(0, slash);
        }
        return folder == "/" ? "/" + leaf : folder + "/" + leaf;
    }
    const std::string& path_of(FolderHandle folder) const {
        return open.at(static_cast<std::size_t>(folder.host()));
    }
    // Only a folder that passes all three checks is added to open, so a failure leaves nothing to
    // close. The handle is the index just filled: 0 for the first folder held, then 1.
    FolderResult hold(const std::string& path) {
        auto it = nodes.find(path);
        if (it == nodes.end()) return {{}, OsError::not_found};
        if (it->second.link) return {{}, OsError::invalid};  // never followed
        if (it->second.refused) return {{}, OsError::access_denied};
        open.push_back(path);
        return {FolderHandle::from_host(static_cast<std::intptr_t>(open.size() - 1)),
                OsError::none};
    }
    FolderResult enter(FolderHandle folder, const HostName& leaf) {
        return hold(child(path_of(folder), text(leaf)));
    }
};

// Keeps what the walk reports, in order, as copies, since a view need not outlive the call that
// passes it.
class Watch final : public protocols::WalkWatch {
  public:
    void folder_met(FolderHandle, const protocols::WalkedPart& part, std::size_t) override {
        met.push_back(part.path);
    }
    void refused(FolderHandle, const HostName&, std::string_view path) override {
        refusals.emplace_back(path);
    }
    std::vector<std::string> met;
    std::vector<std::string> refusals;
};

// The order of the members matters: each host keeps a reference to the one declared before it.
struct Fixture {
    fuzzing::FakeWorld world;
    fuzzing::MemoryHost memory{world};
    TreeHost host{memory};
    Watch watch;
    protocols::PathWalk walk(std::string_view path) {
        return protocols::walk_path(host, path, watch);
    }
};

// One line of text for each part, such as "/data" or "link /srv -> /data/srv", so that a single
// comparison checks order, kind and target together.
std::vector<std::string> paths(const protocols::PathWalk& w) {
    std::vector<std::string> out;
    for (const protocols::WalkedPart& p : w.parts)
        out.push_back((p.link ? "link " : "") + p.path + (p.link ? " -> " + p.target : ""));
    return out;
}

TEST(PathWalk, NotesEveryFolderWithItsOwnerAndHoldsTheLast) {
    Fixture f;
    f.host.nodes["/home"] = {false, "", 0, 0755};
    f.host.nodes["/home/a"] = {false, "", 1000, 0700};
    f.host.nodes["/home/a/bbs"] = {false, "", 1000, 0770};
    protocols::PathWalk w = f.walk("/home/a/bbs");
    ASSERT_EQ(w.end, protocols::PathWalk::End::reached);
    EXPECT_EQ(w.reached, "/home/a/bbs");
    EXPECT_EQ(paths(w), (std::vector<std::string>{"/", "/home", "/home/a", "/home/a/bbs"}));
    // The root is parts[0], so index 2 is "/home/a", where the owner changes from 0 to 1000.
    EXPECT_EQ(w.parts[2].info.owner, 1000u);
    EXPECT_EQ(w.parts[3].info.mode, 0770u);
    EXPECT_EQ(f.watch.met.size(), 4u);
    EXPECT_TRUE(w.folder.is_open());
}

// The root is judged once, however many links lead back to it.
TEST(PathWalk, WalksALinksPartsInItsPlace) {
    Fixture f;
    // An absolute target sends the walk back to the root, while the relative one of x below climbs
    // from "/data/srv" to "/data" and then enters "bbs".
    f.host.nodes["/srv"] = {true, "/data/srv", 0};
    f.host.nodes["/data"] = {};
    f.host.nodes["/data/srv"] = {};
    f.host.nodes["/data/srv/x"] = {true, "../bbs", 1000};
    f.host.nodes["/data/bbs"] = {false, "", 1000, 0700};
    protocols::PathWalk w = f.walk("/srv/x");
    ASSERT_EQ(w.end, protocols::PathWalk::End::reached);
    EXPECT_EQ(w.reached, "/data/bbs");
    // "/data" is listed twice, on the way to "srv" and again through "..", while "/" is listed
    // once although the first link returns to it.
    EXPECT_EQ(paths(w),
              (std::vector<std::string>{"/", "link /srv -> /data/srv", "/data", "/data/srv",
                                        "link /data/srv/x -> ../bbs", "/data", "/data/bbs"}));
    // This is the link x itself: its owner can come only from query_entry, as a link is never
    // opened here.
    EXPECT_EQ(w.parts[4].info.owner, 1000u);
}

TEST(PathWalk, ARelativePathStartsFromTheCurrentFolder) {
    Fixture f;
    f.host.nodes["/top"] = {};
    f.host.nodes["/top/bbs"] = {};
    f.host.current = "/top";
    protocols::PathWalk w = f.walk("bbs");
    ASSERT_EQ(w.end, protocols::PathWalk::End::reached);
    EXPECT_EQ(w.reached, "/top/bbs");
}

// One path that cannot be walked to its end. reached names the part that stopped the walk, not the
// last one passed, and at_last tells whether that part ended the path: true for "/a/none", false
// for "/none" in "/none/bbs".
struct StopCase {
    const char* name;
    const char* path;
    protocols::PathWalk::End end;
    OsError error;
    const char* reached;
    bool at_last;
    bool told_refused;
};

class PathWalkStops : public ::testing::TestWithParam<StopCase> {};

// Where a part cannot be passed the walk stops there, says why, and holds nothing.
TEST_P(PathWalkStops, AtThePartThatCannotBePassed) {
    const StopCase& c = GetParam();
    Fixture f;
    f.host.nodes["/a"] = {};
    f.host.nodes["/a/locked"] = {false, "", 0, 0700, true};
    // The link names itself, so reading it leads nowhere new and only a limit on links can end the
    // walk.
    f.host.nodes["/loop"] = {true, "/loop", 0};
    protocols::PathWalk w = f.walk(c.path);
    EXPECT_EQ(w.end, c.end);
    EXPECT_EQ(w.error, c.error);
    EXPECT_EQ(w.reached, c.reached);
    EXPECT_EQ(w.at_last, c.at_last);
    EXPECT_EQ(!f.watch.refusals.empty(), c.told_refused);
    EXPECT_FALSE(w.folder.is_open());
    // Every folder opened on the way has its place here, so this also catches a handle leaked in
    // the middle of the walk, which w.folder would not show.
    for (const std::string& held : f.host.open)
        EXPECT_TRUE(held.empty()) << held << " left open";
}

// "/a/locked/bbs" has no node for "bbs", yet the error is access_denied: the walk ends at the
// locked folder and never asks for what lies below. It is also the one case where the watch is
// told of a refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathWalkStops,
    ::testing::Values(StopCase{"MissingLast", "/a/none", protocols::PathWalk::End::stopped,
                               OsError::not_found, "/a/none", true, false},
                      StopCase{"MissingOnTheWay", "/none/bbs", protocols::PathWalk::End::stopped,
                               OsError::not_found, "/none", false, false},
                      StopCase{"Refused", "/a/locked/bbs", protocols::PathWalk::End::stopped,
                               OsError::access_denied, "/a/locked", false, true},
                      StopCase{"TooManyLinks", "/loop", protocols::PathWalk::End::too_many_links,
                               OsError::invalid, "/loop", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavro
