// The run's own files over the in-memory host: the first free candidate, exclusive creation in a
// held folder, and removal only while a name still leads to the file made.
#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "platform/forwarding_platform.h"
#include "protocols/names.h"
#include "protocols/run_files.h"

namespace kavro {
namespace {

using platform::OsError;
using protocols::RunFileKind;
using protocols::RunFolder;

constexpr RunFileKind Given{"KV", ".NEW", RunFolder::given, platform::Exposure::owner_only};
// Only names of this kind are asked for here; no file of it is made.
constexpr RunFileKind Current{"ZZ", "", RunFolder::current, platform::Exposure::owner_only};

// Candidates for process 466, in order.
std::string candidate(const RunFileKind& kind, int index) {
    // The buffer is local, so the name is copied into a string before it goes.
    protocols::RunName out{};
    return std::string(protocols::run_file_name(kind, 466, index, out));
}

// The memory host whose look at a new file's handle can be made to fail.
class LookHost final : public platform::ForwardingPlatform {
  public:
    explicit LookHost(platform::Platform& host) : ForwardingPlatform(host) {}
    // While fail_look is set the real query is not made at all, so a file just created exists but
    // gives no identity.
    platform::InfoResult query_file(platform::FileHandle file) override {
        if (fail_look) return {{}, OsError::io};
        return ForwardingPlatform::query_file(file);
    }
    bool fail_look = false;
};

struct Board {
    // The names in taken are leaves within BBS, and their "old" contents would show an overwrite.
    // The files must be in the world before load, and the folder is opened only after it.
    explicit Board(std::initializer_list<std::string> taken) {
        world.files["BBS\\USERLIST.BBS"].bytes = "x";
        for (const std::string& name : taken)
            world.files["BBS\\" + name].bytes = "old";
        memory.load();
        platform::HostName leaf;
        folder = protocols::open_folder_of(host, protocols::resolve_name(host, "BBS\\USERLIST.BBS"),
                                           leaf)
                     .folder;
    }
    fuzzing::FakeWorld world;
    fuzzing::MemoryHost memory{world};
    LookHost host{memory};
    platform::FolderHandle folder;
};

TEST(RunFileName, IsTwoLettersSixDigitsAndALetteredThirdForLaterCandidates) {
    EXPECT_EQ(candidate(Given, 0), "KV000466.NEW");
    // The letter replaces the first of the six digits: 000466 becomes a00466 for index 1, and
    // index 26 reaches z, so the length stays the same.
    EXPECT_EQ(candidate(Given, 1), "KVa00466.NEW");
    EXPECT_EQ(candidate(Given, 26), "KVz00466.NEW");
    EXPECT_EQ(candidate(Current, 0), "ZZ000466");
}

TEST(MakeRunFile, PassesOverNamesTakenAndMakesTheFirstFreeOne) {
    Board b({candidate(Given, 0), candidate(Given, 1)});
    protocols::MadeRunFile made = protocols::make_run_file(b.host, Given, b.folder);
    ASSERT_EQ(made.error, OsError::none);
    // Indexes 0 and 1 are taken, which leaves KVb00466.NEW. The match also depends on the host
    // giving 466 as its process number.
    EXPECT_EQ(made.name(), candidate(Given, 2));
    EXPECT_TRUE(made.looked);
    EXPECT_TRUE(made.handle.is_open());
    static_cast<void>(b.host.close_file(made.handle));
    // What the host made shows in the world only after store, so the checks on world.files come
    // after it.
    b.memory.store();
    EXPECT_EQ(b.world.files.at("BBS\\" + candidate(Given, 0)).bytes, "old");
    EXPECT_EQ(b.world.files.count("BBS\\" + candidate(Given, 2)), 1u);
}

TEST(MakeRunFile, EveryNameTakenOrNoFolderMakesNothing) {
    std::initializer_list<std::string> all = {};
    Board none(all);
    // An empty folder handle is refused outright and does not fall back to the current folder.
    EXPECT_EQ(protocols::make_run_file(none.host, Given, {}).error, OsError::access_denied);

    Board b({});
    for (int i = 0; i < protocols::RunNameCandidates; ++i)
        b.world.files["BBS\\" + candidate(Given, i)].bytes = "old";
    b.memory.load();
    platform::HostName leaf;
    // The handle from the constructor was opened before this second load, so the folder is opened
    // anew.
    b.folder = protocols::open_folder_of(b.host,
                                         protocols::resolve_name(b.host, "BBS\\USERLIST.BBS"), leaf)
                   .folder;
    protocols::MadeRunFile made = protocols::make_run_file(b.host, Given, b.folder);
    EXPECT_EQ(made.error, OsError::exists);
    // Tells that the candidates ran out, which the error alone does not say.
    EXPECT_TRUE(made.every_name_taken);
}

TEST(MakeRunFile, AFileThatCannotBeLookedAtGoesAgain) {
    Board b({});
    b.host.fail_look = true;
    protocols::MadeRunFile made = protocols::make_run_file(b.host, Given, b.folder);
    EXPECT_EQ(made.error, OsError::io);
    EXPECT_FALSE(made.looked);
    // The removal has a result of its own, so error can keep the io failure that caused it. None
    // here means the new file was deleted.
    EXPECT_EQ(made.removal, OsError::none);
    EXPECT_FALSE(made.handle.is_open());
    b.memory.store();
    EXPECT_EQ(b.world.files.count("BBS\\" + candidate(Given, 0)), 0u);
}

TEST(DeleteIfSame, RemovesOnlyTheFileMade) {
    Board b({});
    protocols::MadeRunFile made = protocols::make_run_file(b.host, Given, b.folder);
    ASSERT_EQ(made.error, OsError::none);
    static_cast<void>(b.host.close_file(made.handle));
    // One number off stands for a different file that has come to bear the same name.
    platform::FileIdentity other = made.identity;
    other.number += 1;
    EXPECT_EQ(protocols::delete_if_same(b.host, b.folder, made.leaf, other), OsError::not_found);
    // This success also proves that the call before it left the file in place. The third call then
    // finds no name and gives the same not_found as a mismatch.
    EXPECT_EQ(protocols::delete_if_same(b.host, b.folder, made.leaf, made.identity), OsError::none);
    EXPECT_EQ(protocols::delete_if_same(b.host, b.folder, made.leaf, made.identity),
              OsError::not_found);
}

}  // namespace
}  // namespace kavro
