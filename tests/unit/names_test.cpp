// The run's names over the in-memory host: the walk of a DOS name's parts where the host matches
// names only as spelled, the host's own lookup where it has one, and the folder of a named file.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "fake_platform.h"
#include "platform/forwarding_platform.h"
#include "protocols/names.h"

namespace kavro {
namespace {

using platform::FolderHandle;
using platform::HostName;
using platform::OsError;

std::string text_of(const HostName& name) {
    return {name.bytes().data(), name.bytes().size()};
}

// A board of files on a host whose names match only as spelled.
struct ExactBoard {
    explicit ExactBoard(std::initializer_list<const char*> names) {
        world.exact_names = true;
        for (const char* name : names)
            world.files[name].bytes = "x";
        host.load();
    }
    fuzzing::FakeWorld world;
    fuzzing::MemoryHost host{world};
};

TEST(ResolveName, WalksEachPartAsTheHostSpellsIt) {
    ExactBoard board(
        {"BBS/USERLIST.BBS", "Two/ABC", "Two/Abc", "Two/abc", "C:/BBS/LIST", "/ROOT/FILE.TXT"});
    struct Case {
        const char* name;
        const char* host;
    };
    const Case cases[] = {
        {"BBS\\USERLIST.BBS", "BBS/USERLIST.BBS"},  // either separator
        {"BBS/USERLIST.BBS", "BBS/USERLIST.BBS"},
        {"  bbs\\userlist.bbs  ", "BBS/USERLIST.BBS"},      // blanks around, any case
        {"bbs\\NotThere.txt", "BBS/NotThere.txt"},          // a part found nowhere stays as typed
        {"missing\\userlist.bbs", "missing/userlist.bbs"},  // nothing below a missing part
        {"two\\abc", "Two/abc"},                            // as spelled, though others match too
        {"two\\aBC", "Two/ABC"},                            // the first match in byte order
        {"c:\\bbs\\list", "C:/BBS/LIST"},                   // a drive prefix is a part as any other
        {"D:\\BBS\\LIST", "D:/BBS/LIST"},
        {"\\root\\file.txt", "/ROOT/FILE.TXT"},  // from the top folder
        {"bbs\\", "BBS/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostName name = protocols::resolve_name(board.host, c.name);
        ASSERT_TRUE(name.usable());
        EXPECT_EQ(text_of(name), c.host);
    }
    EXPECT_EQ(board.host.open_handles(), 0u);  // every folder listed is closed again
}

TEST(ResolveName, AHostWithItsOwnLookupTakesTheNameAsItIs) {
    fuzzing::FakeWorld world;
    world.files["BBS\\USERLIST.BBS"].bytes = "x";
    fuzzing::MemoryHost host(world);
    host.load();
    for (const char* name : {"bbs\\userlist.bbs", "BBS/USERLIST.BBS", "C:\\x"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text_of(protocols::resolve_name(host, std::string(" ") + name + " ")), name);
    }
}

TEST(ResolveName, ANulNamesNothing) {
    ExactBoard board({"BBS/USERLIST.BBS"});
    fuzzing::FakeWorld world;
    fuzzing::MemoryHost native(world);
    native.load();
    for (platform::Platform* host : {static_cast<platform::Platform*>(&board.host),
                                     static_cast<platform::Platform*>(&native)}) {
        EXPECT_FALSE(
            protocols::resolve_name(*host, std::string("BBS\\USER\0LIST.BBS", 17)).usable());
    }
}

// A host on which no folder can be opened to be listed.
class UnlistableHost final : public platform::ForwardingPlatform {
  public:
    using ForwardingPlatform::ForwardingPlatform;
    platform::FolderResult open_folder(const HostName&, bool) override {
        return {{}, OsError::access_denied};
    }
};

TEST(ResolveName, AFolderThatCannotBeListedLeavesThePartAsTyped) {
    ExactBoard board({"BBS/USERLIST.BBS"});
    UnlistableHost host(board.host);
    EXPECT_EQ(text_of(protocols::resolve_name(host, "BBS\\userlist.bbs")), "BBS/userlist.bbs");
    EXPECT_EQ(text_of(protocols::resolve_name(host, "BBS\\USERLIST.BBS")), "BBS/USERLIST.BBS");
}

TEST(SameIgnoringAsciiCase, OnlyTheTwentySixLettersFold) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"USERLIST.RCV", "userlist.rcv", true},
        {"UserList.Rcv", "USERLIST.RCV", true},
        {"", "", true},
        {"USERLIST.RCV", "USERLIST.RC", false},
        {"[", "{", false},  // 32 apart, but no letters
        {"@", "`", false},
        {"\xC9", "\xE9", false},  // letters of a code page, not of ASCII
        {"Z", "z", true},
        {"A", "a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(protocols::same_ignoring_ascii_case(c.a, c.b), c.same);
        EXPECT_EQ(protocols::same_ignoring_ascii_case(c.b, c.a), c.same);
    }
}

// Whether the folder holds `leaf`, by its listing.
bool lists(platform::Platform& host, FolderHandle folder, std::string_view leaf) {
    struct Finder final : platform::FolderVisitor {
        std::string_view wanted;
        bool found = false;
        void entry(std::string_view name) override { found = found || name == wanted; }
    } finder;
    finder.wanted = leaf;
    EXPECT_EQ(host.list_folder(folder, finder), OsError::none);
    return finder.found;
}

TEST(OpenFolderOf, OpensTheFoldersOfNamesAndGivesTheirLeaves) {
    fuzzing::FakeWorld world;
    world.files["BBS\\USERLIST.BBS"].bytes = "x";
    world.files["TOP.BBS"].bytes = "x";
    fuzzing::MemoryHost host(world);
    host.load();
    for (const char* name : {"BBS\\USERLIST.BBS", "TOP.BBS"}) {
        SCOPED_TRACE(name);
        HostName leaf;
        platform::FolderResult folder =
            protocols::open_folder_of(host, protocols::resolve_name(host, name), leaf);
        ASSERT_EQ(folder.error, OsError::none);
        const std::string leaf_text = text_of(leaf);
        EXPECT_EQ(leaf_text, std::string(name).substr(std::string(name).find_last_of('\\') + 1));
        EXPECT_TRUE(lists(host, folder.folder, leaf_text));
        EXPECT_EQ(host.query_entry(folder.folder, leaf, platform::Links::not_followed).error,
                  OsError::none);
        EXPECT_EQ(host.close_folder(folder.folder), OsError::none);
    }
}

// A host on which one name is a link to another, and a name the host cannot split.
class LinkingHost final : public platform::ForwardingPlatform {
  public:
    using ForwardingPlatform::ForwardingPlatform;
    HostName real_name(const HostName& name) override {
        if (text_of(name) == "LINK.BBS") return target().native_name("BBS\\USERLIST.BBS");
        if (text_of(name) == "LOST") return {};
        return ForwardingPlatform::real_name(name);
    }
    bool split_name(const HostName& name, HostName& folder, HostName& leaf) override {
        const bool split = ForwardingPlatform::split_name(name, folder, leaf);
        return split && text_of(name) != "NOFOLDER";
    }
};

TEST(OpenFolderOf, TheFolderIsTheRealFilesOne) {
    fuzzing::FakeWorld world;
    world.files["BBS\\USERLIST.BBS"].bytes = "x";
    fuzzing::MemoryHost memory(world);
    memory.load();
    LinkingHost host(memory);
    HostName leaf;
    platform::FolderResult folder =
        protocols::open_folder_of(host, protocols::resolve_name(host, "LINK.BBS"), leaf);
    ASSERT_EQ(folder.error, OsError::none);
    EXPECT_EQ(text_of(leaf), "USERLIST.BBS");
    EXPECT_TRUE(lists(host, folder.folder, "USERLIST.BBS"));
    EXPECT_EQ(host.close_folder(folder.folder), OsError::none);
}

TEST(OpenFolderOf, ANameWithoutAFolderToOpenIsInvalid) {
    fuzzing::FakeWorld world;
    fuzzing::MemoryHost memory(world);
    memory.load();
    LinkingHost host(memory);
    for (const HostName& name :
         {HostName{}, memory.native_name("LOST"), memory.native_name("NOFOLDER")}) {
        HostName leaf;
        EXPECT_EQ(protocols::open_folder_of(host, name, leaf).error, OsError::invalid);
    }
    EXPECT_EQ(memory.open_handles(), 0u);
}

}  // namespace
}  // namespace kavro
