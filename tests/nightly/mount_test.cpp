// Boards on file systems whose modes the mount sets: exFAT through exfat-fuse and NTFS through
// ntfs-3g without permissions, each a fresh image on a loop device of the test's own, and a
// FUSE mount the board's account made for itself alone. All mounted in the test's private
// mount namespace, run by root as the scheduled runs of a root crontab are.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "nightly_support.h"
#include "root_fixture.h"
#include "shell.h"
#include "skip_or_fail.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// "" where every command is on PATH; else the first one missing, with its package.
std::string missing(const std::vector<std::pair<std::string, std::string>>& tools) {
    for (const auto& [command, package] : tools) {
        if (output_of("command -v " + shell_word(command)).empty())
            return command + " is missing (apt-get install " + package + ")";
    }
    return {};
}

// The reason a run gave for its ending, as its last line on standard error says it.
std::string reason(const std::string& err, const std::string& ending) {
    const std::string head = " " + ending + " (status 1): ";
    const std::size_t at = err.rfind(head);
    if (at == std::string::npos) return {};
    const std::size_t from = at + head.size();
    return err.substr(from, err.find('\n', from) - from);
}

// A FUSE mount in this test's private namespace, unmounted (and its loop device let go) when
// the object goes.
class FuseMount {
  public:
    FuseMount() = default;
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;
    ~FuseMount() {
        if (!point_.empty()) ::umount2(point_.c_str(), MNT_DETACH);
        if (!device_.empty()) run_process({.command = {"losetup", "-d", device_}});
    }

    // A loop device for `image`; "" when had, else why not.
    std::string attach(const fs::path& image) {
        RunResult r = run_process({.command = {"losetup", "--find", "--show", image.string()}});
        if (r.status != 0) return "no loop device: " + r.err;
        device_ = r.out.substr(0, r.out.find('\n'));
        return {};
    }
    [[nodiscard]] const std::string& device() const { return device_; }

    // The daemon of `command`, which serves `point` in the background once it has mounted it;
    // "" when mounted, else what it said.
    std::string mount(const std::vector<std::string>& command, const fs::path& point) {
        RunResult r = run_process({.command = command});
        if (r.status != 0) return command.front() + ": " + r.out + r.err;
        point_ = point;
        return {};
    }

  private:
    std::string device_;
    fs::path point_;
};

class NightlyMounts : public NightlyRoot {
  protected:
    void SetUp() override {
        NightlyRoot::SetUp();
        if (IsSkipped()) return;
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            KAVRO_SKIP_OR_FAIL(facility, "no /dev/fuse: no FUSE mounts here");
        if (std::string why = missing({{"losetup", "util-linux"}}); !why.empty())
            KAVRO_SKIP_OR_FAIL(tool, why);
    }

    // The board as root's run is given it, and what the run and its preview said.
    struct Runs {
        RunResult preview;
        RunResult run;
    };
    Runs both(const fs::path& board) {
        Runs r;
        r.preview = nightly({"--preview", board.string(), "365"});
        r.run = nightly({board.string(), "365"});
        return r;
    }

    FuseMount mount_;  // gone before the folders it is in
};

// --- Modes the mount sets -------------------------------------------------------------------

struct MountedCase {
    const char* name;
    const char* fs;       // "exfat" or "ntfs"
    const char* options;  // as given to its daemon
    const char* board;    // in the mount: "" its top folder
    // Part of the refusal, with UID for the owner the mount gives its files; empty: the run
    // purges, and the list, log, backups folder and copy show `file` and `folder`.
    const char* said;
    unsigned file;
    unsigned folder;
};

class NightlyModesTheMountSets : public NightlyMounts,
                                 public ::testing::WithParamInterface<MountedCase> {};

