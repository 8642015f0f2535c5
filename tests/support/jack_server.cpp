/*
 * Runs jackd as a child process and polls it with jack_lsp until its playback port shows up. Both
 * constructors repeat start_once until a deadline and do not throw when it passes; ready_ then
 * stays false. pid_ is positive only while there is a child to reap, and is reset after each
 * reaping so that no later signal can reach a process that was given the same number.
 */
#include "support/jack_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace torvex::test {

namespace {

pid_t spawn_quiet(std::vector<std::string> args) {
  // These pointers lead into the strings of args, which is held by value and so outlives the spawn
  // call.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else: a server or probe holding a JACK client's connections of
  // this process would keep that client on its server after this process.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  // posix_spawnp returns its error code, and pid is unspecified after a failure, hence the
  // explicit -1 the callers test for.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

namespace {
constexpr int kPoolSize = 4;
std::string pool_name(int i) { return "torvex-private-" + std::to_string(i); }
}  // namespace

JackServer::JackServer() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < kPoolSize; ++i) {
      if (jack_server_answers(pool_name(i))) continue;  // another test's
      name_ = pool_name(i);
      // The deadline is checked only between rounds, so the last round can overrun it: four names
      // that each use up their 5 s take 20 s, plus the time to stop them.
      if (start_once(std::chrono::seconds(5))) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

bool jack_server_answers(const std::string& name) {
  const pid_t pid = spawn_quiet({"jack_lsp", "-s", name, "system:playback_1"});
  if (pid < 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A probe ended by a signal counts as no answer, as does a non-zero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool JackServer::start_once(std::chrono::seconds wait) {
  pid_ = spawn_quiet({"jackd", "--no-realtime", "-t", "5000", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "128"});
  if (pid_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (jack_server_answers(name_)) {
      ready_ = true;
      return true;
    }
    int status = 0;
    // With WNOHANG the result is 0 while the server still runs; getting the pid back means it
    // exited early and is now reaped.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop();
  return false;
}

JackServer::JackServer(std::string name) : name_(std::move(name)) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (start_once(std::chrono::seconds(5))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

JackServer::~JackServer() { stop(); }

void JackServer::stop() {
  // SIGCONT is sent as well because a frozen process would leave SIGTERM pending until it is
  // continued.
  if (pid_ <= 0) return;
  // A clean stop takes the server out of JACK's shared registry, which has
  // room for only a few servers: a killed one would keep its entry.
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ready_ = false;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  // This wait can block without a deadline, since SIGKILL cannot be caught and ends even a stopped
  // process.
  waitpid(pid_, &status, 0);
  pid_ = -1;
  ready_ = false;
}

void JackServer::kill() {
  // The :: below is required: a plain kill would name this method, not the system call.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  ready_ = false;
}

// ready_ is left alone, so ok() stays true while the server is frozen.
void JackServer::freeze() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void JackServer::thaw() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

}  // namespace torvex::test
