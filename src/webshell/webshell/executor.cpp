#include "webshell/executor.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "foundation/thread.h"

namespace torvex::webshell {

namespace {
constexpr std::string_view kTaskThreadName = "torvex-shell-task";
}

// Each worker thread runs tasks from the queue until the queue is empty, then
// ends; a new task starts a new worker while fewer than the limit are busy.
// Ended workers are joined by the next spawn or by the destructor.
struct Executor::Impl {
  struct Worker {
    std::thread thread;
    bool ended = false;
  };

  std::size_t max_threads;
  mutable std::mutex mutex;
  std::condition_variable idle;
  std::deque<std::function<void()>> queue;
  std::list<Worker> workers;
  std::size_t busy = 0;  // workers alive (running a task or about to take one)
  std::size_t peak = 0;

  void work(std::list<Worker>::iterator self) {
    std::unique_lock lock(mutex);
    for (;;) {
      if (queue.empty()) {
        self->ended = true;
        --busy;
        idle.notify_all();
        return;
      }
      std::function<void()> task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      // A task that throws is logged by run_guarded; the worker goes on.
      (void)foundation::run_guarded(kTaskThreadName, task);
      task = nullptr;  // what the task captured goes before the next one
      lock.lock();
    }
  }

  void reap_locked(std::list<std::thread>& joinable) {
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->ended) {
        joinable.push_back(std::move(it->thread));
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  }
};

Executor::Executor(std::size_t max_threads) : impl_(std::make_unique<Impl>()) {
  impl_->max_threads = max_threads == 0 ? 1 : max_threads;
}

Executor::~Executor() {
  std::list<std::thread> joinable;
  {
    std::unique_lock lock(impl_->mutex);
    impl_->idle.wait(lock, [&] { return impl_->busy == 0 && impl_->queue.empty(); });
    impl_->reap_locked(joinable);
  }
  for (std::thread& t : joinable) t.join();
}

void Executor::spawn(std::function<void()> task) {
  std::list<std::thread> joinable;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->reap_locked(joinable);
    impl_->queue.push_back(std::move(task));
    if (impl_->busy < impl_->max_threads) {
      // Every busy worker is inside a task it took already, so the new task
      // gets a worker of its own unless the limit is reached; past it, the
      // first worker to finish takes it.
      auto self = impl_->workers.emplace(impl_->workers.end());
      ++impl_->busy;
      impl_->peak = std::max(impl_->peak, impl_->busy);
      try {
        Impl* impl = impl_.get();
        self->thread = foundation::start_thread(std::string(kTaskThreadName), [impl, self] { impl->work(self); });
      } catch (const std::system_error& e) {
        // No thread: the task waits for a worker that is running, or for the
        // next spawn that can start one.
        impl_->workers.erase(self);
        --impl_->busy;
        std::fprintf(stderr, "[%s] could not start a thread: %s\n", std::string(kTaskThreadName).c_str(), e.what());
      }
    }
  }
  for (std::thread& t : joinable) t.join();
}

bool Executor::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->idle.wait_for(lock, timeout, [&] { return impl_->busy == 0 && impl_->queue.empty(); });
}

std::size_t Executor::running() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->busy;
}

std::size_t Executor::peak_running() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->peak;
}

}  // namespace torvex::webshell
