#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform/forwarding_platform.h"
#include "protocols/accounts.h"

namespace kavro::protocols {
namespace {

using platform::Account;
using platform::AccountFile;
using platform::AccountResult;
using platform::OsError;

std::vector<std::uint32_t> groups_of(const Account& a) {
    return {a.groups.begin(), a.groups.begin() + static_cast<std::ptrdiff_t>(a.group_count)};
}

struct FileCase {
    const char* name;
    std::string passwd;
    std::string group;
    std::uint32_t id;
    OsError error;
    std::string account;  // its name, where found
    std::uint32_t primary;
    std::vector<std::uint32_t> groups;
};

class AccountFiles : public ::testing::TestWithParam<FileCase> {};

const std::string Group =
    "root:x:0:\n"
    "wheel:x:10:root,bbs\n"
    "# staff:x:50:bbs\n"
    "bbs:x:100:bbs\n"  // its own group, not a further one
    "dialout:x:20:sysop,bbs2,bbs\n"
    "near:x:30:bbsx,xbbs,bb\n"
    "short:x:40\n"
    "odd:x:4294967296:bbs\n"
    "last:x:60:bbs";

TEST_P(AccountFiles, GiveTheAccountAndItsFurtherGroups) {
    const FileCase& c = GetParam();
    fuzzing::FakeWorld world;
    world.accounts_file = c.passwd;
    world.groups_file = c.group;
    fuzzing::MemoryHost host(world);
    AccountResult r = find_account(host, c.id);
    ASSERT_EQ(r.error, c.error);
    if (c.error != OsError::none) return;
    EXPECT_EQ(r.account.name_view(), c.account);
    EXPECT_EQ(r.account.id, c.id);
    EXPECT_EQ(r.account.group, c.primary);
    EXPECT_TRUE(r.account.groups_listed);
    EXPECT_EQ(groups_of(r.account), c.groups);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AccountFiles,
    ::testing::Values(
        FileCase{"Found",
                 "root:x:0:0::/root:/bin/sh\nbbs:x:1000:100::/home/bbs:/bin/sh\n",
                 Group,
                 1000,
                 OsError::none,
                 "bbs",
                 100,
                 {10, 20, 60}},
        // The first line of the number is the account; comments and broken lines are passed
        // over.
        FileCase{"FirstLineWins",
                 "#bbs:x:1000:1::\nshort:x:1000\nbad:x:1000x:5::\nbbs:x:1000:100::\n"
                 "other:x:1000:7::\n",
                 Group,
                 1000,
                 OsError::none,
                 "bbs",
                 100,
                 {10, 20, 60}},
        FileCase{"NumberPastThirtyTwoBits",
                 "big:x:4294967296:1::\nbig2:x:4294967295:1::\n",
                 "",
                 4294967295u,
                 OsError::none,
                 "big2",
                 1,
                 {}},
        FileCase{"NameTooLong",
                 std::string(65, 'n') + ":x:1000:100::\n",
                 Group,
                 1000,
                 OsError::not_found,
                 "",
                 0,
                 {}},
        FileCase{"NoSuchNumber", "root:x:0:0::\n", Group, 1000, OsError::not_found, "", 0, {}},
        FileCase{"NoFinalNewline",
                 "bbs:x:1000:100::",
                 "g:x:7:bbs",
                 1000,
                 OsError::none,
                 "bbs",
                 100,
                 {7}}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// The read of a file larger than the first room is made again until it fits.
TEST(AccountFiles, ReadWholeHoweverLarge) {
    fuzzing::FakeWorld world;
    std::string passwd;
    for (int i = 0; passwd.size() < 300000; ++i)
        passwd += "user" + std::to_string(i) + ":x:" + std::to_string(2000 + i) + ":100::\n";
    world.accounts_file = passwd + "bbs:x:1000:100::\n";
    std::string group = "g:x:7:" + std::string(200000, 'a') + ",bbs\n";
    world.groups_file = group;
    fuzzing::MemoryHost host(world);
    AccountResult r = find_account(host, 1000);
    ASSERT_EQ(r.error, OsError::none);
    EXPECT_EQ(r.account.name_view(), "bbs");
    EXPECT_EQ(groups_of(r.account), std::vector<std::uint32_t>{7});
}

// A host whose account database answers itself, or whose groups file cannot be read.
class RecordHost : public platform::ForwardingPlatform {
  public:
    using ForwardingPlatform::ForwardingPlatform;
    AccountResult account_record(std::uint32_t id) override {
        if (!has_record) return {{}, OsError::unsupported};
        AccountResult r;
        r.account.id = id;
        r.account.group = 5;
        r.account.name_length = std::string_view("svc").copy(r.account.name.data(), 3);
        return r;
    }
    platform::IoResult read_account_file(AccountFile file, std::span<char> into) override {
        ++file_reads;
        if (file == AccountFile::groups && groups_refused) return {0, OsError::access_denied};
        return ForwardingPlatform::read_account_file(file, into);
    }
    bool has_record = false;
    bool groups_refused = false;
    int file_reads = 0;
};

TEST(FindAccount, TakesTheHostsRecordWhereItHasOne) {
    fuzzing::FakeWorld world;
    world.accounts_file = "bbs:x:1000:100::\n";
    world.groups_file = "";
    fuzzing::MemoryHost memory(world);
    RecordHost host(memory);
    host.has_record = true;
    AccountResult r = find_account(host, 1000);
    ASSERT_EQ(r.error, OsError::none);
    EXPECT_EQ(r.account.name_view(), "svc");
    EXPECT_FALSE(r.account.groups_listed);
    EXPECT_EQ(host.file_reads, 0);
}

TEST(FindAccount, FailsWhereAFileCannotBeRead) {
    fuzzing::FakeWorld world;
    world.accounts_file = "bbs:x:1000:100::\n";
    fuzzing::MemoryHost memory(world);
    RecordHost host(memory);
    host.groups_refused = true;
    EXPECT_EQ(find_account(host, 1000).error, OsError::access_denied);
    world.accounts_file.reset();
    EXPECT_EQ(find_account(host, 1000).error, OsError::not_found);
}

// The process's ids as a host keeps them, and every call made on them in order.
class CredentialHost : public platform::ForwardingPlatform {
  public:
    using ForwardingPlatform::ForwardingPlatform;
    OsError set_groups(std::span<const std::uint32_t> groups) override {
        std::string call = "groups";
        for (std::uint32_t g : groups)
            call += " " + std::to_string(g);
        return made(call, refuse == "groups");
    }
    OsError take_account_groups(const Account& account) override {
        return made("account groups " + std::string(account.name_view()), refuse == "groups");
    }
    OsError set_group_ids(std::uint32_t group) override {
        OsError e =
            made("gid " + std::to_string(group), refuse == "gid" || !may_change(gid, group));
        if (e == OsError::none) gid = group;
        return e;
    }
    OsError set_user_ids(std::uint32_t user) override {
        OsError e = made("uid " + std::to_string(user), refuse == "uid" || !may_change(uid, user));
        if (e == OsError::none) {
            if (uid == 0 && !keeps_right) rights = false;
            uid = user;
            if (!keep_old_saved) saved_uid = user;
        }
        return e;
    }
    platform::ProcessIds process_ids() override {
        calls.push_back("ids");
        platform::ProcessIds ids;
        ids.user = {uid, uid, saved_uid};
        ids.group = {gid, gid, gid};
        return ids;
    }

    std::vector<std::string> calls;
    std::string refuse;           // the call refused
    bool keeps_right = false;     // a right to change ids kept past the change of user
    bool keep_old_saved = false;  // a host that leaves the saved user id as it was
    std::uint32_t uid = 0;
    std::uint32_t saved_uid = 0;
    std::uint32_t gid = 0;
    bool rights = true;

  private:
    bool may_change(std::uint32_t now, std::uint32_t to) const { return rights || now == to; }
    OsError made(std::string call, bool refused) {
        calls.push_back(std::move(call));
        return refused ? OsError::access_denied : OsError::none;
    }
};

struct BecomeCase {
    const char* name;
    std::uint32_t id;
    bool listed;
    std::string refuse;
    bool keeps_right;
    bool keep_old_saved;
    OsError result;
    std::vector<std::string> calls;
};

class BecomeAccount : public ::testing::TestWithParam<BecomeCase> {};

TEST_P(BecomeAccount, TakesGroupsGroupThenUserAndChecksItTook) {
    const BecomeCase& c = GetParam();
    fuzzing::FakeWorld world;
    fuzzing::MemoryHost memory(world);
    CredentialHost host(memory);
    host.refuse = c.refuse;
    host.keeps_right = c.keeps_right;
    host.keep_old_saved = c.keep_old_saved;
    Account a;
    a.id = c.id;
    a.group = c.id == 0 ? 0 : 100;
    a.name_length = std::string_view("bbs").copy(a.name.data(), 3);
    a.groups_listed = c.listed;
    if (c.listed) {
        a.groups[0] = 10;
        a.groups[1] = 20;
        a.group_count = 2;
    }
    EXPECT_EQ(become_account(host, a), c.result);
    EXPECT_EQ(host.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, BecomeAccount,
    ::testing::Values(
        // Once the account is taken, the try to take root back must fail.
        BecomeCase{"ListedGroups",
                   1000,
                   true,
                   "",
                   false,
                   false,
                   OsError::none,
                   {"groups 100 10 20", "gid 100", "uid 1000", "ids", "uid 0", "gid 0"}},
        BecomeCase{"DatabaseGroups",
                   1000,
                   false,
                   "",
                   false,
                   false,
                   OsError::none,
                   {"account groups bbs", "gid 100", "uid 1000", "ids", "uid 0", "gid 0"}},
        BecomeCase{"GroupsRefused",
                   1000,
                   true,
                   "groups",
                   false,
                   false,
                   OsError::access_denied,
                   {"groups 100 10 20"}},
        BecomeCase{"GroupRefused",
                   1000,
                   true,
                   "gid",
                   false,
                   false,
                   OsError::access_denied,
                   {"groups 100 10 20", "gid 100"}},
        BecomeCase{"UserRefused",
                   1000,
                   true,
                   "uid",
                   false,
                   false,
                   OsError::access_denied,
                   {"groups 100 10 20", "gid 100", "uid 1000"}},
        BecomeCase{"SavedIdLeft",
                   1000,
                   true,
                   "",
                   false,
                   true,
                   OsError::access_denied,
                   {"groups 100 10 20", "gid 100", "uid 1000", "ids"}},
        BecomeCase{"RootRegained",
                   1000,
                   true,
                   "",
                   true,
                   false,
                   OsError::access_denied,
                   {"groups 100 10 20", "gid 100", "uid 1000", "ids", "uid 0"}},
        // Root as root has nothing to give up.
        BecomeCase{"Root",
                   0,
                   true,
                   "",
                   false,
                   false,
                   OsError::none,
                   {"groups 0 10 20", "gid 0", "uid 0", "ids"}}),
    [](const ::testing::TestParamInfo<BecomeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavro::protocols
