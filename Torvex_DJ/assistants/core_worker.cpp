/*
 * Queues a model's core calls and runs them one after another, on a pool thread or, in manual
 * mode, inside runPending. run appends under the queue's mutex and starts a drain when none is
 * active; drain takes a call, runs it with the mutex released and posts the step it returned. The
 * pool task holds its own share of the queue, so it can go on after the CoreWorker is destroyed.
 */
#include "assistants/core_worker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <utility>

namespace torvex::models {

CoreWorker::CoreWorker(QObject* owner, Mode mode) : owner_(owner), mode_(mode) {}

void CoreWorker::run(Work work) {
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->work.push_back(std::move(work));
    // Tested and set under the same mutex that drain holds when it finds the queue empty and
    // clears the flag, so a call added at that moment is either taken by the old drain or starts a
    // new one.
    if (mode_ == Mode::pool && !queue_->draining) start = queue_->draining = true;
  }
  if (start) {
    QThreadPool::globalInstance()->start([queue = queue_, owner = owner_] { drain(queue, owner); });
  }
}

void CoreWorker::drain(const std::shared_ptr<Queue>& queue, const QPointer<QObject>& owner) {
  for (;;) {
    Work work;
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      if (queue->work.empty()) {
        queue->draining = false;
        return;
      }
      work = std::move(queue->work.front());
      queue->work.pop_front();
    }
    Apply apply = work();
    // Through the application object, which outlives every model: the
    // owner is looked at on the main thread only.
    QCoreApplication* app = QCoreApplication::instance();
    if (!apply || app == nullptr) continue;
    QMetaObject::invokeMethod(
        app,
        [owner, apply = std::move(apply)] {
          if (!owner.isNull()) apply();
        },
        Qt::QueuedConnection);
  }
}

int CoreWorker::runPending() {
  int count = 0;
  for (;;) {
    Work work;
    {
      std::lock_guard<std::mutex> lock(queue_->mutex);
      if (queue_->work.empty()) return count;
      work = std::move(queue_->work.front());
      queue_->work.pop_front();
    }
    Apply apply = work();
    if (apply && !owner_.isNull()) apply();
    ++count;
  }
}

std::size_t CoreWorker::pending() const {
  std::lock_guard<std::mutex> lock(queue_->mutex);
  return queue_->work.size();
}

}  // namespace torvex::models