// A board on a mount with every folder 0777 is refused by the run and its preview alike, the
// message naming the file system and the options to mount it with, not chmod, which cannot
// change a thing there. Mounted for the board's account with masks that let no other account
// write, root's run purges as that account and keeps its copy and log with the modes the mount
// shows; the preview agrees.
TEST_P(NightlyModesTheMountSets, AreJudgedAsTheMountShowsThem) {
    const MountedCase& c = GetParam();
    const std::string kind = c.fs;
    const bool exfat = kind == "exfat";
    if (std::string why =
            exfat ? missing({{"mkfs.exfat", "exfatprogs"}, {"mount.exfat-fuse", "exfat-fuse"}})
                  : missing({{"mkntfs", "ntfs-3g"}, {"ntfs-3g", "ntfs-3g"}});
        !why.empty()) {
        KAVRO_SKIP_OR_FAIL(tool, why);
    }
    TempDir images;
    const fs::path image = images / (kind + ".img");
    write_file(image, "");
    fs::resize_file(image, 16 << 20);
    RunResult made = run_process(
        {.command = exfat ? std::vector<std::string>{"mkfs.exfat", image.string()}
                          : std::vector<std::string>{"mkntfs", "-q", "-F", "-Q", image.string()}});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    if (std::string why = mount_.attach(image); !why.empty()) KAVRO_SKIP_OR_FAIL(facility, why);
    const fs::path point = top_ / "mnt";
    fs::create_directory(point);
    std::vector<std::string> daemon = {exfat ? "mount.exfat-fuse" : "ntfs-3g"};
    if (*c.options != '\0') daemon.insert(daemon.end(), {"-o", c.options});
    daemon.insert(daemon.end(), {mount_.device(), point.string()});
    ASSERT_EQ(mount_.mount(daemon, point), "");
    ASSERT_NE(
        output_of("grep -F " + shell_word(" " + point.string() + " fuseblk ") + " /proc/mounts"),
        "")
        << "not mounted through FUSE: " << read_file("/proc/mounts");

    const fs::path b = *c.board == '\0' ? point : point / c.board;
    fs::create_directories(b);
    make_sample_board(b / "USERLIST.BBS", 300, {"--span", "730"});
    const std::string before = read_file(b / "USERLIST.BBS");
    const std::string expected = list_after_kavro(b, 365);
    const std::string files_before = snapshot(b);
    Runs r = both(b);

    if (std::string(c.said).empty()) {
        EXPECT_EQ(r.preview.status, 0) << r.preview.err;
        EXPECT_NE(r.preview.out.find("A run now would delete these 134 users"), std::string::npos)
            << r.preview.out;
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        EXPECT_EQ(read_file(b / "USERLIST.BBS"), expected);
        const fs::path backups = b / "kavro-backups";
        ASSERT_EQ(list_dir(backups), std::vector<std::string>{FirstCopy});
        EXPECT_EQ(read_file(backups / FirstCopy), before);
        const std::vector<std::string> lines = log_lines(b / "kavro-nightly.log");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(" ending=sorted status=0 processed=300 deleted=134 kept=166 "
                                "account=kavrosysop copy=" +
                                nightly_copy_path(b, FirstCopy) + " "),
                  std::string::npos)
            << lines[0];
        for (const fs::path& file :
             {b / "USERLIST.BBS", b / "kavro-nightly.log", backups / FirstCopy})
            EXPECT_EQ(mode_of(file), c.file) << file;
        EXPECT_EQ(mode_of(backups), c.folder);
        EXPECT_EQ(owner_of(backups / FirstCopy), BoardAccount);
        return;
    }
    const std::string said = std::regex_replace(
        c.said, std::regex("UID"),
        std::to_string(std::string(c.options).starts_with("uid=") ? BoardAccount : 0));
    EXPECT_EQ(r.run.status, 1) << r.run.err;
    EXPECT_EQ(r.preview.status, 1) << r.preview.err;
    const std::string why = reason(r.run.err, "refused");
    EXPECT_NE(why.find(said), std::string::npos) << r.run.err;
    EXPECT_NE(why.find("a fuseblk file system (mount options rw,"), std::string::npos) << why;
    EXPECT_NE(why.find(",allow_other"), std::string::npos) << why;
    EXPECT_EQ(why.find("chmod go-w"), std::string::npos) << why;
    EXPECT_EQ(r.preview.err, r.run.err) << "the preview judges the board otherwise";
    EXPECT_EQ(read_file(b / "USERLIST.BBS"), before);
    EXPECT_EQ(snapshot(b), files_before) << "a refused board was changed";
}

