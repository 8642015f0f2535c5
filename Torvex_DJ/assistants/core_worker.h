#pragma once

// CoreWorker: runs a model's core calls off the GUI thread, one at a time in
// submission order, on the application's shared thread pool; each call
// returns the step that applies its result, which runs on the owner's thread
// by a queued call (dropped when the owner is gone). The owner lives on
// the main thread. Going away never waits
// for a call that still runs (a model-list request can wait on the network):
// the calls already handed over finish on their own, their steps dropped.
// In manual mode nothing runs until runPending, which runs the calls and
// their steps on the calling thread: tests decide when an answer arrives.

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace torvex::models {

class CoreWorker {
 public:
  enum class Mode { pool, manual };
  using Apply = std::function<void()>;
  using Work = std::function<Apply()>;

  explicit CoreWorker(QObject* owner, Mode mode = Mode::pool);
  CoreWorker(const CoreWorker&) = delete;
  CoreWorker& operator=(const CoreWorker&) = delete;

  // Any thread. `work` must catch what it throws.
  void run(Work work);
  // Manual mode: runs every queued call and its step, those queued
  // meanwhile included; the number run.
  int runPending();
  std::size_t pending() const;
  Mode mode() const { return mode_; }

 private:
  struct Queue {
    std::mutex mutex;
    std::deque<Work> work;
    bool draining = false;  // a pool thread is taking the calls in turn
  };
  static void drain(const std::shared_ptr<Queue>& queue, const QPointer<QObject>& owner);

  QPointer<QObject> owner_;
  Mode mode_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

}  // namespace torvex::models
