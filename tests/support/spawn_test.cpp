// The process runner itself, on small shell commands: what the black-box suites and the fault
// tests rely on beyond a plain run to the end.
#include "spawn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "run_kavro.h"

namespace kavro::testing {
namespace {

using namespace std::chrono_literals;

// The script is passed whole as one argument of sh -c. Options a test leaves alone keep their
// defaults: three pipes, a cleaned environment and a 60-second timeout.
SpawnOptions shell(const std::string& script) {
    return {.command = {"sh", "-c", script}};
}

TEST(Spawn, FeedsInputAndCapturesBothOutputs) {
    SpawnOptions o = shell("cat; echo gone >&2; exit 3");
    // Input and output must move in turns: cat stops reading once its output pipe is full, so
    // feeding everything before reading would hang both sides.
    o.feed = std::string(200000, 'x');  // more than a pipe holds
    RunResult r = run_process(o);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, o.feed);
    EXPECT_EQ(r.err, "gone\n");
}

TEST(Spawn, JoinedErrorKeepsTheOrderInTheFile) {
    TempDir dir;
    SpawnOptions o = shell("echo one; echo two >&2; echo three");
    o.output = Stream::file(dir / "both");
    // Both streams share one descriptor and so one file offset; two separate opens would overwrite
    // each other's lines.
    o.error = Stream::joined();
    EXPECT_EQ(run_process(o).status, 0);
    EXPECT_EQ(read_file(dir / "both"), "one\ntwo\nthree\n");
}

TEST(Spawn, EnvironmentIsCleanedAndExtended) {
    ::setenv("FAKETIME", "@2000-01-01", 1);
    SpawnOptions o = shell("echo \"[$FAKETIME][$EXTRA]\"");
    // Built after the setenv above, since the call copies this process's environment as it stands
    // then.
    o.environment = clean_environment({"EXTRA=yes"});
    RunResult r = run_process(o);
    ::unsetenv("FAKETIME");
    EXPECT_EQ(r.out, "[][yes]\n");
}

TEST(Spawn, ReadsUpToATextThenSignals) {
    Process p(shell("echo ready; exec sleep 30"));
    ASSERT_TRUE(p.read_until("ready", 10s));
    EXPECT_TRUE(p.running());
    p.signal(SIGTERM);
    RunResult r = p.wait();
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, SIGTERM);
    // Text consumed by read_until() stays in the result, so wait() returns the whole output.
    EXPECT_EQ(r.out, "ready\n");
}

// Nothing reads standard output until the test waits: a child writing more than the pipe holds
// stays blocked in its write, where a signal can catch it.
TEST(Spawn, AnUnreadPipeHoldsTheWriter) {
    Process p(shell("exec head -c 1000000 /dev/zero"));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(p.running());
    EXPECT_TRUE(p.so_far().out.empty());
    // Draining the pipe unblocks head, which then finishes normally.
    RunResult r = p.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 1000000u);
}

TEST(Spawn, ATimeoutKillsTheRunAndSaysSo) {
    SpawnOptions o = shell("echo started; exec sleep 30");
    o.timeout = 1s;
    // A Process, not run_process(), because the result must still be readable after wait() has
    // thrown.
    Process p(o);
    EXPECT_THROW(p.wait(), std::runtime_error);
    EXPECT_FALSE(p.running());
    EXPECT_EQ(p.so_far().signal, SIGKILL);
}

TEST(Spawn, AFileSizeLimitHolds) {
    TempDir dir;
    // With exec, head is the started process itself, so its signal reaches the result; a shell
    // left waiting could turn it into an exit status.
    SpawnOptions o = shell("exec head -c 10000 /dev/zero > big");
    o.directory = dir.path();
    o.limits = {{RLIMIT_FSIZE, 4096, 4096}};
    RunResult r = run_process(o);
    EXPECT_EQ(r.signal, SIGXFSZ);
    EXPECT_EQ(read_file(dir / "big").size(), 4096u);
}

TEST(Spawn, TypesKeysAtTheTerminalAsPromptsShow) {
    SpawnOptions o = shell("printf 'name? '; read a; printf 'age? '; read b; echo \"$a/$b\"");
    o.input = o.output = Stream::terminal();
    o.keys = {{"name? ", "ann\r"}, {"age? ", "30\r"}};
    RunResult r = run_process(o);
    EXPECT_EQ(r.status, 0);
    // The typed CR arrives and echoes as LF, and output is not translated, so no CR appears on the
    // screen.
    EXPECT_EQ(r.screen, "name? ann\nage? 30\nann/30\n");
}

TEST(Spawn, KeysGoIntoAnInputPipeToo) {
    SpawnOptions o = shell("echo go; read a; echo \"got $a\"");
    o.keys = {{"go\n", "it\n"}};
    RunResult r = run_process(o);
    // A pipe has no echo, so the typed "it" shows up just in the program's answer.
    EXPECT_EQ(r.out, "go\ngot it\n");
}

TEST(Spawn, AStepThatFailsIsReportedByName) {
    SpawnOptions o = shell("true");
    o.directory = "/nonexistent/folder";
    try {
        run_process(o);
        ADD_FAILURE() << "started in a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("chdir"), std::string::npos) << e.what();
    }
    // A failed exec throws too, instead of passing for a program's exit status.
    EXPECT_THROW(run_process({.command = {"/nonexistent/program"}}), std::runtime_error);
}

TEST(Spawn, RunsAsAnotherUserInANewPidNamespace) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: cannot change to another user";
    SpawnOptions o = shell("echo $(id -u):$(id -g):$(id -G):$$");
    o.user = nobody();
    o.namespaces.pid = true;
    RunResult r;
    try {
        r = run_process(o);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << e.what();
    }
    EXPECT_EQ(r.status, 0);
    // id -G lists the primary group even without supplementary ones, and $$ is 1 because the shell
    // is the new space's first process.
    EXPECT_EQ(r.out, "65534:65534:65534:1\n");
}

}  // namespace
}  // namespace kavro::testing
