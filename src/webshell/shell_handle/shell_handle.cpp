/*
 * Carries named events to one sink through a bounded queue, and opens the library database for
 * settings writes. ShellHandle::emit pushes under the core's mutex and wakes the delivery thread,
 * which takes one event at a time and calls the sink with the mutex released. Copies of a handle
 * share one core; when the last copy goes, the queue is drained and the thread joined. A settings
 * write opens the library anew: resolve the shared folder, create it if the opener asks, open the
 * database, and the first step that fails ends the call with its own text.
 */
#include "shell_handle/shell_handle.h"

#include <sys/stat.h>

#include <cerrno>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>

#include "app_paths/app_paths.h"
#include "foundation/app_identity.h"
#include "foundation/log.h"
#include "foundation/numbers.h"
#include "foundation/os_error.h"
#include "foundation/thread.h"

namespace torvex::webshell {

namespace fs = std::filesystem;

// The queue and its delivery thread, shared by every copy of a handle. The
// thread only reads the core through the pointer it was given; the core's
// end waits for the thread, so the pointer never outlives it.
struct ShellHandle::Core {
  struct Event {
    std::string name;
    std::string payload;
  };

  // A capacity of 0 becomes 1, because emit refuses once the queue's size reaches the capacity and
  // 0 would drop every event. The thread starts in the body, after the members it uses are
  // constructed.
  Core(foundation::Result<fs::path, std::string> dir, EventSink event_sink, std::size_t queue_capacity)
      : data_dir(std::move(dir)), sink(std::move(event_sink)), capacity(queue_capacity == 0 ? 1 : queue_capacity) {
    delivery = foundation::start_thread("torvex-shell-events", [this] { deliver(); });
  }

  ~Core() {
    {
      // Set under the mutex so that the delivery thread cannot miss it between testing its
      // condition and going to sleep.
      std::lock_guard lock(mutex);
      closing = true;
    }
    wake.notify_all();
    // Returns only after deliver has handed over what was still queued, so a slow sink delays the
    // end of the core.
    if (delivery.joinable()) delivery.join();
  }

  // Hands the queued events to the sink until the core closes and nothing
  // is left. A sink's failure is the front end's; the emitter was answered
  // when the event was queued.
  void deliver() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return closing || !queue.empty(); });
      // An empty queue here means the wait ended because of closing; while events remain, closing
      // alone does not end the loop.
      if (queue.empty()) return;
      Event event = std::move(queue.front());
      queue.pop_front();
      // Set under the same lock as the pop, so wait_delivered never sees an empty queue while this
      // event is still on its way to the sink. An event in flight no longer counts against the
      // capacity.
      in_flight = true;
      // With the mutex free during the call, emitters can go on queueing, and the sink itself may
      // emit.
      lock.unlock();
      if (sink) {
        try {
          auto sent = sink(event.name, event.payload);
          if (!sent) foundation::log_line("[webshell] event " + event.name + " not delivered: " + sent.error());
        } catch (const std::exception& e) {
          foundation::log_line("[webshell] event " + event.name + " not delivered: " + e.what());
        }
      }
      lock.lock();
      in_flight = false;
      delivered.notify_all();
    }
  }

  foundation::Result<fs::path, std::string> data_dir;
  StateRegistry states;
  EventSink sink;
  std::size_t capacity;

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable delivered;
  std::deque<Event> queue;
  bool in_flight = false;
  bool closing = false;
  std::atomic<std::uint64_t> dropped{0};
  std::thread delivery;
};

ShellHandle::ShellHandle(foundation::Result<fs::path, std::string> data_dir, EventSink sink,
                         std::size_t queue_capacity)
    : core_(std::make_shared<Core>(std::move(data_dir), std::move(sink), queue_capacity)) {}

// The reference points into the shared core and is valid only while some copy of the handle
// exists.
const foundation::Result<fs::path, std::string>& ShellHandle::data_dir() const noexcept { return core_->data_dir; }

StateRegistry& ShellHandle::states() const noexcept { return core_->states; }