// The board in the mount's top folder is judged as the board folder, one further down by the
// folder above it on its path.
const MountedCase mounted_cases[] = {
    {"ExfatWithDefaultOptions", "exfat", "", "",
     "may be written by other accounts (mode 0777, or its access list), as its mount shows it: ", 0,
     0},
    {"ExfatForTheAccountWithoutMasks", "exfat", "uid=4242,gid=4242", "bbs",
     "on the board folder's path may be written by every account (owner account kavrosysop "
     "(uid 4242), mode 0777)",
     0, 0},
    {"ExfatMasked022And133", "exfat", "uid=4242,gid=4242,dmask=022,fmask=133", "bbs", "", 0644,
     0755},
    {"ExfatMasked077And177", "exfat", "uid=4242,gid=4242,dmask=077,fmask=177", "", "", 0600, 0700},
    {"NtfsWithoutPermissions", "ntfs", "", "bbs",
     "on the board folder's path may be written by every account (owner account root (uid 0), "
     "mode 0777)",
     0, 0},
    {"NtfsMasked022And133", "ntfs", "uid=4242,gid=4242,dmask=022,fmask=133", "bbs", "", 0644, 0755},
};

INSTANTIATE_TEST_SUITE_P(Nightly, NightlyModesTheMountSets, ::testing::ValuesIn(mounted_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A mount of the account's own ------------------------------------------------------------

// A view of the account's folder through FUSE that the account mounted without allow_other
// or allow_root (as fusermount leaves it: its user_id the account's). Root's run and preview
// say root is locked out of that mount, for a board at its top and one further in, and leave
// the list as it was; the account's own run purges it.
TEST_F(NightlyMounts, AnAccountsOwnMountLocksRootOut) {
    if (std::string why = missing({{"bindfs", "bindfs"}, {"setpriv", "util-linux"}}); !why.empty())
        KAVRO_SKIP_OR_FAIL(tool, why);
    const fs::path own = top_ / "own";
    const fs::path point = top_ / "view";
    fs::create_directories(own);
    fs::create_directory(point);
    make_sample_board(own / "bbs/USERLIST.BBS", 300, {"--span", "730"});
    owned_by(own, BoardAccount, BoardAccount);
    give_to(point, BoardAccount, BoardAccount);
    // The account's own daemon, let mount (its ids made the mount's) and open /dev/fuse.
    const std::string ids = std::to_string(BoardAccount);
    ASSERT_EQ(
        mount_.mount({"setpriv", "--reuid", ids, "--regid", ids, "--clear-groups", "--inh-caps",
                      "+sys_admin,+dac_override", "--ambient-caps", "+sys_admin,+dac_override",
                      "bindfs", "--no-allow-other", own.string(), point.string()},
                     point),
        "");
    const std::string line =
        output_of("grep -F " + shell_word(" " + point.string() + " fuse ") + " /proc/mounts");
    ASSERT_NE(line.find(",user_id=4242,"), std::string::npos) << line;
    ASSERT_EQ(line.find("allow_"), std::string::npos) << line;
    const std::string before = read_file(own / "bbs/USERLIST.BBS");
    for (const fs::path& b : {point / "bbs", point}) {
        SCOPED_TRACE(b);
        Runs r = both(b);
        EXPECT_EQ(r.run.status, 1) << r.run.err;
        EXPECT_EQ(r.preview.status, 1) << r.preview.err;
        const std::string why = reason(r.run.err, "refused");
        EXPECT_NE(why.find(b.string() + " is on a fuse mount (mount options rw,nosuid,nodev,"),
                  std::string::npos)
            << r.run.err;
        EXPECT_NE(why.find(",user_id=4242,group_id=4242,default_permissions) that account "
                           "kavrosysop (uid 4242) made without allow_other or allow_root: "
                           "nobody but the account that mounted it, not even root, may enter "
                           "it; mount it with -o allow_root"),
                  std::string::npos)
            << why;
        EXPECT_EQ(r.run.err.find("access denied"), std::string::npos) << r.run.err;
        EXPECT_EQ(r.preview.err, r.run.err) << "the preview judges the board otherwise";
    }
    EXPECT_EQ(read_file(own / "bbs/USERLIST.BBS"), before);
    EXPECT_EQ(list_dir(own / "bbs"), std::vector<std::string>{"USERLIST.BBS"});
    const std::string expected = list_after_kavro(own / "bbs", 365);
    RunResult by_account = nightly({(point / "bbs").string(), "365"}, AsBoardAccount);
    EXPECT_EQ(by_account.status, 0) << by_account.err;
    EXPECT_EQ(read_file(own / "bbs/USERLIST.BBS"), expected);
}

}  // namespace
}  // namespace kavro::testing
