// Access lists and extended attributes survive the replacement of the user file, made real
// with Debian's acl tools on a file system that keeps them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_kit.h"
#include "run_kavro.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t DaemonId = 1;  // Debian's daemon user and group

RunResult run_tool(const std::vector<std::string>& command,
                   const std::optional<UserIds>& user = {}) {
    return run_process({.command = command, .user = user});
}

std::string access_list(const fs::path& file) {
    return run_tool({"getfacl", "--absolute-names", "--numeric", file.string()}).out;
}

std::string attribute(const fs::path& file, const char* name) {
    char value[256];
    ssize_t n = ::getxattr(file.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("(none: ") + std::strerror(errno) + ")" : std::string(value, n);
}

class Attributes : public Unprivileged {};

// The board's daemon may read the list through an access-list entry, and the list has a user
// attribute; after the purge both are as they were, and so are the permission bits.
TEST_F(Attributes, AccessListAndUserAttributeAreKept) {
    if (!running_as_root()) GTEST_SKIP() << "root is needed to read the list as the daemon user";
    TempDir home;
    fs::permissions(home.path(), fs::perms(0755));
    fs::create_directory(home / "BBS");
    fs::permissions(home / "BBS", fs::perms(0755));
    Board b = make_board({{"SYSOP", 400}, {"ANN ZED", 2}, {"BOB OLD", 90}, {"CAT ABLE", 3}}, 30);
    const fs::path list = home / "BBS" / "USERLIST.BBS";
    write_file(list, b.file);
    ::chmod(list.c_str(), 0640);
    RunResult acl = run_tool({"setfacl", "-m", "u:" + std::to_string(DaemonId) + ":rw", list});
    if (acl.status != 0) GTEST_SKIP() << "no access lists here: " << acl.err;
    if (::setxattr(list.c_str(), "user.board", "moltrax", 7, 0) != 0) {
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    }
    const std::string acl_before = access_list(list);
    struct stat before {};
    ::stat(list.c_str(), &before);

    RunResult r = run_kavro({.directory = home.path(), .input = "BBS\r\n30\r\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(list), b.kept_records[0] + b.kept_records[2] + b.kept_records[1]);

    EXPECT_EQ(access_list(list), acl_before);
    struct stat after {};
    ::stat(list.c_str(), &after);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << "the group bits changed";
    EXPECT_EQ(attribute(list, "user.board"), "moltrax");
    RunResult daemon = run_tool({"cat", list.string()}, UserIds{DaemonId, DaemonId});
    EXPECT_EQ(daemon.status, 0) << daemon.err;
    EXPECT_EQ(daemon.out, read_file(list));
}

struct FolderDefault {
    const char* name;
    const char* list_entry;  // the list's own access-list entry, if it has one
};

class DefaultAccessList : public Attributes, public ::testing::WithParamInterface<FolderDefault> {};

// The board's folder has a default access list that lets the daemon read and write what is
// made there. The replaced list has the old list's access and no more: without an access list
// of its own it gets none (the daemon cannot read it), with one exactly that one.
TEST_P(DefaultAccessList, GivesTheReplacedListNothingTheOldOneHadNot) {
    if (!running_as_root()) GTEST_SKIP() << "root is needed to read the list as the daemon user";
    TempDir home;
    fs::permissions(home.path(), fs::perms(0755));
    fs::create_directory(home / "BBS");
    fs::permissions(home / "BBS", fs::perms(0755));
    RunResult folder_default = run_tool(
        {"setfacl", "-d", "-m", "u:" + std::to_string(DaemonId) + ":rw", (home / "BBS").string()});
    if (folder_default.status != 0) GTEST_SKIP() << "no access lists here: " << folder_default.err;
    Board b = make_board({{"SYSOP", 400}, {"ANN ZED", 2}, {"BOB OLD", 90}, {"CAT ABLE", 3}}, 30);
    const fs::path list = home / "BBS" / "USERLIST.BBS";
    write_file(list, b.file);
    // Written by the test, the file took the folder's default; the board's list has its own.
    ASSERT_EQ(run_tool({"setfacl", "-b", list.string()}).status, 0);
    ::chmod(list.c_str(), 0640);
    if (*GetParam().list_entry != '\0') {
        ASSERT_EQ(run_tool({"setfacl", "-m", GetParam().list_entry, list.string()}).status, 0);
    }
    const std::string acl_before = access_list(list);
    struct stat before {};
    ::stat(list.c_str(), &before);

    RunResult r = run_kavro({.directory = home.path(), .input = "BBS\r\n30\r\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(list), b.kept_records[0] + b.kept_records[2] + b.kept_records[1]);
    EXPECT_EQ(access_list(list), acl_before);
    struct stat after {};
    ::stat(list.c_str(), &after);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    RunResult daemon = run_tool({"cat", list.string()}, UserIds{DaemonId, DaemonId});
    EXPECT_NE(daemon.status, 0) << "the daemon reads the list";
    EXPECT_EQ(daemon.out, "");
}

INSTANTIATE_TEST_SUITE_P(Lists, DefaultAccessList,
                         ::testing::Values(FolderDefault{"ListWithoutOne", ""},
                                           FolderDefault{"ListWithItsOwn", "u:2:r"}),
                         [](const ::testing::TestParamInfo<FolderDefault>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kavro::testing
