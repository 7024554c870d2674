// The injecting build stands in for the shipped utility in the injection walks, so it must name
// its files as the shipped one does. A link that leads nowhere, named like the first scratch
// name, holds that name: both builds pass over it and take the next one, and leave the link as
// it was. (The injecting build once asked the host whether the name led anywhere, found nothing
// there, and stopped with F6415 when the exclusive creation met the link.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fault_kit.h"
#include "inject_binary.h"
#include "inject_run.h"
#include "run_kavro.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;

// Four users, one of them old: the run reaches the rewrite and uses its scratch file in full.
std::string small_board_file() {
    return make_record("SYSOP ONE", 1990, 3, 15, '1') + make_record("ZED ZULU", 1991, 3, 5, '2') +
           make_record("OLD TIMER", 1990, 1, 1, '3') + make_record("ANN ABLE", 1991, 3, 1, '4');
}

// The board sorted: record 1 first, then by surname.
std::string small_board_sorted() {
    return make_record("SYSOP ONE", 1990, 3, 15, '1') + make_record("ANN ABLE", 1991, 3, 1, '4') +
           make_record("ZED ZULU", 1991, 3, 5, '2');
}

// Points the runner at another binary while it lives.
class BinaryInUse {
  public:
    explicit BinaryInUse(const std::string& path) {
        if (const char* b = std::getenv("KAVRO_BINARY")) before_ = b;
        ::setenv("KAVRO_BINARY", path.c_str(), 1);
    }
    ~BinaryInUse() {
        if (before_) {
            ::setenv("KAVRO_BINARY", before_->c_str(), 1);
        } else {
            ::unsetenv("KAVRO_BINARY");
        }
    }
    BinaryInUse(const BinaryInUse&) = delete;
    BinaryInUse& operator=(const BinaryInUse&) = delete;

  private:
    std::optional<std::string> before_;
};

struct Ending {
    RunResult run;
    std::vector<std::string> names;  // the board folder afterwards
    std::string user_file;
    std::string link_target;  // where the dangling link still points
};

// A board in the current folder and a dangling link named like the first scratch name of the
// process number the run will have.
Ending run_over_dangling_link(const RunOptions& base, const std::string& first_scratch) {
    TempDir home;
    write_file(home / "USERLIST.BBS", small_board_file());
    fs::create_symlink("gone/nowhere", home / first_scratch);
    RunOptions options = base;
    options.directory = home.path();
    options.input = "\r\n30\r\n";
    Ending e;
    e.run = run_kavro(options);
    e.names = list_dir(home.path());
    e.user_file = read_file(home / "USERLIST.BBS");
    if (fs::is_symlink(home / first_scratch))
        e.link_target = fs::read_symlink(home / first_scratch);
    return e;
}

TEST(ScratchNameAfterDanglingLink, InjectingBuildTakesTheNextNameAsTheShippedOneDoes) {
    const std::string first = scratch_name_for(1);
    const std::string next = scratch_name_for(1, 1);
    TempDir box;
    Ending injecting;
    {
        BinaryInUse inject(inject_binary());
        RunOptions options;
        options.environment = {"KAVRO_INJECT=count", "KAVRO_INJECT_PROCESS=1",
                               "KAVRO_INJECT_DATE=1991-03-15",
                               "KAVRO_INJECT_TRACE=" + (box / "trace").string()};
        injecting = run_over_dangling_link(options, first);
    }
    EXPECT_EQ(injecting.run.status, 0);
    EXPECT_EQ(injecting.run.err, "");
    EXPECT_TRUE(injecting.run.out.ends_with("\r\nI'm done!\r\n")) << injecting.run.out;
    EXPECT_EQ(injecting.user_file, small_board_sorted());
    EXPECT_EQ(injecting.names, (std::vector<std::string>{"USERLIST.BBS", first}));
    EXPECT_EQ(injecting.link_target, "gone/nowhere");
    // The link's own name was asked about, and the scratch file made under the next name.
    const Trace trace = read_trace(box / "trace");
    const std::size_t asked = trace.find(testhost::Call::query_entry, first);
    const std::size_t made = trace.find(testhost::Call::create_file, next);
    EXPECT_NE(asked, 0u) << "no query of " << first;
    EXPECT_GT(made, asked) << "no scratch file made as " << next;
    EXPECT_EQ(trace.find(testhost::Call::create_file, first), 0u);

    if (std::string why = pid_namespace_refusal(); !why.empty()) {
        GTEST_SKIP() << "the shipped build cannot be run as process 1 here: " << why;
    }
    RunOptions shipped_options;
    shipped_options.namespaces = AsProcessOne;
    Ending shipped = run_over_dangling_link(shipped_options, first);
    EXPECT_EQ(shipped.run.status, injecting.run.status);
    EXPECT_EQ(shipped.run.err, injecting.run.err);
    EXPECT_EQ(shipped.run.out, injecting.run.out);
    EXPECT_EQ(shipped.user_file, injecting.user_file);
    EXPECT_EQ(shipped.names, injecting.names);
    EXPECT_EQ(shipped.link_target, injecting.link_target);
}

}  // namespace
}  // namespace kavro::testing
