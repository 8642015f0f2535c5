#pragma once

// Core calls off the main thread, one at a time and in order, with their
// results handed back to a model on the main thread.
//
// SerialWorker: one thread of its own; its destructor waits for the job that
// runs. Declare it as the model's last member, so that it is gone (and every
// job with it) before the model's other members are.

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

namespace torvex::models {

// Runs `job` off the main thread; a test may run it at once.
using Worker = std::function<void(std::function<void()> job)>;

class SerialWorker {
 public:
  SerialWorker() { pool_.setMaxThreadCount(1); }
  ~SerialWorker() { pool_.waitForDone(); }
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void run(std::function<void()> job) { pool_.start(std::move(job)); }
  Worker worker() {
    return [this](std::function<void()> job) { run(std::move(job)); };
  }

 private:
  QThreadPool pool_;
};

// The worker a model was given, else a serial worker of its own kept in
// `own` (a member declared last, as above).
inline void orOwnWorker(Worker& worker, std::unique_ptr<SerialWorker>& own) {
  if (worker) return;
  own = std::make_unique<SerialWorker>();
  worker = own->worker();
}

// Runs `step` `ms` milliseconds later on `owner`'s thread, on Qt's precise
// timers: what a model's steps run on when a test gives it no clock.
inline std::function<void(int ms, std::function<void()> step)> preciseTimersOn(QObject* owner) {
  return [owner](int ms, std::function<void()> step) { QTimer::singleShot(ms, Qt::PreciseTimer, owner, std::move(step)); };
}

// Runs `step` on `receiver`'s thread; dropped when the receiver is gone by
// then.
template <class Step>
void postTo(QObject* receiver, Step&& step) {
  QMetaObject::invokeMethod(receiver, std::forward<Step>(step), Qt::QueuedConnection);
}

}  // namespace torvex::models
