#pragma once

// Worker threads of a process-wide job owner (the announcement registry, the
// preparation jobs, the copilot turns...) that must not outlive the
// process's exit. A detached worker that is still reading the keychain, the
// settings or a registry while exit runs the static destructors uses
// objects already destroyed, and the process faults on its way out.
//
// A group's workers are std::jthreads. When the process exits (std::exit or
// a return from main) every group asks its workers to stop and waits for
// them, all groups together at most kExitJoinLimit, before any static
// object that existed when the group was made is destroyed (each group
// registers the groups' handler with std::atexit when it is made, so it
// runs before the destructors of every object constructed before that).
// A worker still running after the limit is detached and left behind with
// a log line; its group is never destroyed, so it finds its group intact.
//
// A stop request reaches the body through its std::stop_token, and also
// cuts short what the worker waits for without knowing the group: the child
// process of process_runner::run and the transfers of http_client end as
// cancelled (both ask current_thread_stopping()).
//
// Objects that a worker constructs on first use (function-local statics)
// are made after the handler was registered and are destroyed before it
// runs: such an object that a worker uses must be a leaked, never destroyed
// one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "foundation/thread.h"

namespace torvex::foundation {

inline constexpr std::chrono::milliseconds kExitJoinLimit{2000};

// True on a group's worker whose stop has been requested; false elsewhere.
bool current_thread_stopping() noexcept;
// True on a group's worker: a wait there looks at current_thread_stopping
// now and then (a few times a second at least).
bool current_thread_in_worker_group() noexcept;

class WorkerGroup {
 public:
  // `name` names the group in the log line of a worker left behind. A group
  // lives as long as the process: make it a leaked function-local static
  // (`static WorkerGroup* const group = new WorkerGroup("...")`).
  explicit WorkerGroup(std::string name);
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  ~WorkerGroup() = delete;

  // Starts a worker named `thread_name` running `body(std::stop_token)`
  // under run_guarded. Throws std::system_error when no thread could be
  // started (the body has then not run). Once the group is stopping (the
  // process exits) nothing is started: the body is dropped unrun and this
  // answers false.
  template <class Body>
  bool start(std::string thread_name, Body&& body) {
    std::unique_lock lock(mutex_);
    reap_locked();
    if (stopping_) return false;
    Worker& worker = workers_.emplace_back();
    try {
      worker.thread = std::jthread([this, &worker, name = std::move(thread_name),
                                    body = std::forward<Body>(body)](std::stop_token stop) mutable {
        name_current_thread(name);
        enter(stop);
        {
          // The body and what it holds go before the worker counts as
          // ended, so that a join after the end waits for nothing.
          auto owned = std::move(body);
          run_guarded(name, [&] { owned(stop); });
        }
        leave(worker);
      });
    } catch (...) {
      workers_.pop_back();
      throw;
    }
    return true;
  }

  // Asks every worker to stop; waits until they have all ended or
  // `deadline` has come, joins those that ended and detaches the others.
  // Starts nothing afterwards.
  void request_stop();
  void join_until(std::chrono::steady_clock::time_point deadline);

  // The number of workers not yet ended.
  std::size_t running();

 private:
  struct Worker {
    std::jthread thread;
    bool ended = false;
  };

  void enter(const std::stop_token& stop) noexcept;
  void leave(Worker& worker) noexcept;
  void reap_locked();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::list<Worker> workers_;
  bool stopping_ = false;
};

// Stops and joins every group, at most `limit` in all. The exit handler
// calls it; a program that ends by std::_Exit or std::quick_exit calls it
// first itself. Idempotent.
void stop_worker_groups(std::chrono::milliseconds limit = kExitJoinLimit) noexcept;

}  // namespace torvex::foundation
