/*
 * Runs small programs through run() and checks what comes back. A program that ended, whatever its
 * status or signal, is a result with exit code or signal and captured text; one that could not
 * start, ran out of time or was cancelled is an error. The tests fill in a Command, often through
 * shell(), and watch output either as captured text or line by line through on_line. Where a kill
 * is tested, the script prints the id of a background helper, and the test then polls
 * process_gone, because the helper may vanish a little after run() returns.
 */
#include "process_runner/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/worker_group.h"

namespace torvex::process_runner {
namespace {

using namespace std::chrono_literals;

// The script is a single argument after -c, so the shell parses it and the runner does not. The
// limit of 20 s turns a hang into a failed test; tests about time set their own.
Command shell(const std::string& script) {
  Command c;
  c.program = "/bin/sh";
  c.arguments = {"-c", script};
  c.time_limit = 20s;
  return c;
}

// True once the process is gone or only a zombie waiting for its new parent.
bool process_gone(int pid) {
  // The stat line reads like "42 (sh) Z 1 ...", with the state two characters after the closing
  // parenthesis. If the process goes between open and read, the line is empty and the answer is
  // false, so callers ask again in a loop.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The last parenthesis and not the first, since the command name between them may itself contain
  // ")" or spaces.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ProcessRunner, ReportsTheExitStatus) {
  // 255 is the largest status an exit can carry, as only eight bits reach the parent.
  for (int code : {0, 1, 3, 255}) {
    auto r = run(shell("exit " + std::to_string(code)));
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(r->exit_code);
    EXPECT_EQ(*r->exit_code, code);
    EXPECT_FALSE(r->signal);
    EXPECT_EQ(r->success(), code == 0);
  }
}

TEST(ProcessRunner, ReportsTheSignalThatEndedTheProgram) {
  // $$ is the shell's own id, so the started program itself dies by the signal and leaves no exit
  // code.
  auto r = run(shell("kill -9 $$"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(r->exit_code);
  ASSERT_TRUE(r->signal);
  EXPECT_EQ(*r->signal, SIGKILL);
  EXPECT_EQ(r->describe(), "signal 9");
}

TEST(ProcessRunner, MissingProgramFailsToSpawnWithTheOsText) {
  Command c;
  c.program = "/nonexistent/torvex-no-such-program";
  auto r = run(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "spawn /nonexistent/torvex-no-such-program: No such file or directory (os error 2)");
}

TEST(ProcessRunner, PassesArgumentsWithoutAShell) {
  Command c;
  c.program = "/bin/echo";
  // A shell in between would expand $HOME, split at the semicolon and run id. echo joins its two
  // arguments with one space, which gives the expected line.
  c.arguments = {"$HOME; echo injected", "`id`"};
  c.standard_output.capture = true;
  auto r = run(c);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->standard_output, "$HOME; echo injected `id`\n");
}

TEST(ProcessRunner, StandardInputIsTheNullDevice) {
  // On the null device cat meets the end at once. With an inherited terminal or pipe it could wait
  // for input until the time limit.
  Command c = shell("cat; echo end");
  c.standard_output.capture = true;
  c.time_limit = 10s;
  auto r = run(c);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->standard_output, "end\n");
}

TEST(ProcessRunner, TheProgramGetsOnlyItsThreeStandardStreams) {
  // Descriptors of this process left inheritable (a pipe and a socket here)
  // stay out of the child.
  int leaked_pipe[2];
  // Plain pipe and socketpair set no close-on-exec flag, so these four would pass through an exec
  // if the runner did nothing about them.
  ASSERT_EQ(::pipe(leaked_pipe), 0);
  int leaked_pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, leaked_pair), 0);
  Command c = shell("ls /proc/self/fd");
  c.standard_output.capture = true;
  auto r = run(c);
  // Closed before the first assertion, which may leave the test early.
  for (int fd : {leaked_pipe[0], leaked_pipe[1], leaked_pair[0], leaked_pair[1]}) ::close(fd);
  ASSERT_TRUE(r) << r.error().to_string();
  // ls itself holds one more: the directory it reads.
  std::vector<std::string> fds;
  std::istringstream listing(r->standard_output);
  for (std::string line; std::getline(listing, line);) fds.push_back(line);
  ASSERT_EQ(fds.size(), 4u) << r->standard_output;
  EXPECT_EQ(fds[0], "0");
  EXPECT_EQ(fds[1], "1");
  EXPECT_EQ(fds[2], "2");
}

TEST(ProcessRunner, DrainsLargeOutputOnBothStreamsWhileWaiting) {
  // Far more than a pipe holds, on both streams at once: a runner that read
  // one stream to its end before the other, or waited before reading, would
  // stall here until the time limit.
  Command c = shell("seq 1 200000 >&2 & seq 1 200000; wait");
  std::size_t out_lines = 0, err_lines = 0;
  std::string last_err;
  c.standard_output.on_line = [&](std::string_view) { ++out_lines; };
  c.standard_error.on_line = [&](std::string_view line) {
    ++err_lines;
    last_err = std::string(line);
  };
  c.standard_output.capture = true;
  auto r = run(c);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(out_lines, 200000u);
  EXPECT_EQ(err_lines, 200000u);
  EXPECT_EQ(last_err, "200000");
  EXPECT_TRUE(r->success());
  EXPECT_FALSE(r->output_truncated);
  // The numbers 1 to 200000 with their line ends make 1,288,895 bytes, so the default capture
  // limit has to lie above that for the text to be whole.
  EXPECT_GT(r->standard_output.size(), 1'000'000u);
}

