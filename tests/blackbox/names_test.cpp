// Names as the host gives them meaning: a folder where the user file should be, folders that do
// not exist, other letter cases, symbolic and hard links, the rewritten file's mode and owner;
// and the scratch file's name for a known process number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fault_kit.h"
#include "run_kavro.h"

namespace kavro::testing {
namespace {

class Names : public HostFaults {};
class ScratchNames : public HostFaults {};

namespace fs = std::filesystem;

// Runs on pipes with the given directory answer and day count 30.
RunResult run_with_answer(const fs::path& home, const std::string& answer,
                          Namespaces namespaces = {}) {
    return run_kavro({.directory = home, .input = answer + "\r\n30\r\n", .namespaces = namespaces});
}

// Four users, one too old; after the sort: SYSOP, AMY ACE, BOB BEE, CY CAT.
Board small_board() {
    return make_board(
        {{"SYSOP ONE", 400}, {"CY CAT", 3}, {"OLD ONE", 31}, {"BOB BEE", 2}, {"AMY ACE", 29}}, 30);
}

std::string sorted_small(const Board& b) {
    const std::vector<std::string>& k = b.kept_records;  // SYSOP, CY CAT, BOB BEE, AMY ACE
    return k[0] + k[3] + k[2] + k[1];
}

std::string sorted_run(const Board& b, const std::string& answer) {
    return dialogue_prefix() + processing_lines(answer) + b.user_lines +
           totals_lines(b.processed, b.deleted) +
           sort_start_lines(static_cast<int>(b.kept_records.size())) + std::string(RewriteLines);
}

TEST_F(Names, FolderNamedLikeTheUserFileIsRefusedAtTheOpen) {
    TempDir home;
    fs::create_directory(home / "USERLIST.BBS");
    RunResult r = run_with_answer(home.path(), "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report(6414, "OPEN", "USERLIST.BBS"));
    EXPECT_EQ(r.out, dialogue_prefix() + processing_lines(""));
    EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"USERLIST.BBS"});
    EXPECT_TRUE(fs::is_directory(home / "USERLIST.BBS"));
    EXPECT_TRUE(list_dir(home / "USERLIST.BBS").empty());
}

TEST_F(Names, AFolderThatIsNotThereIsTheNotFoundEnding) {
    // A missing drive-like part, a missing folder under one that exists, and a file standing
    // where a folder should be.
    for (const char* answer : {"C:\\NOWHERE", "BBS\\MISSING\\DEEPER", "PLAIN\\"}) {
        TempDir home;
        fs::create_directory(home / "BBS");
        write_file(home / "PLAIN", "not a folder");
        RunResult r = run_with_answer(home.path(), answer);
        EXPECT_EQ(r.status, 0) << answer;
        EXPECT_EQ(r.err, "") << answer;
        EXPECT_EQ(r.out, not_found_run(answer)) << answer;
        EXPECT_EQ(list_dir(home.path()), (std::vector<std::string>{"BBS", "PLAIN"})) << answer;
        EXPECT_TRUE(list_dir(home / "BBS").empty()) << answer;
        EXPECT_EQ(read_file(home / "PLAIN"), "not a folder");
    }
}

TEST_F(Names, UserFileInAnotherLetterCaseIsRewrittenUnderItsOwnName) {
    TempDir home;
    fs::create_directories(home / "C:" / "Bbs");
    Board b = small_board();
    write_file(home / "C:" / "Bbs" / "userlist.bbs", b.file);
    RunResult r = run_with_answer(home.path(), "c:\\BBS");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, sorted_run(b, "c:\\BBS"));
    EXPECT_EQ(read_file(home / "C:" / "Bbs" / "userlist.bbs"), sorted_small(b));
    EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"C:"});
    EXPECT_EQ(list_dir(home / "C:"), std::vector<std::string>{"Bbs"});
    EXPECT_EQ(list_dir(home / "C:" / "Bbs"), std::vector<std::string>{"userlist.bbs"});
}

