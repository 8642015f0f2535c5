#pragma once

// Helpers of the application model tests: an event loop that runs until a
// condition holds or the background work has ended, a gate a stand-in's
// call waits at, a clock the test moves, and a core that counts calls while
// the real core answers them.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/engine_core.h"
#include "shell/app_model.h"
#include "support/qt_wait.h"

namespace torvex::models::test {

using torvex::test::spinFor;
using torvex::test::spinUntil;

// Runs this thread's events until at most `atMost` pieces of a model's
// background work run (as `running` counts them), then the events those
// that ended queued: what they handed back has been applied. False when
// more still run after the wait.
inline bool workSettled(const std::function<int()>& running, int atMost = 0) {
  if (!spinUntil([&] { return running() <= atMost; })) return false;
  QCoreApplication::sendPostedEvents();
  return true;
}
// The same for the application model's lookups and searches.
inline bool backgroundSettled(const AppModel& app, int atMost = 0) {
  return workSettled([&] { return app.backgroundWorkRunning(); }, atMost);
}

// A gate a background call waits at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A monotonic clock the test sets; safe to read from the fetch thread.
class ManualClock {
 public:
  void set(double seconds) { now_.store(seconds); }
  Clock clock() {
    return [this] { return now_.load(); };
  }

 private:
  std::atomic<double> now_{100.0};
};

// The real core, with the poll's reads counted (and, where a test asks,
// slowed down or made to throw: the two cases the core itself cannot serve).
class CountingCore : public FacadeEngineCore {
 public:
  std::atomic<int> initializeCalls{0};
  std::atomic<int> sessionCalls{0};
  std::atomic<int> clipsCalls{0};
  std::atomic<int> hotCueCalls{0};
  std::atomic<int> wakeCalls{0};
  std::atomic<int> sessionDelayMs{0};
  std::atomic<int> throwOnSession{0};  // how many of the next session reads throw
  std::atomic<bool> initializeAnswer{true};
  std::atomic<bool> useRealInitialize{true};

  bool initialize(const std::string& dataDir) override {
    ++initializeCalls;
    if (useRealInitialize) return FacadeEngineCore::initialize(dataDir);
    return initializeAnswer;
  }
  std::optional<SessionSnapshot> session() override {
    ++sessionCalls;
    if (throwOnSession > 0) {
      --throwOnSession;
      throw std::runtime_error("session read failed");
    }
    if (sessionDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sessionDelayMs.load()));
    return FacadeEngineCore::session();
  }
  std::optional<ClipsStateSnapshot> clipsSnapshot() override {
    ++clipsCalls;
    return FacadeEngineCore::clipsSnapshot();
  }
  std::vector<HotCueMark> deckHotCues(Deck deck) override {
    ++hotCueCalls;
    return FacadeEngineCore::deckHotCues(deck);
  }
  WakeWordState wakewordState() override {
    ++wakeCalls;
    return FacadeEngineCore::wakewordState();
  }
};

}  // namespace torvex::models::test
