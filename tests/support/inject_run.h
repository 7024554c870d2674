// Runs the injecting build (tests/inject/inject_main.cpp) and reads back its trace: the walks,
// the lease breaks and the crash explorer start it so.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seam_calls.h"
#include "spawn.h"

namespace kavro::testing {

struct InjectRun {
    std::string binary;
    std::filesystem::path directory;  // the current directory
    // Holds what the run reads and writes besides the board: its answers ("answers"), its
    // output ("out", with standard error unless `joined` is false, then "err"), its trace
    // ("trace") and journal ("journal").
    std::filesystem::path box;
    std::string input;
    std::vector<std::string> arguments{};  // its command line after its name
    std::string inject = "count";
    std::string process = "466";  // the process number the run sees; empty: its own
    bool joined = true;
    bool journal = false;
    std::size_t terminate_at = 0;  // a termination request just before this call; 0: none
    std::optional<UserIds> user{};
    std::chrono::seconds timeout{60};
};

// The process options that start it; the answers are written to the box first.
SpawnOptions inject_process(const InjectRun& run);

struct TracedCall {
    testhost::Call call{};
    std::string target;
    bool failed = false;
    bool crashed = false;
};

struct Trace {
    std::vector<TracedCall> calls;
    bool ended = false;
    int end_status = -1;
    std::size_t end_count = 0;  // the calls the run made, as it counted them

    // Index (from 1) of the first call matching after the first `after`, 0 when none.
    [[nodiscard]] std::size_t find(testhost::Call call, std::string_view target = {},
                                   std::size_t after = 0) const;
};

// The trace a run left; std::runtime_error for a line that names no call.
Trace read_trace(const std::filesystem::path& file);

}  // namespace kavro::testing
