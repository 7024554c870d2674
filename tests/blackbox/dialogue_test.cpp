#include <gtest/gtest.h>

#include "run_kavro.h"

namespace kavro::testing {
namespace {

TEST(Dialogue, NotFoundEnding) {
    TempDir board;
    RunResult r = run_kavro({.input = "\r\n30\r\n", .directory = board.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, dialogue_prefix() +
                         " Processing MOLTRAX: USERLIST.BBS                    \r\n"
                         "Base date:  3-15-1991\r\n"
                         "\r\n"
                         " I couldn't find: USERLIST.BBS                    \r\n"
                         " Run me again and get it right this time!\r\n");
    EXPECT_TRUE(list_dir(board.path()).empty());
}

}  // namespace
}  // namespace kavro::testing
