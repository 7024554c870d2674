// Root's runs for a board of another account: real uids, listed in account files of the
// test's own bind-mounted over the host's in a mount namespace private to the test (the host's
// /etc is never touched), with a name service configuration that names systemd as the host's
// does.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nightly_support.h"
#include "shell.h"
#include "skip_or_fail.h"

namespace kavro::testing {

namespace fs = std::filesystem;

inline constexpr uid_t BoardAccount = 4242;  // kavrosysop
inline constexpr uid_t OtherAccount = 4343;  // kavroother
inline constexpr gid_t BoardsGroup = 4444;   // kavroboards, of which kavrosysop is a member
inline constexpr uid_t NoEntry = 4545;       // in no account file

inline const UserIds AsBoardAccount{BoardAccount, BoardAccount, {BoardsGroup}};

inline void owned_by(const fs::path& path, uid_t uid, gid_t gid) {
    for (const auto& e : fs::recursive_directory_iterator(path))
        give_to(e.path(), uid, gid);
    give_to(path, uid, gid);
}

inline uid_t owner_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

class NightlyRoot : public HostFaults {
  protected:
    void SetUp() override {
        HostFaults::SetUp();
        if (IsSkipped()) return;
        if (!running_as_root())
            KAVRO_SKIP_OR_FAIL(facility, "not root: root's runs cannot be made");
        if (std::string why = BindFile::refusal(); !why.empty()) KAVRO_SKIP_OR_FAIL(facility, why);
        fs::permissions(top_.path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        write_file(files_ / "passwd",
                   read_file("/etc/passwd") +
                       "kavrosysop:x:4242:4242::/nonexistent:/usr/sbin/nologin\n"
                       "kavroother:x:4343:4343::/nonexistent:/usr/sbin/nologin\n");
        write_file(files_ / "group", read_file("/etc/group") +
                                         "kavrosysop:x:4242:\nkavroother:x:4343:\n"
                                         "kavroboards:x:4444:kavrosysop\n");
        write_file(files_ / "nsswitch.conf",
                   "passwd: files systemd\ngroup: files systemd\n"
                   "shadow: files systemd\n");
        for (const char* name : {"passwd", "group", "nsswitch.conf"})
            binds_.push_back(std::make_unique<BindFile>(files_ / name, fs::path("/etc") / name));
        // A copy any account may run.
        fs::permissions(bin_.path(),
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        fs::copy_file(nightly_binary(), bin_ / "kavro-nightly");
        fs::permissions(bin_ / "kavro-nightly",
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }

    // A board of 300 users in `folder`, everything in it the board account's.
    fs::path board(const std::string& name = "board") {
        const fs::path folder = top_ / name;
        make_sample_board(folder / "USERLIST.BBS", 300, {"--span", "730"});
        owned_by(folder, BoardAccount, BoardAccount);
        return folder;
    }

    RunResult nightly(std::vector<std::string> arguments, std::optional<UserIds> user = {}) {
        RunOptions o{.binary = (bin_ / "kavro-nightly").string()};
        o.user = user;
        return run_nightly(top_.path(), std::move(arguments), o);
    }

    TempDir top_;
    TempDir files_;
    TempDir bin_;
    std::vector<std::unique_ptr<BindFile>> binds_;
};

}  // namespace kavro::testing