foundation::Result<void, std::string> ShellHandle::emit(std::string_view name,
                                                        const nlohmann::ordered_json& payload) const {
  // Written before the lock: the queue's lock is held only to push.
  Core::Event event{std::string(name), foundation::dump_json(payload)};
  {
    std::lock_guard lock(core_->mutex);
    if (core_->closing) return std::string("event channel closed");
    if (core_->queue.size() >= core_->capacity) {
      core_->dropped.fetch_add(1, std::memory_order_relaxed);
      // The name is still intact here, as the event is moved only when it is pushed.
      return "event queue full: " + event.name + " dropped";
    }
    core_->queue.push_back(std::move(event));
  }
  core_->wake.notify_one();
  return {};
}

std::uint64_t ShellHandle::dropped_events() const noexcept { return core_->dropped.load(std::memory_order_relaxed); }

bool ShellHandle::wait_delivered(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(core_->mutex);
  // Both conditions are needed: the last event leaves the queue before the sink has finished with
  // it. Events emitted during the wait prolong it.
  return core_->delivered.wait_for(lock, timeout, [this] { return core_->queue.empty() && !core_->in_flight; });
}

// The lease carries the guard together with a pointer to this handle's database, so the handle
// must outlive it. On a poisoned lock the guard is released on return.
foundation::Result<SharedDatabaseHandle::Lease, std::string> SharedDatabaseHandle::lock() const {
  auto guard = mutex_.lock();
  if (mutex_.poisoned()) return std::string(kPoisonedLockText);
  return Lease(std::move(guard), &db_);
}

foundation::Result<fs::path, std::string> shared_data_dir(const ShellHandle& shell, std::string_view failure_prefix) {
  const auto& dir = shell.data_dir();
  if (!dir) return std::string(failure_prefix) + dir.error();
  return app_paths::shared_app_data_dir(*dir);
}

// Builds the path part by part: "/a/b" tries "/a", then "/a/b", skipping the root and the empty
// part a trailing slash leaves. Existing folders keep their mode, and folders made before a
// failure stay.
foundation::Result<void, std::string> create_private_folders(const fs::path& dir) {
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (part.empty() || built == built.root_path()) continue;
    if (::mkdir(built.c_str(), 0700) == 0) continue;
    // Saved at once, since the stat below may overwrite errno.
    const int err = errno;
    struct stat st {};
    // Trying mkdir first and looking afterwards also accepts a folder that another process created
    // in the meantime; stat follows links, so a link to a folder passes.
    if (err == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // EEXIST here means something other than a usable folder holds the name, which ENOTDIR tells
    // better.
    return foundation::os_error_text(err == EEXIST ? ENOTDIR : err);
  }
  return {};
}

foundation::Result<database::Database, std::string> open_library(const ShellHandle& shell,
                                                                 const LibraryOpener& opener) {
  auto dir = shared_data_dir(shell, opener.data_dir_failure);
  if (!dir) return dir.error();
  if (opener.create_folder) {
    if (auto made = create_private_folders(*dir); !made) return std::string(opener.create_failure) + made.error();
  }
  auto db = database::Database::open(*dir / std::string(foundation::kLibraryFileName));
  if (!db) return std::string(opener.open_failure) + db.error().to_string();
  return std::move(*db);
}

foundation::Result<void, std::string> set_setting(const ShellHandle& shell, std::string_view key,
                                                  std::string_view value) {
  auto db = open_library(shell, kCreatingOpener);
  if (!db) return db.error();
  if (auto written = db->set_setting(key, value); !written) {
    return "Failed to set setting: " + written.error().to_string();
  }
  return {};
}

foundation::Result<void, std::string> delete_setting(const ShellHandle& shell, std::string_view key) {
  auto db = open_library(shell, kCreatingOpener);
  if (!db) return db.error();
  if (auto deleted = db->delete_setting(key); !deleted) {
    return "Failed to delete setting: " + deleted.error().to_string();
  }
  return {};
}

nlohmann::ordered_json json_f32(float value) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(value)) return nullptr;
  // The shortest text that reads back as the same float, read as a double:
  // the writer then prints that text again (0.85, not 0.8500000238418579).
  const std::string text = foundation::format_f32(value);
  double widened = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), widened);
  return widened;
}

}  // namespace torvex::webshell
