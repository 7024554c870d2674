// The one way a test does not run here, saying why. What the machine is set up to have (a
// tool such as libfaketime or setfacl) fails where it is missing under tools/check's CI rule
// (CI set, and neither "false" nor "0"), as a stage that cannot run does; a missing facility of
// the machine (no loop devices, not root) or another platform (the Windows build, Wine) skips.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace kavro::testing {

enum class SkipKind { tool, facility, platform };

// Whether a test that cannot run for this reason fails rather than skips.
inline bool skip_fails(SkipKind kind) {
    const char* ci = std::getenv("CI");
    const std::string_view set = ci != nullptr ? ci : "";
    return kind == SkipKind::tool && !set.empty() && set != "false" && set != "0";
}

}  // namespace kavro::testing

// Ends the test (in a function returning void) as skipped, or as failed under CI for a tool.
#define KAVRO_SKIP_OR_FAIL(kind, why)                                         \
    do {                                                                      \
        const std::string kavro_skip_why_ = (why);                            \
        if (::kavro::testing::skip_fails(::kavro::testing::SkipKind::kind)) { \
            GTEST_FAIL() << "cannot run under CI: " << kavro_skip_why_;       \
        }                                                                     \
        GTEST_SKIP() << kavro_skip_why_;                                      \
    } while (false)