TEST(ProcessRunner, CapturedTextStopsAtTheLimitButTheStreamIsStillDrained) {
  // 300000 bytes are more than a pipe holds. If reading stopped at the limit of 1000, head would
  // block and "done" would never arrive on the other stream.
  Command c = shell("head -c 300000 /dev/zero; echo done >&2");
  c.standard_output.capture = true;
  c.standard_error.capture = true;
  c.capture_limit = 1000;
  auto r = run(c);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->standard_output.size(), 1000u);
  EXPECT_TRUE(r->output_truncated);
  EXPECT_EQ(r->standard_error, "done\n");
  EXPECT_TRUE(r->success());
}

TEST(ProcessRunner, SplitsLinesAndDeliversALastLineWithoutEnd) {
  // The doubled backslashes leave the escapes to printf. A carriage return before the line end is
  // dropped, an empty line is still delivered, and "three" arrives when the stream ends.
  Command c = shell("printf 'one\\r\\ntwo\\n\\nthree'");
  std::vector<std::string> lines;
  c.standard_output.on_line = [&](std::string_view line) { lines.emplace_back(line); };
  auto r = run(c);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three"}));
}

TEST(ProcessRunner, TimeOutKillsTheWholeProcessGroup) {
  // The program starts a helper that would outlive it, reports the helper's
  // id and waits. After the time-out both must be gone.
  Command c = shell("sleep 60 & echo $!; wait");
  int helper = 0;
  c.standard_output.on_line = [&](std::string_view line) { helper = std::stoi(std::string(line)); };
  c.time_limit = 500ms;
  const auto start = std::chrono::steady_clock::now();
  auto r = run(c);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "/bin/sh timed out after 500 ms");
  // Far below the 60 s of the sleep, so the run ended by the kill and not because the helper
  // finished or held the pipe open.
  EXPECT_LT(took, 10s);
  ASSERT_GT(helper, 0);
  // With its shell dead, the helper gets a new parent that reaps it in its own time, hence the
  // polling.
  const auto wait_until = std::chrono::steady_clock::now() + 10s;
  while (!process_gone(helper) && std::chrono::steady_clock::now() < wait_until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(process_gone(helper)) << "helper " << helper << " survived the time-out";
}

TEST(ProcessRunner, CancelKillsTheProgramPromptly) {
  Command c = shell("sleep 60 & echo $!; wait");
  int helper = 0;
  c.standard_output.on_line = [&](std::string_view line) { helper = std::stoi(std::string(line)); };
  // Turns true only once the helper's id has arrived, so the kill cannot come before there is a
  // helper to look for.
  c.cancel = [&] { return helper != 0; };
  // Long enough that the time limit cannot be what ends the run.
  c.time_limit = 60s;
  const auto start = std::chrono::steady_clock::now();
  auto r = run(c);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_cancelled(r.error()));
  EXPECT_EQ(r.error().to_string(), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  const auto wait_until = std::chrono::steady_clock::now() + 10s;
  while (!process_gone(helper) && std::chrono::steady_clock::now() < wait_until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(process_gone(helper));
}

// A worker of a group that is asked to stop (the process exits) takes its
// child and the child's helpers down with it, as a cancel does.
TEST(ProcessRunner, AStoppingGroupWorkersChildIsKilled) {
  auto* group = new foundation::WorkerGroup("test-runner");  // NOLINT: intentionally leaked
  // Carries the helper's id out of the worker. A promise can be set only once, so the script must
  // print exactly one line.
  std::promise<int> helper_pid;
  std::promise<foundation::Result<ProcessExit>> result;
  auto helper = helper_pid.get_future();
  auto answer = result.get_future();
  // The stop token is left unused and the command gets no cancel function: run() has to notice by
  // itself that its worker was asked to stop.
  ASSERT_TRUE(group->start("test-runner", [&](std::stop_token) {
    Command c = shell("sleep 60 & echo $!; wait");
    c.standard_output.on_line = [&](std::string_view line) { helper_pid.set_value(std::stoi(std::string(line))); };
    c.time_limit = 60s;
    result.set_value(run(c));
  }));
  // Blocks until the helper exists, so the stop request meets a child that is already running.
  const int pid = helper.get();
  const auto start = std::chrono::steady_clock::now();
  group->request_stop();
  group->join_until(start + foundation::kExitJoinLimit);
  EXPECT_EQ(group->running(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, foundation::kExitJoinLimit);
  auto r = answer.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_cancelled(r.error()));
  const auto wait_until = std::chrono::steady_clock::now() + 10s;
  while (!process_gone(pid) && std::chrono::steady_clock::now() < wait_until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_gone(pid));
}

TEST(ProcessRunner, RunsInTheGivenWorkingDirectory) {
  Command c;
  c.program = "/bin/pwd";
  c.working_directory = "/tmp";
  c.standard_output.capture = true;
  auto r = run(c);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->standard_output, "/tmp\n");
}

}  // namespace
}  // namespace torvex::process_runner
