// A run started with a standard stream closed, as some schedulers start programs: no file of
// the run takes that descriptor's number, so nothing meant for the stream reaches the board's
// list. The list is opened first here, in a board folder the operator may pass through but not
// list (0711), and the scratch file is refused in a current folder the operator may not write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fault_kit.h"
#include "run_kavro.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;

struct ClosedStream {
    const char* name;
    int stream;  // 0, 1 or 2
    int status;
    const char* report;  // on standard error, empty where that is the stream closed
    bool dialogue;       // standard output holds the dialogue up to the scratch file's refusal
};

class StandardStreamClosed : public Unprivileged,
                             public ::testing::WithParamInterface<ClosedStream> {};

TEST_P(StandardStreamClosed, LeavesTheListAsItWas) {
    const ClosedStream& c = GetParam();
    TempDir home;
    fs::permissions(home.path(), fs::perms(0755));
    fs::create_directory(home / "BBS");
    const Board b = make_board({{"SYSOP ONE", 400}, {"ZED OLD", 90}, {"AMY ZED", 5}}, 30);
    write_file(home / "BBS" / "USERLIST.BBS", b.file);
    give(home / "BBS" / "USERLIST.BBS");
    if (running_as_root()) {
        // The operator's list in root's folder, which the operator may only pass through, run
        // from root's folder, where the operator may make nothing.
        fs::permissions(home / "BBS", fs::perms(0711));
    } else {
        fs::permissions(home.path(), fs::perms(0555));
    }
    // The host's own date: the date library would hold a descriptor from before the run's
    // start, and so take the closed stream's number itself.
    RunOptions options =
        as_operator({.directory = home.path(), .input = "BBS\r\n30\r\n", .date = ""});
    if (c.stream == 0) options.input_from = Stream::closed();
    if (c.stream == 1) options.output_to = Stream::closed();
    if (c.stream == 2) options.error_to = Stream::closed();
    RunResult r = run_kavro(options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.report);
    if (c.stream == 0) {
        EXPECT_EQ(r.out, stopped_at_path_prompt());
    } else if (c.dialogue) {
        // The base date is today's, of the same length as the fixed one.
        const std::string lines = dialogue_prefix() + processing_lines("BBS");
        const std::size_t date_at = lines.find("Base date:") + 10;
        EXPECT_EQ(r.out.substr(0, date_at), lines.substr(0, date_at));
        EXPECT_EQ(r.out.size(), lines.size());
        EXPECT_TRUE(r.out.ends_with("\r\n\r\n"));
    }
    EXPECT_TRUE(read_file(home / "BBS" / "USERLIST.BBS") == b.file)
        << "the list changed: " << read_file(home / "BBS" / "USERLIST.BBS").substr(0, 60);
    fs::permissions(home / "BBS", fs::perms(0755));
    EXPECT_EQ(list_dir(home / "BBS"), std::vector<std::string>{"USERLIST.BBS"});
    EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"BBS"});
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StandardStreamClosed,
    ::testing::Values(
        // A closed input is a read error, not the end of the input.
        ClosedStream{"Input", 0, 1, "\r\nrun-time error F6500: READ(CON)\r\n\r\n", false},
        ClosedStream{"Output", 1, 1, "\r\nrun-time error F6421: WRITE(CON)\r\n\r\n", false},
        // The report for the scratch file is dropped; the status stays.
        ClosedStream{"Error", 2, 1, "", true}),
    [](const ::testing::TestParamInfo<ClosedStream>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace kavro::testing
