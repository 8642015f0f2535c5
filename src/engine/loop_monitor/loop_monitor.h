#pragma once

// Background threads of the web-view shell's playback stack that run while a
// flag is set, and the shell's loop monitor.
//
// - MonitorThread: one such thread with its running flag and the stop the
//   shell's services share: the flag cleared, the thread joined, the steps
//   written to standard error under the owner's tag. The meter service
//   (vu_meter_service) runs its thread on one.
// - LoopMonitor: the holder of a loop-monitor thread that the single-file
//   player hands out idle. Nothing starts its thread; its stop is the
//   shell's stop and pause commands' clean-up and does nothing while idle.
//
// Threads: a holder is not locked by itself; its owner serialises its
// calls (the shell keeps it behind a lock). The flag is atomic, so the
// thread reads it without a lock.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace torvex::loop_monitor {

class MonitorThread {
 public:
  // `tag` names the owner in the log lines ("[VuMeterService]").
  explicit MonitorThread(std::string tag) : tag_(std::move(tag)) {}
  MonitorThread(const MonitorThread&) = delete;
  MonitorThread& operator=(const MonitorThread&) = delete;
  // Stops a running thread.
  ~MonitorThread() { stop(); }

  // The flag is set and a thread is held.
  bool is_running() const noexcept { return running_->load() && thread_.has_value(); }

  // Sets the flag and starts `body` on a thread named `name`; the body runs
  // until it sees the flag cleared. False, starting nothing, while running,
  // or when the system cannot start a thread.
  bool start(std::string name, std::function<void(const std::atomic<bool>& running)> body);

  // Only while running: "<tag> Stopping...", the flag cleared, the thread
  // joined, then "<tag> Stopped successfully" or, when its body failed,
  // "<tag> Error joining thread: " and the failure. Blocks until the thread
  // ends. Otherwise does nothing.
  void stop();

 private:
  std::string tag_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::optional<std::string>> failure_ = std::make_shared<std::optional<std::string>>();
  std::optional<std::thread> thread_;
};

class LoopMonitor {
 public:
  LoopMonitor() : thread_("[LoopMonitor]") {}

  bool is_running() const noexcept { return thread_.is_running(); }
  void stop() { thread_.stop(); }

 private:
  MonitorThread thread_;
};

}  // namespace torvex::loop_monitor
