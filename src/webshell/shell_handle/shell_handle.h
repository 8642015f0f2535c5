#pragma once

// What the web-view shell hands its command layers, and what they share.
//
// - ShellHandle: the shell's application handle. It tells the per-application
//   data folder the shell's path resolver reports (or why there is none),
//   keeps the managed states by type (StateRegistry) and sends named events
//   to the web front end. Copies share everything; the shell gives each
//   command its own copy.
// - Events: emit() never blocks. It writes the payload as JSON text and puts
//   it on a bounded queue; one delivery thread ("torvex-shell-events") hands
//   the events to the shell's sink in the order they were emitted. A full
//   queue drops the event, counts it and says so to the emitter, so a slow
//   front end can never stall a command or the meter thread that emits
//   under its own lock.
// - SharedDatabaseHandle: the shell's one library database behind a
//   poisoning mutex, for the managed states that keep it (loops, effect
//   presets).
// - open_library: the one opener of the commands that open the library per
//   call, in the variants their texts differ by.
// - set_setting / delete_setting: the settings row writes that the shell's
//   own settings (output devices ...) go through.
//
// Threads: every function may be called from any thread.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "database/database.h"
#include "foundation/json.h"
#include "foundation/poison_mutex.h"
#include "foundation/result.h"

namespace torvex::webshell {

// The answer of a shell command: one JSON value (null when there is nothing
// to answer) or one rejection text.
using CommandAnswer = foundation::Result<nlohmann::ordered_json, std::string>;

// The text of a lock an earlier holder left while failing.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

// Hands one event to the web front end: its name and its payload as compact
// JSON text. Called on the delivery thread only, one event at a time.
using EventSink = std::function<foundation::Result<void, std::string>(const std::string& name,
                                                                      const std::string& payload_json)>;

// The managed states of the shell, one per type.
class StateRegistry {
 public:
  // Registers `state`, replacing an earlier one of the same type.
  template <class T>
  void put(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  // The registered state of that type, or null when there is none.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

inline constexpr std::size_t kDefaultEventQueueCapacity = 1024;

class ShellHandle {
 public:
  // `data_dir` is what the shell's path resolver reports for its own
  // per-application data folder, or the resolver's error. Events go to
  // `sink`, at most `queue_capacity` of them waiting at a time.
  ShellHandle(foundation::Result<std::filesystem::path, std::string> data_dir, EventSink sink,
              std::size_t queue_capacity = kDefaultEventQueueCapacity);

  const foundation::Result<std::filesystem::path, std::string>& data_dir() const noexcept;

  StateRegistry& states() const noexcept;

  // Queues the event without waiting. Fails, dropping the event, when the
  // queue is full ("event queue full: <name> dropped") or the shell has
  // closed its events.
  foundation::Result<void, std::string> emit(std::string_view name, const nlohmann::ordered_json& payload) const;

  // Events dropped because the queue was full.
  std::uint64_t dropped_events() const noexcept;
  // Waits until every event emitted so far has been handed to the sink;
  // false when `timeout` passed first.
  bool wait_delivered(std::chrono::milliseconds timeout) const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

// ---- the shell's library database --------------------------------------------

class SharedDatabaseHandle {
 public:
  explicit SharedDatabaseHandle(database::Database db) : db_(std::move(db)) {}

  // The database while the lease lives; other users wait for it.
  class Lease {
   public:
    const database::Database& operator*() const noexcept { return *db_; }
    const database::Database* operator->() const noexcept { return db_; }

   private:
    friend class SharedDatabaseHandle;
    Lease(foundation::PoisonMutex::Guard guard, const database::Database* db) : guard_(std::move(guard)), db_(db) {}
    foundation::PoisonMutex::Guard guard_;
    const database::Database* db_;
  };

  // Takes the lock; kPoisonedLockText when an earlier holder failed inside.
  foundation::Result<Lease, std::string> lock() const;

 private:
  mutable foundation::PoisonMutex mutex_;
  database::Database db_;
};

// ---- opening the library per call ---------------------------------------------

// The steps' texts of one opener variant. Each failure is its prefix
// followed by the cause's text; an empty prefix leaves the cause alone.
struct LibraryOpener {
  std::string_view data_dir_failure;
  // Whether missing folders are created (mode 0700) before the open.
  bool create_folder = false;
  std::string_view create_failure;
  std::string_view open_failure;
};

// The database commands' opener: the folder created, its three texts.
inline constexpr LibraryOpener kCreatingOpener{"Failed to get app data directory: ", true,
                                               "Failed to create app data directory: ",
                                               "Failed to initialize database: "};

// The shared data folder (app_paths::shared_app_data_dir of the shell's own
// folder), or the resolver's error after `failure_prefix`.
foundation::Result<std::filesystem::path, std::string> shared_data_dir(const ShellHandle& shell,
                                                                       std::string_view failure_prefix);

// "music_library.db" in the shared data folder, opened with the variant's
// steps and texts. Blocks on file I/O.
foundation::Result<database::Database, std::string> open_library(const ShellHandle& shell,
                                                                 const LibraryOpener& opener);

// Creates `dir` and its missing parents, each new folder with mode 0700; an
// existing folder is fine. The OS error's text on failure.
foundation::Result<void, std::string> create_private_folders(const std::filesystem::path& dir);

// Writes one settings row through the creating opener: its texts, then
// "Failed to set setting: " followed by the database error.
foundation::Result<void, std::string> set_setting(const ShellHandle& shell, std::string_view key,
                                                  std::string_view value);
// Deletes one settings row (a missing row is fine): "Failed to delete
// setting: " followed by the database error.
foundation::Result<void, std::string> delete_setting(const ShellHandle& shell, std::string_view key);

// ---- JSON of the answers ---------------------------------------------------------

// A 32-bit float as it reads back ("0.85", whole values "320.0"); null when
// not finite.
nlohmann::ordered_json json_f32(float value);

// Anything foundation/json.h writes (records, lists, optionals, numbers) as
// ordered JSON: keys in declared order, 32-bit floats in their own shortest
// form, invalid UTF-8 replaced.
template <class T>
nlohmann::ordered_json to_ordered_json(const T& value) {
  using foundation::write_json_text;
  std::string text;
  write_json_text(text, value);
  return nlohmann::ordered_json::parse(text);
}

}  // namespace torvex::webshell
