/*
 * Runs one body on a named thread and ends it by clearing a shared flag and joining. A failure of
 * the guarded body lands in a shared slot that stop reads after the join, so the slot needs no
 * lock.
 */
#include "loop_monitor/loop_monitor.h"

#include <utility>

#include "foundation/log.h"
#include "foundation/thread.h"

namespace torvex::loop_monitor {

bool MonitorThread::start(std::string name, std::function<void(const std::atomic<bool>& running)> body) {
  if (is_running()) return false;
  // A thread left from a run whose flag was cleared elsewhere is joined first.
  if (thread_ && thread_->joinable()) thread_->join();
  thread_.reset();
  // Set before the thread exists; otherwise the body could see a cleared flag and end at once.
  running_->store(true);
  *failure_ = std::nullopt;
  try {
    // The thread holds its own references to the flag and the failure slot instead of using this
    // object.
    thread_ = std::thread([running = running_, failure = failure_, name, body = std::move(body)] {
      foundation::name_current_thread(name);
      *failure = foundation::run_guarded(name, [&] { body(*running); });
    });
    foundation::name_thread(*thread_, name);
  } catch (const std::exception&) {
    running_->store(false);
    thread_.reset();
    return false;
  }
  return true;
}

void MonitorThread::stop() {
  if (!is_running()) return;
  foundation::log_line(tag_ + " Stopping...");
  running_->store(false);
  std::thread thread = std::move(*thread_);
  thread_.reset();
  thread.join();
  if (*failure_) {
    foundation::log_line(tag_ + " Error joining thread: " + **failure_);
  } else {
    foundation::log_line(tag_ + " Stopped successfully");
  }
}

}  // namespace torvex::loop_monitor
