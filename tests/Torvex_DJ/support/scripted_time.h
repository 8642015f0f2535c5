#pragma once

// Time a test moves: a clock, the single-shot steps scheduled on it (run in
// the order they fall due), and a worker that runs each job at once; the
// models' hand-backs to the main thread run whenever the test settles.

#include <QCoreApplication>

#include <functional>
#include <map>

#include "shell/app_model.h"
#include "shell/serial_worker.h"

namespace torvex::models::test {

// Runs the steps the models posted to the main thread, and those they post.
inline void settle() {
  for (int i = 0; i < 8; ++i) QCoreApplication::sendPostedEvents();
}

class ScriptedTime {
 public:
  double now = 100.0;

  Clock clock() {
    return [this] { return now; };
  }
  Scheduler later() {
    return [this](int ms, std::function<void()> step) { due_.emplace(now + ms / 1000.0, std::move(step)); };
  }
  static Worker atOnce() {
    return [](std::function<void()> job) { job(); };
  }
  // Moves the clock by `seconds`, running every step due on the way.
  void advance(double seconds) {
    const double end = now + seconds;
    settle();
    while (!due_.empty() && due_.begin()->first <= end + 1e-9) {
      auto it = due_.begin();
      now = it->first;
      std::function<void()> step = std::move(it->second);
      due_.erase(it);
      step();
      settle();
    }
    now = end;
  }
  std::size_t pending() const { return due_.size(); }
  // When the next step falls due, relative to now; -1 with none.
  double nextIn() const { return due_.empty() ? -1.0 : due_.begin()->first - now; }

 private:
  std::multimap<double, std::function<void()>> due_;
};

}  // namespace torvex::models::test
