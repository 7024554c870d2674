// Access lists and extended attributes survive the replacement of the user file, made real
// with Debian's acl tools on a file system that keeps them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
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

// What a purge must leave of the list as it found it.
struct ListAttributes {
    std::string access_list;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;

    static ListAttributes of(const fs::path& file) {
        struct stat st {};
        ::stat(file.c_str(), &st);
        return {kavro::testing::access_list(file), st.st_mode & 07777, st.st_uid, st.st_gid};
    }
    bool operator==(const ListAttributes&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const ListAttributes& a) {
        return out << "mode " << std::oct << a.mode << std::dec << ", owner " << a.owner << ":"
                   << a.group << ", access list\n"
                   << a.access_list;
    }
};

class Attributes : public Unprivileged {
  protected:
    void SetUp() override {
        Unprivileged::SetUp();
        if (IsSkipped()) return;
        if (!running_as_root())
            GTEST_SKIP() << "root is needed to read the list as the daemon user";
        fs::permissions(home_.path(), fs::perms(0755));
        fs::create_directory(home_ / "BBS");
        fs::permissions(home_ / "BBS", fs::perms(0755));
    }

    void write_list() { write_file(list_, board_.file); }

    // The purge of the board: it runs, and the list is the kept users sorted.
    void purge() {
        RunResult r = run_kavro({.directory = home_.path(), .input = "BBS\r\n30\r\n"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(list_),
                  board_.kept_records[0] + board_.kept_records[2] + board_.kept_records[1]);
    }

    RunResult read_as_daemon() {
        return run_tool({"cat", list_.string()}, UserIds{DaemonId, DaemonId});
    }

    TempDir home_;
    const fs::path list_ = home_ / "BBS" / "USERLIST.BBS";
    const Board board_ =
        make_board({{"SYSOP", 400}, {"ANN ZED", 2}, {"BOB OLD", 90}, {"CAT ABLE", 3}}, 30);
};

// The board's daemon may read the list through an access-list entry, and the list has a user
// attribute; after the purge both are as they were, and so are the permission bits.
TEST_F(Attributes, AccessListAndUserAttributeAreKept) {
    write_list();
    ::chmod(list_.c_str(), 0640);
    RunResult acl = run_tool({"setfacl", "-m", "u:" + std::to_string(DaemonId) + ":rw", list_});
    if (acl.status != 0) GTEST_SKIP() << "no access lists here: " << acl.err;
    if (::setxattr(list_.c_str(), "user.board", "moltrax", 7, 0) != 0) {
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    }
    const ListAttributes before = ListAttributes::of(list_);

    ASSERT_NO_FATAL_FAILURE(purge());
    EXPECT_EQ(ListAttributes::of(list_), before);
    EXPECT_EQ(attribute(list_, "user.board"), "moltrax");
    RunResult daemon = read_as_daemon();
    EXPECT_EQ(daemon.status, 0) << daemon.err;
    EXPECT_EQ(daemon.out, read_file(list_));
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
    RunResult folder_default = run_tool(
        {"setfacl", "-d", "-m", "u:" + std::to_string(DaemonId) + ":rw", (home_ / "BBS").string()});
    if (folder_default.status != 0) GTEST_SKIP() << "no access lists here: " << folder_default.err;
    write_list();
    // Written by the test, the file took the folder's default; the board's list has its own.
    ASSERT_EQ(run_tool({"setfacl", "-b", list_.string()}).status, 0);
    ::chmod(list_.c_str(), 0640);
    if (*GetParam().list_entry != '\0') {
        ASSERT_EQ(run_tool({"setfacl", "-m", GetParam().list_entry, list_.string()}).status, 0);
    }
    const ListAttributes before = ListAttributes::of(list_);

    ASSERT_NO_FATAL_FAILURE(purge());
    EXPECT_EQ(ListAttributes::of(list_), before);
    RunResult daemon = read_as_daemon();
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
