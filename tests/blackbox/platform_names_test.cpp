// Names mean what the host makes of them. On Windows a drive letter, a drive-relative name and
// a trailing dot have their Windows meaning; on POSIX "C:" is an ordinary name part and a
// missing part is matched ignoring letter case. The same answer may so find the board on one
// host and not on the other: each case says what each host does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run_kavro.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;

struct NameCase {
    const char* what;
    std::string answer;
    bool found_on_posix;
    bool found_on_windows;
};

// The board is <current directory>/C:/BBS/USERLIST.BBS, which is C:\BBS under Wine.
TEST(PlatformNames, AnswerFindsTheBoardAsTheHostReadsIt) {
    const NameCase cases[] = {
        {"drive and folder as stored", "C:\\BBS", true, true},
        {"lower-case drive and folder", "c:\\bbs", true, true},
        {"forward slashes", "C:/BBS", true, true},
        {"doubled separator", "C:\\\\BBS", true, true},
        {"trailing backslash", "C:\\BBS\\", true, true},
        // Windows drops a trailing dot from a name part; POSIX keeps it.
        {"folder with a trailing dot", "C:\\BBS.", false, true},
        // A drive-relative name starts at the drive's current folder, here its root.
        {"drive without a separator", "C:BBS", false, true},
        {"a drive that holds no board", "Q:\\BBS", false, false},
    };
    const std::string sysop = make_record("SYSOP", 1991, 3, 1, '1');
    const std::string zed = make_record("ZED ZULU", 1991, 3, 10, '2');
    const std::string old = make_record("OLD TIMER", 1990, 3, 1, '3');
    const std::string ann = make_record("ANN ABLE", 1991, 3, 12, '4');
    for (const NameCase& c : cases) {
        TempDir cwd;
        fs::create_directories(cwd / "C:/BBS");
        write_file(cwd / "C:/BBS/USERLIST.BBS", sysop + zed + old + ann);
        RunResult r = run_kavro({.directory = cwd.path(), .input = c.answer + "\r\n30\r\n"});
        bool found = windows_build() ? c.found_on_windows : c.found_on_posix;
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_NE(r.out.find(processing_lines(c.answer)), std::string::npos) << c.what;
        if (found) {
            EXPECT_TRUE(r.out.ends_with(RewriteLines)) << c.what << "\n" << r.out;
            EXPECT_EQ(read_file(cwd / "C:/BBS/USERLIST.BBS"), sysop + ann + zed) << c.what;
        } else {
            EXPECT_TRUE(r.out.ends_with(not_found_lines(c.answer))) << c.what << "\n" << r.out;
            EXPECT_EQ(read_file(cwd / "C:/BBS/USERLIST.BBS"), sysop + zed + old + ann) << c.what;
        }
        EXPECT_EQ(list_dir(cwd.path()), std::vector<std::string>{"C:"}) << c.what;
        EXPECT_EQ(list_dir(cwd / "C:/BBS"), std::vector<std::string>{"USERLIST.BBS"}) << c.what;
    }
}

}  // namespace
}  // namespace kavro::testing
