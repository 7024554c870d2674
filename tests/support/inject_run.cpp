/*
 * Turns an InjectRun into the spawn options of a run steered by KAVRO_INJECT settings in its
 * environment, and parses the trace such a run leaves behind. Nothing is started here: the caller
 * spawns the process, and after it ends hands the box's "trace" file to read_trace and searches
 * the result with Trace::find. The box folder must already exist, since nothing here creates it.
 */
#include "inject_run.h"

#include <sstream>
#include <stdexcept>

#include "run_kavro.h"

namespace kavro::testing {

SpawnOptions inject_process(const InjectRun& run) {
    write_file(run.box / "answers", run.input);
    std::vector<std::string> settings = {"KAVRO_INJECT=" + run.inject,
                                         "KAVRO_INJECT_TRACE=" + (run.box / "trace").string(),
                                         "KAVRO_INJECT_DATE=1991-03-15"};
    if (!run.process.empty()) settings.push_back("KAVRO_INJECT_PROCESS=" + run.process);
    if (run.journal) settings.push_back("KAVRO_INJECT_JOURNAL=" + (run.box / "journal").string());
    if (run.terminate_at != 0) {
        settings.push_back("KAVRO_INJECT_TERMINATE=" + std::to_string(run.terminate_at));
    }
    std::vector<std::string> command = {run.binary};
    command.insert(command.end(), run.arguments.begin(), run.arguments.end());
    return {.command = command,
            .directory = run.directory,
            .input = Stream::file(run.box / "answers"),
            .output = Stream::file(run.box / "out"),
            .error = run.joined ? Stream::joined() : Stream::file(run.box / "err"),
            .environment = clean_environment(settings),
            .user = run.user,
            .timeout = run.timeout};
}

// The result counts from 1, so it can be passed back as `after` to go on past that match: a hit at
// index 2 returns 3, and the next search starts at index 3. An empty target matches every target.
std::size_t Trace::find(testhost::Call call, std::string_view target, std::size_t after) const {
    for (std::size_t i = after; i < calls.size(); ++i) {
        if (calls[i].call == call && (target.empty() || calls[i].target == target)) return i + 1;
    }
    return 0;
}

Trace read_trace(const std::filesystem::path& file) {
    // A missing or empty file is no error: it gives no calls, with `ended` false and `end_status`
    // -1.
    Trace t;
    std::istringstream in(read_file(file));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "end") {
            t.ended = true;
            words >> t.end_status >> t.end_count;
            continue;
        }
        std::string name, mark;
        TracedCall c;
        // A line without a fourth word leaves `mark` empty, so the call counts as neither failed
        // nor crashed.
        words >> name >> c.target >> mark;
        std::optional<testhost::Call> call = testhost::call_named(name);
        if (!call) throw std::runtime_error("the trace names no call: " + line);
        c.call = *call;
        c.failed = mark == "FAIL";
        c.crashed = mark == "CRASH";
        t.calls.push_back(c);
    }
    return t;
}

}  // namespace kavro::testing
