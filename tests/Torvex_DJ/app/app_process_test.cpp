// torvex-dj itself, started as a process: it lives 30 s headless and on the
// run's JACK dummy server, and says why when it has no engine.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/build_files.h"
#include "support/temp_dir.h"

// Each test calls runFor, which starts the program with an adjusted environment and its stderr
// sent to a file, polls it until a deadline, stops it if it still runs and reads the file back.
// The tests then check two things: that the process outlived the deadline, and whether the
// engine's init line is in its stderr.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ProcessRun {
  // Stays false when the spawn itself fails, so a program that never started fails the tests too.
  bool aliveAfter = false;
  std::string stderrText;
};

ProcessRun runFor(std::chrono::seconds lifetime, bool headless) {
  torvex::test::TempDir tmp;
  const fs::path err = tmp / "stderr.txt";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // Inherited values are dropped so that each name appears once at most, and so that headless ==
    // false leaves TORVEX_HEADLESS unset.
    if (entry.rfind("TORVEX_HEADLESS=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 ||
        entry.rfind("XDG_CONFIG_HOME=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  if (headless) env.push_back("TORVEX_HEADLESS=1");
  env.push_back("XDG_DATA_HOME=" + (tmp / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (tmp / "config").string());
  std::vector<char*> envp;
  // These pointers go into env's strings: env must not change from here until the spawn.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = torvex::test::build_file(TORVEX_DJ_PROGRAM);
  std::vector<char*> argv{program.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ProcessRun run;
  if (rc != 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + lifetime;
  int status = 0;
  bool exited = false;
  while (std::chrono::steady_clock::now() < deadline) {
    // With WNOHANG this gives 0 while the child runs. Once it gives pid the child is reaped, and
    // the pid must not be signalled any more.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  run.aliveAfter = !exited;
  if (!exited) {
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  std::ifstream in(err);
  std::stringstream s;
  s << in.rdbuf();
  run.stderrText = s.str();
  return run;
}

TEST(AppProcess, HeadlessItLives30SecondsAndSaysItHasNoEngine) {
  const ProcessRun run = runFor(std::chrono::seconds(30), true);
  EXPECT_TRUE(run.aliveAfter) << run.stderrText;
  EXPECT_NE(run.stderrText.find("[TorvexEngine] init: EngineUnavailable("), std::string::npos) << run.stderrText;
}

TEST(AppProcess, OnTheAudioServerItLives30Seconds) {
  const ProcessRun run = runFor(std::chrono::seconds(30), false);
  EXPECT_TRUE(run.aliveAfter) << run.stderrText;
  // The shorter text, without an error name, rules out every init message.
  EXPECT_EQ(run.stderrText.find("[TorvexEngine] init:"), std::string::npos) << run.stderrText;
}

}  // namespace
