#pragma once

// A mutex that remembers an abnormal exit. When a guard is released while an
// exception unwinds through its scope (the holder did not finish its work),
// the mutex is marked poisoned for good; later holders can see it and refuse
// to touch the state it protects, which may be half-changed.
//
// Failures that the holder catches itself before its guard goes away do not
// poison: only an exception that leaves the guarded scope does.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace torvex::foundation {

class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;

    ~Guard() {
      if (mutex_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) {
        mutex_->poisoned_.store(true, std::memory_order_release);
      }
      mutex_->mutex_.unlock();
    }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& m) : mutex_(&m), exceptions_(std::uncaught_exceptions()) {}

    PoisonMutex* mutex_;
    int exceptions_;
  };

  PoisonMutex() = default;
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Blocks until the mutex is free. Check poisoned() after taking it.
  Guard lock() {
    mutex_.lock();
    return Guard(*this);
  }

  // Takes the mutex when it is free; none when another holder has it. A
  // holder that must never wait (a meter tick) skips its work then.
  std::optional<Guard> try_lock() {
    if (!mutex_.try_lock()) return std::nullopt;
    return Guard(*this);
  }

  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace torvex::foundation
