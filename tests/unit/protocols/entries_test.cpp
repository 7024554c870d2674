// Whether a name is taken, over the seam's one query of an entry: what is there, and how a
// query the host fails is read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fake_platform.h"
#include "protocols/entries.h"

namespace kavro {
namespace {

using platform::FolderHandle;
using platform::Links;
using platform::OsError;
using protocols::EntryState;

struct Board {
    Board() {
        world.files["BBS\\USERLIST.BBS"].bytes = "x";
        world.files["TOP.BBS"].bytes = "x";
        host.load();
    }
    fuzzing::FakeWorld world;
    fuzzing::MemoryHost host{world};
};

TEST(EntryState, ByNameFromTheCurrentFolderOrByLeafInAHeldOne) {
    Board b;
    FolderHandle bbs = b.host.open_folder(b.host.native_name("BBS\\"), false).folder;
    const struct Case {
        bool held;  // else by name, from the current folder
        const char* name;
        EntryState state;
    } cases[] = {
        {false, "BBS\\USERLIST.BBS", EntryState::present},
        {false, "TOP.BBS", EntryState::present},
        {false, "BBS", EntryState::present},  // a folder
        {false, "BBS\\USERLIST.RCV", EntryState::absent},
        {false, "USERLIST.BBS", EntryState::absent},  // not in the current folder
        {true, "USERLIST.BBS", EntryState::present},
        {true, "USERLIST.RCV", EntryState::absent},
        {true, "TOP.BBS", EntryState::absent},  // not in the held one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Links links : {Links::followed, Links::not_followed}) {
            EXPECT_EQ(protocols::entry_state(b.host, c.held ? bbs : FolderHandle{},
                                             b.host.native_name(c.name), links),
                      c.state);
        }
    }
}

// A failed query: refused for access it cannot tell, held by another program the entry is
// there, anything else finds nothing (as the hosts have always read their own failures).
TEST(EntryState, AFailedQueryIsReadByItsError) {
    const struct Case {
        OsError error;
        EntryState state;
    } cases[] = {
        {OsError::access_denied, EntryState::denied}, {OsError::busy, EntryState::present},
        {OsError::not_found, EntryState::absent},     {OsError::io, EntryState::absent},
        {OsError::invalid, EntryState::absent},       {OsError::no_memory, EntryState::absent},
        {OsError::too_many_open, EntryState::absent}, {OsError::unsupported, EntryState::absent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.error));
        fuzzing::FakePlatform fake;
        fake.files["USERLIST.BBS"].bytes = "x";
        fake.begin();
        fake.fail_at(1, c.error);
        EXPECT_EQ(
            protocols::entry_state(fake, {}, fake.native_name("USERLIST.BBS"), Links::not_followed),
            c.state);
        EXPECT_TRUE(fake.failed_at(testhost::Call::query_entry, "USERLIST.BBS"));
        EXPECT_EQ(fake.calls(), 1u);
    }
}

// The POSIX host's one query: a link followed to its end or taken as itself, by name and by
// leaf in a held folder.
TEST(EntryState, TheHostFollowsALinkOnlyWhenAsked) {
    namespace fs = std::filesystem;
    const fs::path top =
        fs::temp_directory_path() / ("kavro-entries-" + std::to_string(::getpid()));
    fs::remove_all(top);
    fs::create_directories(top / "board");
    {
        std::FILE* f = std::fopen((top / "board" / "LIST").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    fs::create_symlink("LIST", top / "board" / "TO.LIST");
    fs::create_symlink("gone/nowhere", top / "board" / "DANGLING");
    fs::create_directory_symlink(".", top / "board" / "HERE");

    platform::Platform& host = platform::host_platform();
    platform::FolderResult board =
        host.open_folder(host.path_name((top / "board").string()), false);
    ASSERT_EQ(board.error, OsError::none);
    const struct Case {
        const char* leaf;
        Links links;
        EntryState state;
        bool is_link;
        platform::FileKind kind;
    } cases[] = {
        {"LIST", Links::not_followed, EntryState::present, false, platform::FileKind::regular},
        {"LIST", Links::followed, EntryState::present, false, platform::FileKind::regular},
        {"TO.LIST", Links::not_followed, EntryState::present, true, platform::FileKind::other},
        {"TO.LIST", Links::followed, EntryState::present, false, platform::FileKind::regular},
        {"DANGLING", Links::not_followed, EntryState::present, true, platform::FileKind::other},
        {"DANGLING", Links::followed, EntryState::absent, false, platform::FileKind::other},
        {"HERE", Links::not_followed, EntryState::present, true, platform::FileKind::other},
        {"HERE", Links::followed, EntryState::present, false, platform::FileKind::folder},
        {"MISSING", Links::followed, EntryState::absent, false, platform::FileKind::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + (c.links == Links::followed ? " followed" : " itself"));
        const std::string path = (top / "board" / c.leaf).string();
        for (FolderHandle folder : {board.folder, FolderHandle{}}) {
            const platform::HostName name =
                folder.is_open() ? host.leaf_name(c.leaf) : host.path_name(path);
            EXPECT_EQ(protocols::entry_state(host, folder, name, c.links), c.state);
            platform::InfoResult info = host.query_entry(folder, name, c.links);
            EXPECT_EQ(info.info.is_link, c.is_link);
            EXPECT_EQ(info.info.kind, c.kind);
        }
    }
    EXPECT_EQ(host.close_folder(board.folder), OsError::none);
    fs::remove_all(top);
}

}  // namespace
}  // namespace kavro
