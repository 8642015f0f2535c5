#pragma once

// A web-view shell handle for the command tests: its data folder is a
// framework folder inside a private temporary folder (so the shared data
// folder, where the library goes, is beside it), and it keeps every event
// the commands emit. Header-only; needs torvex_shell_handle on the link list.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "shell_handle/shell_handle.h"

namespace torvex::test {

struct ShellEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

// The keys of a JSON object in their order.
inline std::vector<std::string> json_keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

class TestShell {
 public:
  // The shell's own folder is <temp>/framework.app; its shared data folder
  // <temp>/app.torvex.dj (not created).
  TestShell()
      : events_(std::make_shared<Events>()),
        handle_(std::filesystem::path(dir_.path() / "framework.app"), sink(events_)) {}
  // A shell whose path resolver fails with `resolver_error`.
  explicit TestShell(std::string resolver_error)
      : events_(std::make_shared<Events>()), handle_(std::move(resolver_error), sink(events_)) {}

  const webshell::ShellHandle& handle() const { return handle_; }
  operator const webshell::ShellHandle&() const { return handle_; }  // NOLINT: pass as the handle

  const TempDir& temp() const { return dir_; }
  std::filesystem::path data_dir() const { return dir_.path() / "app.torvex.dj"; }
  std::filesystem::path library() const { return data_dir() / "music_library.db"; }

  // Every event delivered so far, after waiting for the queue to drain.
  std::vector<ShellEvent> events() const {
    EXPECT_TRUE(handle_.wait_delivered(std::chrono::seconds(10))) << "events still queued";
    std::lock_guard lock(events_->mutex);
    return events_->list;
  }
  // The payloads of the events with that name, in order.
  std::vector<nlohmann::ordered_json> payloads(const std::string& name) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

 private:
  struct Events {
    std::mutex mutex;
    std::vector<ShellEvent> list;
  };
  static webshell::EventSink sink(std::shared_ptr<Events> events) {
    return [events](const std::string& name, const std::string& payload) -> foundation::Result<void, std::string> {
      std::lock_guard lock(events->mutex);
      events->list.push_back({name, nlohmann::ordered_json::parse(payload)});
      return {};
    };
  }

  TempDir dir_;
  std::shared_ptr<Events> events_;
  webshell::ShellHandle handle_;
};

}  // namespace torvex::test