TEST_F(Names, BoardReachedThroughSymbolicLinks) {
    struct Case {
        const char* what;
        const char* answer;
        fs::path link, target;  // link, relative to home, and what it points at
        fs::path real_file;     // where the user file really is, relative to home
    };
    const Case cases[] = {
        {"the user file is a link", "", "USERLIST.BBS", "store/users.dat", "store/users.dat"},
        {"the folder is a link", "BBS", "BBS", "store", "store/USERLIST.BBS"},
    };
    for (const Case& c : cases) {
        TempDir home;
        fs::create_directory(home / "store");
        Board b = small_board();
        write_file(home / c.real_file, b.file);
        fs::create_symlink(c.target, home / c.link);
        RunResult r = run_with_answer(home.path(), c.answer);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.out, sorted_run(b, c.answer)) << c.what;
        EXPECT_TRUE(fs::is_symlink(home / c.link)) << c.what;
        EXPECT_EQ(fs::read_symlink(home / c.link), c.target) << c.what;
        EXPECT_EQ(read_file(home / c.real_file), sorted_small(b)) << c.what;
        EXPECT_EQ(list_dir(home.path()), (std::vector<std::string>{c.link.string(), "store"}))
            << c.what;
        EXPECT_EQ(list_dir(home / "store"),
                  std::vector<std::string>{c.real_file.filename().string()})
            << c.what;
    }
}

TEST_F(Names, RewrittenFileKeepsItsModeAndOwner) {
    struct Case {
        fs::perms mode;
        uid_t uid;
        gid_t gid;
    };
    const uid_t me = ::geteuid();
    const gid_t my_group = ::getegid();
    std::vector<Case> cases = {{fs::perms(0640), me, my_group}, {fs::perms(0604), me, my_group}};
    if (running_as_root()) {
        cases.push_back({fs::perms(0640), 1234, 5678});
        cases.push_back({fs::perms(02664), 4321, 8765});
    }
    for (const Case& c : cases) {
        TempDir home;
        Board b = small_board();
        write_file(home / "USERLIST.BBS", b.file);
        if (running_as_root()) give_to(home / "USERLIST.BBS", c.uid, c.gid);
        fs::permissions(home / "USERLIST.BBS", c.mode);
        RunResult r = run_with_answer(home.path(), "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(home / "USERLIST.BBS"), sorted_small(b));
        struct stat st {};
        ASSERT_EQ(::stat((home / "USERLIST.BBS").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(c.mode)) << c.uid;
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
        EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"USERLIST.BBS"});
    }
}

TEST_F(Names, UserFileWithASecondLinkIsRewrittenInPlace) {
    TempDir home;
    Board b = small_board();
    write_file(home / "USERLIST.BBS", b.file);
    fs::create_hard_link(home / "USERLIST.BBS", home / "BACKUP.BBS");
    RunResult r = run_with_answer(home.path(), "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Both names still name one file, which holds the new content.
    EXPECT_EQ(fs::hard_link_count(home / "USERLIST.BBS"), 2u);
    EXPECT_TRUE(fs::equivalent(home / "USERLIST.BBS", home / "BACKUP.BBS"));
    EXPECT_EQ(read_file(home / "BACKUP.BBS"), sorted_small(b));
    EXPECT_EQ(list_dir(home.path()), (std::vector<std::string>{"BACKUP.BBS", "USERLIST.BBS"}));
}

// A board folder that keeps its entries (append-only) would keep a new file too, a copy of the
// users, for ever: neither the new list nor a recovery copy is made there, and the run stops
// before the list changes, naming the copy it could not make. No file appears anywhere.
TEST_F(Names, BoardFolderThatKeepsItsEntriesGetsNoFileAndStops) {
    if (std::string why = AppendOnlyFolder::refusal(); !why.empty()) GTEST_SKIP() << why;
    TempDir home;
    fs::create_directory(home / "BBS");
    Board b = small_board();
    write_file(home / "BBS" / "USERLIST.BBS", b.file);
    AppendOnlyFolder keeps_entries(home / "BBS");
    RunResult r = run_with_answer(home.path(), "BBS");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report(6414, "OPEN", (fs::canonical(home / "BBS") / "USERLIST.RCV").string()));
    EXPECT_EQ(r.out, dialogue_prefix() + processing_lines("BBS") + b.user_lines +
                         totals_lines(b.processed, b.deleted) +
                         sort_start_lines(static_cast<int>(b.kept_records.size())) +
                         RewriteStartLine);
    EXPECT_EQ(read_file(home / "BBS" / "USERLIST.BBS"), b.file);
    EXPECT_EQ(list_dir(home / "BBS"), std::vector<std::string>{"USERLIST.BBS"});
    EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"BBS"});
}

