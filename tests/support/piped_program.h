#pragma once

// A program started with its input on a pipe the test writes and its output
// read line by line as it comes (its errors go to a file), for tests that
// talk to a program, signal it and read how it ended. Killed by its id if
// still running when the object goes.
//
// The child starts with SIGTERM, SIGINT and SIGHUP at their defaults and
// none blocked, whatever the test runner had: a program that keeps a
// signal ignored at start would otherwise not hear it.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace torvex::test {

class PipedProgram {
 public:
  // `environment` entries ("NAME=value") replace the test's own of the same
  // name, and a bare "NAME" leaves it out; the others are kept. `errors`
  // receives standard error.
  PipedProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::filesystem::path& errors);
  ~PipedProgram();
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Writes `line` and a line break to the program's input.
  bool send(std::string line);
  void close_input();
  void signal(int signo) const;

  // The first output line `match` accepts, once it came; none when the
  // output ended or `timeout` passed first.
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& match,
                                       std::chrono::milliseconds timeout);
  std::vector<std::string> lines();

  // The wait status once the program ended; none when `timeout` passed
  // first.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  void read_lines(int fd);

  pid_t pid_ = -1;
  int input_ = -1;
  int exit_fd_ = -1;  // the child's pidfd: readable once it ended
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

// "exited 0", "killed by SIGTERM" or "none" for a wait status, for messages.
std::string describe_status(std::optional<int> status);

}  // namespace torvex::test
