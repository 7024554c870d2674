// The injecting build run so that a test can hold it at one chosen call (KAVRO_INJECT=hold:K)
// and act meanwhile, and where a call falls in a run that nobody disturbs.
#pragma once

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "inject_binary.h"
#include "run_kavro.h"

namespace kavro::testing {

// The injecting build in `cwd` with `answers`, its streams in files in `box`, beside the trace.
inline SpawnOptions inject_run(const std::filesystem::path& box, const std::filesystem::path& cwd,
                               const std::string& inject,
                               const std::string& answers = "\r\n30\r\n") {
    write_file(box / "answers", answers);
    return {.command = {inject_binary()},
            .directory = cwd,
            .input = Stream::file(box / "answers"),
            .output = Stream::file(box / "out"),
            .error = Stream::file(box / "err"),
            .environment = clean_environment({"KAVRO_INJECT=" + inject,
                                              "KAVRO_INJECT_TRACE=" + (box / "trace").string(),
                                              "KAVRO_INJECT_DATE=1991-03-15"}),
            .timeout = std::chrono::seconds(30)};
}

// The trace's calls, in order: "call target".
inline std::vector<std::string> traced_calls(const std::filesystem::path& trace) {
    std::vector<std::string> calls;
    std::istringstream in(read_file(trace));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string number, call, target;
        words >> number >> call >> target;
        if (number != "end") calls.push_back(call + " " + target);
    }
    return calls;
}

// Where the last `call` before the first `before` falls (from 1) in the run `quiet` starts,
// which counts its calls into `trace`.
inline std::size_t call_number(const SpawnOptions& quiet, const std::filesystem::path& trace,
                               const std::string& call, const std::string& before) {
    RunResult r = run_process(quiet);
    if (r.status != 0) throw std::runtime_error("the quiet run failed: " + r.err);
    std::vector<std::string> calls = traced_calls(trace);
    std::size_t end = 0;
    while (end < calls.size() && !calls[end].starts_with(before + " "))
        ++end;
    if (end == calls.size()) throw std::runtime_error("the run made no " + before);
    for (std::size_t i = end + 1; i > 0; --i) {
        if (calls[i - 1].starts_with(call + " ")) return i;
    }
    throw std::runtime_error("no " + call + " before " + before);
}

}  // namespace kavro::testing