// --- The scratch file's name ---------------------------------------------------------------

// Names of the scratch file for process 1, in the order they are tried.
std::string candidate(int index) {
    return scratch_name_for(1, index);
}

// The utility runs as process 1 in a folder that lets it create its scratch file but not
// delete it; the deletion after the reload is then refused, and the report and the file left
// behind show which name was taken.
TEST_F(ScratchNames, FirstFreeNameForProcessOne) {
    if (std::string why = pid_namespace_refusal(); !why.empty()) GTEST_SKIP() << why;
    if (std::string why = AppendOnlyFolder::refusal(); !why.empty()) GTEST_SKIP() << why;
    for (int taken : {0, 1, 2, 26}) {
        TempDir home;
        Board b = small_board();
        write_file(home / "USERLIST.BBS", b.file);
        std::vector<std::string> expected_names = {"USERLIST.BBS"};
        for (int i = 0; i < taken; ++i) {
            // An entry of any kind takes the name: a file, a folder every other time.
            if (i % 2 == 0) {
                write_file(home / candidate(i), "");
            } else {
                fs::create_directory(home / candidate(i));
            }
            expected_names.push_back(candidate(i));
        }
        const std::string chosen = candidate(taken);
        expected_names.push_back(chosen);
        std::sort(expected_names.begin(), expected_names.end());
        AppendOnlyFolder no_deleting(home.path());

        RunResult r = run_with_answer(home.path(), "", AsProcessOne);
        EXPECT_EQ(r.status, 1) << taken;
        EXPECT_EQ(r.err, report(6404, "CLOSE", chosen)) << taken;
        EXPECT_EQ(r.out, dialogue_prefix() + processing_lines("") + b.user_lines +
                             totals_lines(b.processed, b.deleted) + sort_start_lines(4))
            << taken;
        EXPECT_EQ(list_dir(home.path()), expected_names) << taken;
        // The scratch file stays, cut to nothing before its deletion was refused; the user
        // file was not touched.
        EXPECT_EQ(read_file(home / chosen), "") << taken;
        EXPECT_EQ(read_file(home / "USERLIST.BBS"), b.file) << taken;
        for (int i = 0; i < taken; i += 2)
            EXPECT_EQ(read_file(home / candidate(i)), "") << candidate(i);
    }
}

TEST_F(ScratchNames, AllTwentySevenTakenStopsBeforeAnyScratchFile) {
    if (std::string why = pid_namespace_refusal(); !why.empty()) GTEST_SKIP() << why;
    TempDir home;
    Board b = small_board();
    write_file(home / "USERLIST.BBS", b.file);
    std::vector<std::string> names = {"USERLIST.BBS"};
    // Held as live runs hold theirs, so none of them counts as left over.
    std::vector<int> held;
    for (int i = 0; i < 27; ++i) {
        write_file(home / candidate(i), "mine");
        names.push_back(candidate(i));
        held.push_back(::open((home / candidate(i)).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0);
    }
    std::sort(names.begin(), names.end());
    RunResult r = run_with_answer(home.path(), "", AsProcessOne);
    expect_stopped(r, {.report = report(6701, "OPEN", "ZZz00001"),
                       .out = dialogue_prefix() + processing_lines(""),
                       .folder = home.path(),
                       .bytes = b.file,
                       .entries = names});
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ(read_file(home / candidate(i)), "mine");
    for (int fd : held)
        ::close(fd);
}

// A symbolic link that leads nowhere still holds its name: the next candidate is taken.
TEST_F(ScratchNames, DanglingLinkTakesTheName) {
    if (std::string why = pid_namespace_refusal(); !why.empty()) GTEST_SKIP() << why;
    TempDir home;
    Board b = small_board();
    write_file(home / "USERLIST.BBS", b.file);
    fs::create_symlink("gone/nowhere", home / candidate(0));
    RunResult r = run_with_answer(home.path(), "", AsProcessOne);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, sorted_run(b, ""));
    EXPECT_EQ(read_file(home / "USERLIST.BBS"), sorted_small(b));
    EXPECT_EQ(list_dir(home.path()), (std::vector<std::string>{"USERLIST.BBS", candidate(0)}));
}

}  // namespace
}  // namespace kavro::testing
