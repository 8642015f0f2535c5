// torvex-webshell: the web-view shell over the core, headless on a pipe or
// in its window.
//
//   torvex-webshell --ipc stdio
//   torvex-webshell [--smoke PNG] [Qt options...]   (built with the window)
//
// With "--ipc stdio" the calls come one per line on standard input and the
// answers and events go out one per line on standard output (see
// stdio_adapter.h); at the end of the input the open commands finish, for
// at most 10 s, and the program exits 0. Without it the program shows the
// window when it is built with TORVEX_WEBSHELL_GUI, and otherwise prints
// its usage and exits 2, as it does for a wrong command line.
//
// SIGTERM, SIGINT and SIGHUP end either as the end of the input or the
// closed window does; a second one ends the program at once. On every way
// out a set being recorded is finished first (App::finish_recordings).
//
// The shell's own folder is <data home>/app.torvex.velmora, the data home
// $XDG_DATA_HOME or ~/.local/share; the library is in the shared data
// folder beside it.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "database/database.h"
#include "foundation/worker_group.h"
#include "quit_signals/quit_signals.h"
#include "stdio_adapter.h"
#include "webshell/app.h"

#ifdef TORVEX_WEBSHELL_GUI
#include "gui.h"
#endif

namespace {

namespace webshell = torvex::webshell;
namespace tool = torvex::webshell_tool;

constexpr const char* kUsage =
    "usage: torvex-webshell --ipc stdio\n"
#ifdef TORVEX_WEBSHELL_GUI
    "       torvex-webshell [--smoke PNG] [Qt options...]\n"
#endif
    ;

int usage() {
  std::cerr << kUsage;
  return 2;
}

// Ends the process at once: the shell's threads (meter, MIDI, servers) run
// until the process ends and are never joined. The core's workers (jobs,
// announcements, turns) are stopped first, as an exit does: _Exit runs no
// exit handler, and their child processes would be left running. Then the
// library's connections close, so that the last one writes the log back
// into the file.
[[noreturn]] void end(int status) {
  torvex::foundation::stop_worker_groups();
  torvex::database::close_all_connections();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// The protocol's own stream: a copy of standard output, which itself then
// goes to standard error, so that what the commands print on their way
// (an import's "Importing 1/3: ...", a duplicate scan's stages) never lands
// between the JSON lines. Null when the descriptors cannot be set up.
std::FILE* protocol_stream() {
  std::fflush(stdout);
  const int fd = ::dup(STDOUT_FILENO);
  if (fd < 0) return nullptr;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* stream = ::fdopen(fd, "w");
  if (stream == nullptr) ::close(fd);
  return stream;
}

int run_pipe() {
  // A reader that closes the pipe fails the writes instead of ending us.
  std::signal(SIGPIPE, SIG_IGN);
  std::FILE* protocol = protocol_stream();
  if (protocol == nullptr) {
    std::perror("torvex-webshell: standard output");
    return 1;
  }
  static auto* out = new tool::LineWriter(protocol);  // lives until the end
  webshell::AppOptions options;
  options.sink = [](const std::string& name, const std::string& payload) -> torvex::foundation::Result<void, std::string> {
    out->write(tool::event_line(name, payload));
    return {};
  };
  static auto* app = new webshell::App(std::move(options));
  app->start();
  torvex::quit_signals::InputLines input;
  const int status = tool::run_stdio(input, *app, *out);
  app->finish_recordings();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  torvex::quit_signals::install();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  bool pipe = false;
  [[maybe_unused]] std::vector<char*> passed{argv[0]};
  [[maybe_unused]] std::optional<std::filesystem::path> smoke;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--ipc") {
      if (i + 1 >= args.size() || args[i + 1] != "stdio") return usage();
      pipe = true;
      ++i;
#ifdef TORVEX_WEBSHELL_GUI
    } else if (args[i] == "--smoke") {
      if (i + 1 >= args.size()) return usage();
      smoke = std::filesystem::path(args[++i]);
    } else {
      passed.push_back(argv[i + 1]);
#else
    } else {
      return usage();
#endif
    }
  }
  if (pipe) end(run_pipe());
#ifdef TORVEX_WEBSHELL_GUI
  static auto* events = new tool::GuiEvents;
  webshell::AppOptions options;
  options.sink = [](const std::string& name, const std::string& payload) -> torvex::foundation::Result<void, std::string> {
    events->send(name, payload);
    return {};
  };
  static auto* app = new webshell::App(std::move(options));
  app->start();
  tool::GuiOptions gui;
  gui.smoke_png = smoke;
  gui.events = events;
  int count = static_cast<int>(passed.size());
  passed.push_back(nullptr);
  const int status = tool::run_gui(count, passed.data(), *app, gui);
  (void)app->finish(std::chrono::seconds(10));
  app->finish_recordings();
  end(status);
#else
  return usage();
#endif
}
