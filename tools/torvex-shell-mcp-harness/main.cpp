// torvex-shell-mcp-harness: the web-view shell's MCP server on a shell
// handle, for tests of the controller and the server from outside.
//
//   torvex-shell-mcp-harness --data-dir D [--engine]
//
// D is the shell framework's own data folder; the library and the settings
// are in the shared data folder beside it. Makes a shell handle with the
// mixer model and an idle recorder, makes and registers the controller as
// the shell's set-up does (and, with --engine, starts the realtime engine),
// then reads one command per line from standard input and answers each with
// one line: the status JSON, or {"error": text}.
//
//   enable | disable | status | reveal true | reveal false
//
// Ends when standard input closes, or at SIGTERM, SIGINT or SIGHUP (a
// second one ends it at once). A wrong command line exits 2.

#include <cstdlib>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include <nlohmann/json.hpp>

#include "audio_engine/realtime_engine.h"
#include "mixer_commands/mixer_commands.h"
#include "quit_signals/quit_signals.h"
#include "recording_commands/recording_commands.h"
#include "shell_handle/shell_handle.h"
#include "shell_mcp/shell_mcp.h"

namespace {

std::string answer(const torvex::foundation::Result<torvex::mcp::McpStatus, std::string>& status) {
  if (!status) return nlohmann::json{{"error", status.error()}}.dump();
  return torvex::mcp::to_json(*status).dump();
}

}  // namespace

int main(int argc, char** argv) {
  namespace mcp = torvex::mcp;
  torvex::quit_signals::install();
  CLI::App app{"The web-view shell's MCP server on a shell handle, driven one command a line."};
  std::string data_dir;
  bool engine = false;
  app.add_option("--data-dir", data_dir, "The shell framework's data folder")
      ->required()
      ->check([](const std::string& dir) { return dir.empty() ? std::string("an empty folder name") : std::string(); });
  app.add_flag("--engine", engine, "Start the realtime engine");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (!engine) ::setenv("TORVEX_HEADLESS", "1", 1);
  torvex::webshell::ShellHandle shell(std::filesystem::path(data_dir),
                                      [](const std::string&, const std::string&) -> torvex::foundation::Result<void, std::string> {
                                        return {};
                                      });
  shell.states().put(torvex::mixer_commands::init_mixer());
  shell.states().put(torvex::recording_commands::init_recorder());
  if (engine && !torvex::audio_engine::running_engine()) {
    std::cerr << "torvex-shell-mcp-harness: the realtime engine did not start\n";
    return 1;
  }
  shell.states().put(mcp::init_controller(shell));
  torvex::quit_signals::InputLines input;
  while (const auto read = input.next()) {
    const std::string& line = *read;
    if (line == "enable") {
      std::cout << answer(mcp::set_mcp_enabled(shell, true)) << std::endl;
    } else if (line == "disable") {
      std::cout << answer(mcp::set_mcp_enabled(shell, false)) << std::endl;
    } else if (line == "status") {
      std::cout << answer(mcp::get_mcp_status(shell)) << std::endl;
    } else if (line == "reveal true" || line == "reveal false") {
      std::cout << answer(mcp::set_mcp_token_revealed(shell, line == "reveal true")) << std::endl;
    } else {
      std::cout << nlohmann::json{{"error", "unknown command: " + line}}.dump() << std::endl;
    }
  }
  (void)mcp::set_mcp_enabled(shell, false);
  return 0;
}
