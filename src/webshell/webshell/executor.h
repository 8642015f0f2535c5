#pragma once

// The shell's async runtime: runs the set-up task and the asynchronous
// commands, each on a thread of its own named "torvex-shell-task", at most
// `max_threads` at once; further tasks wait in the order they came.
//
// A task that throws is caught and written to standard error; the runtime
// goes on. The destructor waits for every queued and running task.
//
// Threads: spawn() from any thread, never blocking on a running task.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace torvex::webshell {

inline constexpr std::size_t kMaxShellTasks = 32;

class Executor {
 public:
  explicit Executor(std::size_t max_threads = kMaxShellTasks);
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  ~Executor();

  void spawn(std::function<void()> task);

  // Waits until no task is queued or running; false when `timeout` passed
  // first.
  bool wait_idle(std::chrono::milliseconds timeout);

  // Tasks running now, and the most that ever ran at once.
  std::size_t running() const;
  std::size_t peak_running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvex::webshell
