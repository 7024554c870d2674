// kavro-nightly started by root for a board of another account: it becomes that account before
// it opens anything else, and no link, folder or account of the board reaches outside it. The
// accounts are real uids, listed in account files of the test's own bind-mounted over the
// host's in a mount namespace private to the test (the host's /etc is never touched), with a
// name service configuration that names systemd as the host's does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "nightly_support.h"
#include "root_fixture.h"
#include "shell.h"
#include "skip_or_fail.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;

// The log a symbolic link the board's account planted, to a file of root's: root's run does not
// follow it, and refuses before it does anything else.
TEST_F(NightlyRoot, APlantedLogLinkIsNotFollowed) {
    const fs::path b = board();
    const fs::path preload = top_ / "ld.so.preload";
    write_file(preload, "root's own\n");
    fs::create_symlink(preload, b / "kavro-nightly.log");
    give_to(b / "kavro-nightly.log", BoardAccount, BoardAccount);
    const std::string before = read_file(b / "USERLIST.BBS");
    RunResult r = nightly({b.string(), "365"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("refused (status 1): the log " + b.string() +
                         "/kavro-nightly.log is a symbolic link; it is not followed"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(preload), "root's own\n");
    EXPECT_EQ(read_file(b / "USERLIST.BBS"), before);
    EXPECT_FALSE(fs::exists(b / "kavro-backups"));
}

struct ListLink {
    const char* name;
    const char* target;  // "other" (a root-only board), "readable" (root's, readable by all),
                         // "own" (the account's file in the board), "roots" (root's, in the board)
    int status;
    const char* said;
};

class NightlyRootListLinks : public NightlyRoot, public ::testing::WithParamInterface<ListLink> {};

// A list that is a link: followed only to a file of the account, in the board folder itself.
TEST_P(NightlyRootListLinks, LeadNowhereElse) {
    const ListLink& c = GetParam();
    const fs::path b = board();
    const std::string own = read_file(b / "USERLIST.BBS");
    fs::remove(b / "USERLIST.BBS");
    fs::path target;
    if (std::string(c.target) == "other" || std::string(c.target) == "readable") {
        target = top_ / "other/USERLIST.BBS";
        make_sample_board(target, 300, {"--span", "730", "--seed", "7"});
        const bool closed = std::string(c.target) == "other";
        fs::permissions(target.parent_path(), closed
                                                  ? fs::perms::owner_all
                                                  : fs::perms::owner_all | fs::perms::others_read |
                                                        fs::perms::others_exec);
        fs::permissions(target, closed ? fs::perms::owner_read | fs::perms::owner_write
                                       : fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::others_read);
    } else {
        target = b / "USERLIST.DAT";
        write_file(target, own);
        give_to(target, std::string(c.target) == "own" ? BoardAccount : 0,
                std::string(c.target) == "own" ? BoardAccount : 0);
    }
    const std::string target_before = read_file(target);
    fs::create_symlink(target, b / "USERLIST.BBS");
    give_to(b / "USERLIST.BBS", BoardAccount, BoardAccount);
    RunResult r = nightly({b.string(), "365"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    if (c.status == 0) {
        EXPECT_EQ(read_file(target), list_after_kavro(b, 365)) << "the list was not purged";
        return;
    }
    EXPECT_EQ(read_file(target), target_before);
    std::vector<std::string> lines = log_lines(b / "kavro-nightly.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" ending=refused status=1 account=kavrosysop copy=none report=\""),
              std::string::npos)
        << lines[0];
}

const ListLink list_links[] = {
    {"ToAnotherBoardsRootOnlyList", "other", 1, "that leads to no file this account may reach"},
    {"ToAListOutsideTheBoard", "readable", 1, "that leads out of the board folder"},
    {"ToRootsFileInTheBoard", "roots", 1,
     "to a file of account root (uid 0), not of account kavrosysop (uid 4242), the account "
     "kavro-nightly runs as; acting as account kavrosysop (uid 4242)"},
    {"ToTheAccountsFileInTheBoard", "own", 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Nightly, NightlyRootListLinks, ::testing::ValuesIn(list_links),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnsafeFolder {
    const char* name;
    const char* what;  // of the backups folder, or of the board folder itself
    const char* said;
};

class NightlyRootUnsafeFolders : public NightlyRoot,
                                 public ::testing::WithParamInterface<UnsafeFolder> {};

// A board or backups folder that is a link, is another account's, or lets another account
// write it: refused (logged where the log is safe), the list as it was.
TEST_P(NightlyRootUnsafeFolders, AreRefused) {
    const UnsafeFolder& c = GetParam();
    const fs::path b = board();
    const std::string before = read_file(b / "USERLIST.BBS");
    const fs::path backups = b / "kavro-backups";
    const std::string what = c.what;
    if (what == "backups-link") {
        fs::create_directories(top_ / "elsewhere");
        owned_by(top_ / "elsewhere", BoardAccount, BoardAccount);
        fs::create_directory_symlink(top_ / "elsewhere", backups);
        give_to(backups, BoardAccount, BoardAccount);
    } else if (what.starts_with("backups")) {
        fs::create_directories(backups);
        // Another account's is open to the board's, so that only its owner is wrong.
        const fs::perms mode =
            what == "backups-0777" ? fs::perms::all
            : what == "backups-0750"
                ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
            : what == "backups-other"
                ? fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec
                : fs::perms::owner_all;
        fs::permissions(backups, mode, fs::perm_options::replace);
        const uid_t owner = what == "backups-other" ? OtherAccount : BoardAccount;
        give_to(backups, owner, owner);
    } else if (what == "board-0777") {
        fs::permissions(b, fs::perms::all, fs::perm_options::replace);
    } else if (what == "board-acl") {
        if (output_of("command -v setfacl").empty())
            KAVRO_SKIP_OR_FAIL(tool, "setfacl is missing (acl)");
        RunResult set = run_process({.command = {"setfacl", "-m", "u:4343:rwx", b.string()}});
        if (set.status != 0)
            KAVRO_SKIP_OR_FAIL(facility, std::string("no access lists here: ") + set.err);
    }
    RunResult r = nightly({b.string(), "365"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(": refused (status 1): "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(read_file(b / "USERLIST.BBS"), before);
    if (what.starts_with("backups")) {
        std::vector<std::string> lines = log_lines(b / "kavro-nightly.log");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(" ending=refused status=1 account=kavrosysop copy=none "),
                  std::string::npos)
            << lines[0];
    } else {
        EXPECT_FALSE(fs::exists(b / "kavro-nightly.log")) << "a log in a folder not safe";
    }
}

const UnsafeFolder unsafe_folders[] = {
    {"BackupsFolderIsALink", "backups-link", "kavro-backups is a symbolic link"},
    {"BackupsFolderOfAnotherAccount", "backups-other",
     "belongs to account kavroother (uid 4343), not to root or to account kavrosysop (uid 4242)"},
    {"BackupsFolderWritableByAll", "backups-0777", "may be written by other accounts (mode 0777"},
    {"BackupsFolderReadableByItsGroup", "backups-0750", "must be its owner's alone (mode 0700"},
    {"BoardFolderWritableByAll", "board-0777", "may be written by other accounts (mode 0777"},
    {"BoardFolderWithAnAccessListEntry", "board-acl", "may be written by other accounts"},
};

INSTANTIATE_TEST_SUITE_P(Nightly, NightlyRootUnsafeFolders, ::testing::ValuesIn(unsafe_folders),
                         [](const auto& info) { return std::string(info.param.name); });

// The backups folder is the account's: a process of that account swaps every temporary copy
// for a link to a file of root's as soon as it appears. Root's runs write nothing of the list
// into root's file, and leave no copy the account could not have made itself.
TEST_F(NightlyRoot, TheBackupsRaceReachesNothingOfRoots) {
    const fs::path b = board();
    const fs::path backups = b / "kavro-backups";
    fs::create_directories(backups);
    fs::permissions(backups, fs::perms::owner_all, fs::perm_options::replace);
    give_to(backups, BoardAccount, BoardAccount);
    const fs::path secret = top_ / "root-only";
    write_file(secret, "root's own\n");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    const std::string swap = "end=$((SECONDS + 20)); while [ $SECONDS -lt $end ]; do for f in " +
                             backups.string() + "/KV*.CPY; do [ -f \"$f\" ] && ln -sf " +
                             secret.string() + " \"$f\"; done; done";
    Process swapper({.command = {"bash", "-c", swap},
                     .input = Stream::null(),
                     .user = AsBoardAccount,
                     .timeout = std::chrono::seconds(30)});
    for (const char* days : {"700", "600", "500", "400"}) {
        RunResult r = nightly({b.string(), days});
        EXPECT_TRUE(r.status == 0 || r.status == 1) << days << ": " << r.err;
    }
    swapper.stop();
    EXPECT_EQ(read_file(secret), "root's own\n");
    for (const auto& e : fs::directory_iterator(backups)) {
        EXPECT_EQ(owner_of(e.path()), BoardAccount) << e.path();
        if (!e.is_symlink()) {
            EXPECT_NE(read_file(e.path()), "root's own\n");
        }
    }
}

// A first run by hand as root leaves the log and the copies the account's, and says whose;
// the scheduled run as the account then works.
TEST_F(NightlyRoot, AFirstRunByHandLeavesTheBoardItsAccounts) {
    const fs::path b = board();
    RunResult first = nightly({b.string(), "600"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(owner_of(b / "kavro-nightly.log"), BoardAccount);
    EXPECT_EQ(owner_of(b / "kavro-backups"), BoardAccount);
    EXPECT_EQ(owner_of(b / "kavro-backups" / FirstCopy), BoardAccount);
    EXPECT_EQ(owner_of(b / "USERLIST.BBS"), BoardAccount);
    RunResult later = nightly({b.string(), "600"}, AsBoardAccount);
    EXPECT_EQ(later.status, 3) << later.err;
    std::vector<std::string> lines = log_lines(b / "kavro-nightly.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" ending=sorted status=0 processed=300 "), std::string::npos);
    EXPECT_NE(lines[0].find(" account=kavrosysop copy="), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" ending=nothing-to-do status=3 "), std::string::npos);
    EXPECT_EQ(lines[1].find(" account="), std::string::npos)
        << "no switch, yet logged: " << lines[1];
}

// The account's groups are taken too: a list root owns and only the board's group may write is
// purged by root's run as the account.
TEST_F(NightlyRoot, TheAccountsGroupsAreTaken) {
    const fs::path b = board();
    give_to(b / "USERLIST.BBS", 0, BoardsGroup);
    fs::permissions(b / "USERLIST.BBS",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::group_write,
                    fs::perm_options::replace);
    const std::string expected = list_after_kavro(b, 365);
    RunResult r = nightly({b.string(), "365"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(b / "USERLIST.BBS"), expected);
}

TEST_F(NightlyRoot, AnOwnerWithoutAnAccountEntryIsRefused) {
    const fs::path b = board();
    owned_by(b, NoEntry, NoEntry);
    const std::string before = snapshot(b);
    RunResult r = nightly({b.string(), "365"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("refused (status 1): the board folder belongs to account number 4545, "
                         "which has no entry in the account database"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(snapshot(b), before);
}

// A board path that is itself a link is followed where root or the board's account made it,
// not where another account did.
TEST_F(NightlyRoot, ABoardPathThatIsALink) {
    const fs::path b = board();
    fs::create_directory_symlink(b, top_ / "by-root");
    RunResult followed = nightly({(top_ / "by-root").string(), "600"});
    EXPECT_EQ(followed.status, 0) << followed.err;
    fs::create_directory_symlink(b, top_ / "by-account");
    give_to(top_ / "by-account", BoardAccount, BoardAccount);
    RunResult own = nightly({(top_ / "by-account").string(), "500"});
    EXPECT_EQ(own.status, 0) << own.err;
    fs::create_directory_symlink(b, top_ / "by-other");
    give_to(top_ / "by-other", OtherAccount, OtherAccount);
    const std::string before = read_file(b / "USERLIST.BBS");
    RunResult refused = nightly({(top_ / "by-other").string(), "365"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("refused (status 1): the symbolic link " +
                               (top_ / "by-other").string() + " (to " + b.string() +
                               ") on the board folder's path belongs to account kavroother (uid "
                               "4343), neither root nor the board folder's owner (account "
                               "kavrosysop (uid 4242)): only their links are followed; give the "
                               "board folder's path without it (" +
                               b.string() + ")"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(read_file(b / "USERLIST.BBS"), before);
}

// Run by an account, a board folder of another account is refused as well.
TEST_F(NightlyRoot, ABoardOfAnotherAccountIsRefusedToAnAccount) {
    const fs::path b = board();
    owned_by(b, OtherAccount, OtherAccount);
    fs::permissions(b, fs::perms::all, fs::perm_options::replace);
    RunResult r = nightly({b.string(), "365"}, AsBoardAccount);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("belongs to account kavroother (uid 4343), not to root or to account "
                         "kavrosysop (uid 4242), the account kavro-nightly runs as"),
              std::string::npos)
        << r.err;
}

// --- The preview against the run ---------------------------------------------------------

// How a run or a preview that stopped before the purge said why: the ending's word, its status
// and its reason, the run's scratch file named by no process in particular.
struct Said {
    std::string ending;
    int status = -1;
    std::string why;
    bool operator==(const Said&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Said& s) {
    return out << s.ending << " (status " << s.status << "): " << s.why;
}

std::string any_process(const std::string& why) {
    return std::regex_replace(why, std::regex("ZZ[0-9a-z][0-9]{5}"), "ZZ######");
}

Said run_said(const std::string& err, const fs::path& board) {
    std::smatch m;
    const std::regex line(
        "kavro-nightly: " + std::regex_replace(shown(board), std::regex("[.]"), "\\.") +
        ": ([a-z-]+) \\(status ([0-9]+)\\): ([^\n]*)\n");
    if (!std::regex_search(err, m, line)) return {};
    return {m[1], std::stoi(m[2]), any_process(m[3])};
}

Said preview_said(const std::string& err) {
    std::smatch m;
    if (!std::regex_search(err, m,
                           std::regex("A run now would (refuse|fail): ([^\n]*) \\(status "
                                      "([0-9]+)\\)\\.\n$"))) {
        return {};
    }
    return {m[1] == "refuse" ? "refused" : "failure", std::stoi(m[3]), any_process(m[2])};
}

struct BeforePurge {
    const char* name;
    const char* setup;
    bool by_account;   // both commands started by the account, not by root
    const char* said;  // part of the reason both must give
};

class NightlyRootPreviewBeforePurge : public NightlyRoot,
                                      public ::testing::WithParamInterface<BeforePurge> {};

// What the run refuses or fails at before its purge, the preview foresees as the account the
// run acts as: the same status, ending and reason, on the same board, with nothing of it made
// or changed by the preview.
TEST_P(NightlyRootPreviewBeforePurge, SaysWhatTheRunSays) {
    const BeforePurge& c = GetParam();
    const std::string setup = c.setup;
    const fs::path b = board();
    const fs::path log = b / "kavro-nightly.log";
    const fs::path own = top_ / "own";
    fs::create_directories(own);
    fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
    give_to(own, BoardAccount, BoardAccount);
    std::vector<std::string> arguments;
    if (setup == "roots-log") {
        write_file(log, "a line of root's first run\n");
        fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
    } else if (setup == "backups-0755") {
        fs::create_directories(b / "kavro-backups");
        fs::permissions(b / "kavro-backups",
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
        give_to(b / "kavro-backups", BoardAccount, BoardAccount);
    } else if (setup == "log-0666") {
        write_file(log, "");
        fs::permissions(log,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::group_write | fs::perms::others_read |
                            fs::perms::others_write,
                        fs::perm_options::replace);
        give_to(log, BoardAccount, BoardAccount);
    } else if (setup == "log-linked") {
        write_file(log, "");
        give_to(log, BoardAccount, BoardAccount);
        fs::create_hard_link(log, own / "second-name");
    } else if (setup == "log-folder") {
        fs::create_directories(log);
        give_to(log, BoardAccount, BoardAccount);
    } else if (setup == "list-write-only") {
        fs::permissions(b / "USERLIST.BBS", fs::perms::owner_write, fs::perm_options::replace);
    } else if (setup == "log-nowhere") {
        arguments = {"--log", (top_ / "missing/kavro-nightly.log").string()};
    } else if (setup == "backups-nowhere") {
        arguments = {"--backups", (top_ / "missing/kavro-backups").string()};
    } else if (setup.starts_with("roots-board")) {
        give_to(b, 0, 0);
        fs::permissions(b,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
        if (setup == "roots-board-elsewhere") {
            arguments = {"--log", (own / "kavro-nightly.log").string(), "--backups",
                         (own / "kavro-backups").string()};
        }
    }
    arguments.push_back(b.string());
    arguments.push_back("365");
    std::vector<std::string> previewing = arguments;
    previewing.insert(previewing.begin(), "--preview");
    const std::optional<UserIds> user =
        c.by_account ? std::optional<UserIds>(AsBoardAccount) : std::nullopt;
    const std::string before = snapshot(top_.path());
    RunResult preview = nightly(previewing, user);
    EXPECT_EQ(snapshot(top_.path()), before) << "the preview changed something";
    RunResult run = nightly(arguments, user);
    const Said foreseen = preview_said(preview.err);
    const Said met = run_said(run.err, b);
    EXPECT_EQ(preview.status, run.status) << preview.out << preview.err << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(foreseen, met) << preview.err << run.err;
    EXPECT_NE(met.why.find(c.said), std::string::npos) << run.err;
}

const BeforePurge before_purge[] = {
    {"ALogRootMadeOnTheAccountsBoard", "roots-log", false, "kavro-nightly.log: access denied"},
    {"ABackupsFolderMadeByHand0755", "backups-0755", false, "must be its owner's alone"},
    {"ALogWritableByAll", "log-0666", false, "may be written by other accounts (mode 0666"},
    {"ALogWithASecondName", "log-linked", false, "has other names (hard links)"},
    {"ALogThatIsAFolder", "log-folder", false, "kavro-nightly.log: access denied"},
    {"ALogInAFolderNotThere", "log-nowhere", false, "its folder: not found"},
    {"BackupsInAFolderNotThere", "backups-nowhere", false, "its folder: not found"},
    {"RootsBoardFolderForTheAccount", "roots-board", true, "kavro-nightly.log: access denied"},
    // Told without an open for writing: the run has it for writing alone, and its read fails.
    {"AListTheAccountMayOnlyWrite", "list-write-only", false, "F6500: READ(USERLIST.BBS)"},
    {"RootsBoardFolderLogAndBackupsElsewhere", "roots-board-elsewhere", true,
     "run-time error F6414: OPEN(ZZ######)"},
};

INSTANTIATE_TEST_SUITE_P(Nightly, NightlyRootPreviewBeforePurge, ::testing::ValuesIn(before_purge),
                         [](const auto& info) { return std::string(info.param.name); });

// Started by root, the preview names the account the run would act as before anything else;
// started by that account, there is no switch to name.
TEST_F(NightlyRoot, ThePreviewNamesTheAccountTheRunActsAs) {
    const fs::path b = board();
    const std::string head = "Preview of " + shown(b, "USERLIST.BBS") +
                             " with 365 days; nothing of the board is changed.\n";
    RunResult by_root = nightly({"--preview", b.string(), "365"});
    EXPECT_EQ(by_root.status, 0) << by_root.err;
    EXPECT_TRUE(by_root.out.starts_with(
        head + "A run now would act as account kavrosysop (uid 4242).\nUsers whose last call"))
        << by_root.out;
    RunResult by_account = nightly({"--preview", b.string(), "365"}, AsBoardAccount);
    EXPECT_EQ(by_account.status, 0) << by_account.err;
    EXPECT_TRUE(by_account.out.starts_with(head + "Users whose last call")) << by_account.out;
}

// --- The board's path ---------------------------------------------------------------------

// Every mode bit as given, set type and special bits included.
void set_mode(const fs::path& path, unsigned mode) {
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0) << path;
}

struct PathCase {
    const char* name;
    const char* setup;
    const char* said;  // part of the refusal, the same for the preview; empty: the run purges
};

class NightlyRootPaths : public NightlyRoot, public ::testing::WithParamInterface<PathCase> {
  protected:
    void TearDown() override {
        if (!tmp_link_.empty()) fs::remove(tmp_link_);
        NightlyRoot::TearDown();
    }
    fs::path tmp_link_;
};

// The path is judged as given, from the root folder: a link on it is followed where root or the
// board's account made it, and no folder on it may be another account's or open to others'
// writes without its sticky bit. Where it is refused, the preview refuses in the same words and
// the board the path led to is as it was.
TEST_P(NightlyRootPaths, AreJudgedAsGiven) {
    const PathCase& c = GetParam();
    const std::string setup = c.setup;
    // The board of the board's account, through root's folders only.
    const fs::path v = top_ / "srv/v";
    fs::create_directories(v);
    const fs::path b = board("srv/v/bbs");
    // A folder of the other account's.
    const fs::path a = top_ / "a";
    fs::create_directories(a);
    give_to(a, OtherAccount, OtherAccount);
    const std::string expected = list_after_kavro(b, 365);
    fs::path given = b;
    fs::path real = b;  // where the board is once the case is set up
    fs::path cwd = top_.path();
    if (setup == "planted") {
        // The other account's own folder x, replaced by a link to the board's folder.
        fs::create_directory_symlink(v, top_ / "x");
        give_to(top_ / "x", OtherAccount, OtherAccount);
        given = top_ / "x/bbs";
    } else if (setup == "planted-relative") {
        fs::create_directory_symlink(v, a / "x");
        give_to(a / "x", OtherAccount, OtherAccount);
        cwd = a;
        given = "x/bbs";
    } else if (setup == "tmp-link") {
        tmp_link_ = fs::path("/tmp") / ("kavro-test-link-" + std::to_string(::getpid()));
        fs::remove(tmp_link_);
        fs::create_directory_symlink(b, tmp_link_);
        give_to(tmp_link_, OtherAccount, OtherAccount);
        given = tmp_link_;
    } else if (setup == "roots-absolute-link") {
        fs::create_directories(top_ / "data");
        fs::rename(top_ / "srv", top_ / "data/srv");
        fs::create_directory_symlink(top_ / "data/srv", top_ / "srv");
        given = top_ / "srv/v/bbs";
    } else if (setup == "roots-relative-link") {
        fs::create_directories(top_ / "var");
        fs::create_directory_symlink("../srv", top_ / "var/run");
        given = top_ / "var/run/v/bbs";
    } else if (setup == "relative") {
        given = "srv/v/bbs";
    } else if (setup == "dot-dot") {
        given = top_ / "srv/v/../v/./bbs";
    } else if (setup == "others-folder") {
        fs::rename(v / "bbs", a / "bbs");
        given = real = a / "bbs";
    } else if (setup == "group-writable") {
        give_to(v, 0, BoardsGroup);
        set_mode(v, 02775);
    } else if (setup == "writable-by-all") {
        set_mode(v, 0777);
    } else if (setup == "sticky") {
        set_mode(v, 01777);
    } else if (setup == "access-list") {
        if (output_of("command -v setfacl").empty())
            KAVRO_SKIP_OR_FAIL(tool, "setfacl is missing (acl)");
        RunResult set = run_process({.command = {"setfacl", "-m", "u:4343:rwx", v.string()}});
        if (set.status != 0)
            KAVRO_SKIP_OR_FAIL(facility, std::string("no access lists here: ") + set.err);
    }
    const std::string before = snapshot(real);
    RunOptions o{.binary = (bin_ / "kavro-nightly").string()};
    RunResult preview = run_nightly(cwd, {"--preview", given.string(), "365"}, o);
    RunResult run = run_nightly(cwd, {given.string(), "365"}, o);
    if (std::string(c.said).empty()) {
        EXPECT_EQ(preview.status, 0) << preview.err;
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(real / "USERLIST.BBS"), expected);
        return;
    }
    const std::string said = std::regex_replace(c.said, std::regex("TOP"), top_.path().string());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(": refused (status 1): " + said), std::string::npos) << run.err;
    EXPECT_EQ(preview.status, run.status);
    EXPECT_EQ(preview.err, run.err) << "the preview judges the path otherwise";
    EXPECT_EQ(snapshot(real), before);
}

const PathCase path_cases[] = {
    {"ALinkPlantedEarlierInThePath", "planted",
     "the symbolic link TOP/x (to TOP/srv/v) on the board folder's path belongs to account "
     "kavroother (uid 4343), neither root nor the board folder's owner (account kavrosysop (uid "
     "4242)): only their links are followed; give the board folder's path without it "
     "(TOP/srv/v/bbs)"},
    {"ALinkPlantedInTheCurrentFolder", "planted-relative",
     "the folder TOP/a on the board folder's path belongs to account kavroother (uid 4343) (mode "
     "0755), neither root nor the board folder's owner (account kavrosysop (uid 4242)): its owner "
     "could put another folder in the board's place"},
    {"ALinkInTmpOfAnotherAccount", "tmp-link", "the symbolic link /tmp/kavro-test-link-"},
    {"RootsAbsoluteLink", "roots-absolute-link", ""},
    {"RootsRelativeLink", "roots-relative-link", ""},
    {"ARelativePath", "relative", ""},
    {"DotsInThePath", "dot-dot", ""},
    {"AFolderOfAnotherAccountAbove", "others-folder",
     "the folder TOP/a on the board folder's path belongs to account kavroother (uid 4343) (mode "
     "0755)"},
    {"AFolderItsGroupMayWriteAbove", "group-writable",
     "the folder TOP/srv/v on the board folder's path may be written by its group (owner account "
     "root (uid 0), mode 2775): any of them could rename the board's folder and put another in "
     "its place; take that away (chmod go-w TOP/srv/v, setfacl -b) or give it the sticky bit"},
    {"AFolderAnyoneMayWriteAbove", "writable-by-all",
     "the folder TOP/srv/v on the board folder's path may be written by every account (owner "
     "account root (uid 0), mode 0777)"},
    {"AStickyFolderAbove", "sticky", ""},
    {"AnAccessListEntryAbove", "access-list",
     "the folder TOP/srv/v on the board folder's path may be written by the accounts its access "
     "list names"},
};

INSTANTIATE_TEST_SUITE_P(Nightly, NightlyRootPaths, ::testing::ValuesIn(path_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The board's group ---------------------------------------------------------------------

struct SharedCase {
    const char* name;
    unsigned mode;      // of the board folder, with the boards' group
    const char* setup;  // "", "roots-board", "hard-link", "roots-list", "list-link"
    const char* said;   // part of the refusal; empty: the run purges and copies
};

class NightlyRootShared : public NightlyRoot, public ::testing::WithParamInterface<SharedCase> {};

// A board folder its group may write is taken where the run acts as its owner; its list must
// then be the account's own plain file of one name. The preview agrees with the run.
TEST_P(NightlyRootShared, AreTakenOrRefused) {
    const SharedCase& c = GetParam();
    const std::string setup = c.setup;
    const fs::path b = board();
    give_to(b, setup == "roots-board" ? 0 : BoardAccount, BoardsGroup);
    set_mode(b, c.mode);
    const fs::path list = b / "USERLIST.BBS";
    if (setup == "hard-link") {
        fs::create_directories(top_ / "own");
        give_to(top_ / "own", BoardAccount, BoardAccount);
        fs::create_hard_link(list, top_ / "own/NOTES.TXT");
    } else if (setup == "roots-list") {
        give_to(list, 0, BoardsGroup);
        set_mode(list, 0660);
    } else if (setup == "list-link") {
        fs::rename(list, b / "USERLIST.DAT");
        fs::create_symlink("USERLIST.DAT", list);
        ::lchown(list.c_str(), BoardAccount, BoardAccount);
    }
    const std::string expected = list_after_kavro(b, 365);
    const std::string before =
        read_file(b / (setup == "list-link" ? "USERLIST.DAT" : "USERLIST.BBS"));
    RunResult preview = nightly({"--preview", b.string(), "365"});
    RunResult run = nightly({b.string(), "365"});
    if (std::string(c.said).empty()) {
        EXPECT_EQ(preview.status, 0) << preview.err;
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(list), expected);
        EXPECT_EQ(list_dir(b / "kavro-backups"), std::vector<std::string>{FirstCopy});
        EXPECT_EQ(read_file(b / "kavro-backups" / FirstCopy), before);
        return;
    }
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(preview.status, 1) << preview.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_NE(preview.err.find(c.said), std::string::npos) << preview.err;
    EXPECT_EQ(read_file(b / (setup == "list-link" ? "USERLIST.DAT" : "USERLIST.BBS")), before);
}

const SharedCase shared_cases[] = {
    {"Board0770", 0770, "", ""},
    {"Board0775", 0775, "", ""},
    {"Board2775", 02775, "", ""},
    {"Board0777", 0777, "", "may be written by other accounts (mode 0777"},
    {"Board1777", 01777, "", "may be written by other accounts (mode 1777"},
    {"RootsOwnBoard0775", 0775, "roots-board",
     "one its group may write is used only by a run as its owner, not by root for a folder of "
     "root's"},
    {"AHardLinkedList", 0775, "hard-link",
     "USERLIST.BBS in a board folder its group may write has other names (hard links); only a "
     "list of one name is purged there; acting as account kavrosysop (uid 4242)"},
    {"ARootOwnedList", 0770, "roots-list",
     "USERLIST.BBS in a board folder its group may write belongs to account root (uid 0), not to "
     "account kavrosysop (uid 4242)"},
    {"AListThatIsALink", 0770, "list-link",
     "USERLIST.BBS in a board folder its group may write is a symbolic link"},
};

INSTANTIATE_TEST_SUITE_P(Nightly, NightlyRootShared, ::testing::ValuesIn(shared_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Who acted on what ---------------------------------------------------------------------

// A list of root's in the account's board: the run, acting as the account, says so and names
// the list's owner and mode; one it may not open gets its log line too.
TEST_F(NightlyRoot, ARootOwnedListNamesTheAccountAndTheOwner) {
    for (unsigned mode : {0644u, 0600u}) {
        SCOPED_TRACE(mode);
        const fs::path b = board(mode == 0644 ? "readable" : "closed");
        give_to(b / "USERLIST.BBS", 0, 0);
        set_mode(b / "USERLIST.BBS", mode);
        const std::string before = read_file(b / "USERLIST.BBS");
        RunResult run = nightly({b.string(), "365"});
        RunResult preview = nightly({"--preview", b.string(), "365"});
        const std::string note = "USERLIST.BBS belongs to account root (uid 0), mode 0" +
                                 std::string(mode == 0644 ? "644" : "600") +
                                 "; acting as account kavrosysop (uid 4242)";
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(note), std::string::npos) << run.err;
        EXPECT_NE(preview.err.find(note), std::string::npos) << preview.err;
        EXPECT_EQ(read_file(b / "USERLIST.BBS"), before);
        const std::vector<std::string> lines = log_lines(b / "kavro-nightly.log");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(" account=kavrosysop "), std::string::npos) << lines[0];
    }
}

}  // namespace
}  // namespace kavro::testing
