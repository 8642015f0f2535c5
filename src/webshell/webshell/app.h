#pragma once

// The web-view shell's application, shared by its two adapters (the
// line-by-line stdio pipe and the Qt WebEngine window of torvex-webshell).
//
// - App owns the ShellHandle (its own data folder "<data home>/app.torvex.velmora",
//   whose parent holds the shared data folder of the native application),
//   the executor and the invoke handler, and runs LegacySetupTask on the
//   executor when start() is called. invoke() routes one call; a name that
//   is not a command is rejected "Command <name> not found".
// - Events go to the sink given at construction, on the shell's delivery
//   thread, never blocking the emitter.
//
// Threads: invoke() from any thread; the resolver and the sink are called on
// the shell's threads, so an adapter posts to its own thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell_handle/shell_handle.h"
#include "webshell/executor.h"
#include "webshell/invocation.h"

namespace torvex::webshell {

inline constexpr std::string_view kShellAppId = "app.torvex.velmora";
inline constexpr std::string_view kProductName = "Torvex Velmora";

struct AppOptions {
  // The data home the shell's own folder lies in; empty: $XDG_DATA_HOME,
  // else ~/.local/share.
  std::filesystem::path data_home;
  EventSink sink;
};

class App {
 public:
  explicit App(AppOptions options);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Waits up to 10 s for open commands and the set-up task.
  ~App();

  // Starts LegacySetupTask on the executor (once).
  void start();
  // Waits until the set-up task has ended; false when `timeout` passed first.
  bool wait_setup(std::chrono::milliseconds timeout) const;

  void invoke(Invocation call);

  // A resolver for an adapter's call: it first lets the events emitted so
  // far reach the sink (waiting at most `bound`, so a stalled sink holds no
  // answer for long), then hands the answer on. A command's progress events
  // thus come out before its answer.
  Resolver answer_after_events(Resolver resolver,
                               std::chrono::milliseconds bound = std::chrono::seconds(1)) const;

  // Waits until no command is open; false when `timeout` passed first.
  bool finish(std::chrono::milliseconds timeout);

  // The shell's last step before the process ends: a set being recorded is
  // stopped as record_stop stops it (its WAV, CUE sheet and tracklist
  // written, no ".partial" left), and the shell's own recorder's file is
  // finalised. What it stops and what fails go to standard error.
  void finish_recordings();

  const ShellHandle& shell() const noexcept;
  Executor& executor() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvex::webshell
