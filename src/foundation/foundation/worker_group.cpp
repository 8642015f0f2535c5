#include "foundation/worker_group.h"

#include <cstdlib>
#include <vector>

#include "foundation/log.h"

namespace torvex::foundation {

namespace {

// The stop token of the group worker running on this thread. A plain
// pointer into the worker's own frame: nothing to destroy at thread exit.
thread_local const std::stop_token* current_stop = nullptr;

struct Groups {
  std::mutex mutex;
  std::vector<WorkerGroup*> groups;
  bool stopped = false;
};

// Leaked: the exit handler reads it after static destructors have begun.
Groups& groups() {
  static Groups* const instance = new Groups;
  return *instance;
}

void stop_at_exit() { stop_worker_groups(kExitJoinLimit); }

}  // namespace

bool current_thread_stopping() noexcept { return current_stop != nullptr && current_stop->stop_requested(); }

bool current_thread_in_worker_group() noexcept { return current_stop != nullptr; }

WorkerGroup::WorkerGroup(std::string name) : name_(std::move(name)) {
  Groups& all = groups();
  std::lock_guard lock(all.mutex);
  // Registered again for every group: the handler then runs before the
  // destructors of whatever the group's owner made before its group.
  // Running it again finds nothing left to stop.
  std::atexit(&stop_at_exit);
  all.groups.push_back(this);
  // A group made while the process already stops its workers starts none.
  stopping_ = all.stopped;
}

void WorkerGroup::enter(const std::stop_token& stop) noexcept { current_stop = &stop; }

void WorkerGroup::leave(Worker& worker) noexcept {
  current_stop = nullptr;
  std::lock_guard lock(mutex_);
  worker.ended = true;
  ended_.notify_all();
}

void WorkerGroup::reap_locked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->ended) {
      ++it;
      continue;
    }
    if (it->thread.joinable()) it->thread.join();
    it = workers_.erase(it);
  }
}

void WorkerGroup::request_stop() {
  std::vector<std::stop_source> sources;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Worker& worker : workers_) sources.push_back(worker.thread.get_stop_source());
  }
  // Outside the lock: a stop request runs the workers' stop callbacks here,
  // and they may take locks of their own.
  for (std::stop_source& source : sources) source.request_stop();
}

void WorkerGroup::join_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  ended_.wait_until(lock, deadline, [&] {
    for (const Worker& worker : workers_) {
      if (!worker.ended && worker.thread.get_id() != self) return false;
    }
    return true;
  });
  reap_locked();
  for (Worker& worker : workers_) {
    if (!worker.thread.joinable() || worker.thread.get_id() == self) continue;
    log_tagged(name_, "a worker did not stop by the exit's limit; it is left running");
    worker.thread.detach();
  }
}

std::size_t WorkerGroup::running() {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const Worker& worker : workers_) count += worker.ended ? 0 : 1;
  return count;
}

void stop_worker_groups(std::chrono::milliseconds limit) noexcept {
  try {
    std::vector<WorkerGroup*> stopping;
    {
      Groups& all = groups();
      std::lock_guard lock(all.mutex);
      all.stopped = true;
      stopping = all.groups;
    }
    for (WorkerGroup* group : stopping) group->request_stop();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (WorkerGroup* group : stopping) group->join_until(deadline);
  } catch (...) {}
}

}  // namespace torvex::foundation
