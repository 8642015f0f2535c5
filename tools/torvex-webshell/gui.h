#pragma once

// The window of torvex-webshell: what main() hands the Qt WebEngine front
// end when the program is built with TORVEX_WEBSHELL_GUI and started without
// "--ipc stdio".
//
// run_gui() builds the Qt application from argc/argv, shows the window on
// `app` (already started: its set-up task runs on the shell's executor) and
// returns the process's exit status once the window closes. `app` outlives
// the call; the front end routes every page call through app.invoke() and
// shows the events that reach its sink (GuiEvents below), posting both to
// the Qt thread itself.
//
// Threads: called once, on the main thread.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "webshell/app.h"

namespace torvex::webshell_tool {

// The event feed of the window: main() builds the App with a sink that
// hands each event to send(); the window connect()s its receiver once it
// can take events (earlier events are dropped). send() is called on the
// shell's delivery thread; the receiver posts to the Qt thread itself.
class GuiEvents {
 public:
  using Receiver = std::function<void(const std::string& name, const std::string& payload_json)>;
  void connect(Receiver receiver) {
    std::lock_guard lock(mutex_);
    receiver_ = std::move(receiver);
  }
  void send(const std::string& name, const std::string& payload_json) const {
    std::lock_guard lock(mutex_);
    if (receiver_) receiver_(name, payload_json);
  }

 private:
  mutable std::mutex mutex_;
  Receiver receiver_;
};

struct GuiOptions {
  // "--smoke PNG": invoke get_mixer_state through the page, show the
  // answer, save the window's grab there and exit 0 (1 after 30 s).
  std::optional<std::filesystem::path> smoke_png;
  // Where the window installs its event feed; lives as long as the App.
  GuiEvents* events = nullptr;
};

int run_gui(int argc, char** argv, webshell::App& app, const GuiOptions& options);

}  // namespace torvex::webshell_tool
