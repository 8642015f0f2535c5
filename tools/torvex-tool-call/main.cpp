// torvex-tool-call: the assistants' tool executor from the command line, for
// tests and for people checking what a tool answers.
//
//   torvex-tool-call --data-dir D [--engine] [--raw] [--copilot TEXT]
//
// Initialises the core on the data folder D (and, with --engine, starts the
// realtime engine), then reads one JSON line {"name", "arguments"} at a time
// from standard input and answers it before reading the next: {"value": V}
// or {"error": text}. Without --raw each call first passes what the local
// server does before the executor: coercion toward the tool's schema, the
// catalog lookup, the tool's validator and the write rate limit of this
// program's registry; a refusal answers {"refused": the error object}.
// Answers are compact JSON lines on standard output; what the operations
// print goes to standard error. A wrong command line or a line that is not
// such a call exits 2. SIGTERM, SIGINT or SIGHUP ends it as the end of its
// input does, once the call in hand is answered (a second one at once).
// With --copilot, a copilot turn on TEXT is started first, with the
// endpoint and model of D's settings ("copilot.endpoint", "copilot.model")
// and the keychain's key for it; the first answer is {"turn": id} or
// {"error": text}. The turn runs beside the calls, and is cancelled and
// awaited when the program ends.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include <nlohmann/json.hpp>

#include "agent_loop/agent_loop.h"
#include "engine_start/engine_start.h"
#include "ffi_agent/ffi_agent.h"
#include "ffi_common/core_state.h"
#include "foundation/json.h"
#include "mcp/errors.h"
#include "mcp/registry.h"
#include "mcp_params/arguments.h"
#include "quit_signals/quit_signals.h"

namespace {

using nlohmann::json;
namespace mcp = torvex::mcp;
namespace agent_loop = torvex::agent_loop;

// The local server's steps before the executor; the coerced arguments, or
// the refusal.
torvex::foundation::Result<json, mcp::ErrorObject> admit(const mcp::McpRegistry& registry, std::string_view name,
                                                         const json& args) {
  const json coerced = registry.coerce_tool_args(name, args);
  const mcp::McpToolEntry* entry = mcp::find_tool(name);
  if (entry == nullptr) return mcp::unknown_tool_error(name);
  if (auto checked = entry->validate(name, coerced); !checked) return std::move(checked).error();
  if (auto limited = registry.check_write_rate_limit(entry->tier); !limited) return std::move(limited).error();
  return coerced;
}

}  // namespace

int main(int argc, char** argv) {
  torvex::quit_signals::install();
  CLI::App app{"The assistants' tool executor, one JSON call a line."};
  std::string data_dir;
  bool engine = false;
  bool raw = false;
  std::optional<std::string> copilot;
  app.add_option("--data-dir", data_dir, "The core's data folder")->required()->check([](const std::string& dir) {
    return dir.empty() ? std::string("an empty folder name") : std::string();
  });
  app.add_flag("--engine", engine, "Start the realtime engine");
  app.add_flag("--raw", raw, "Call the executor without the local server's checks");
  app.add_option("--copilot", copilot, "Start a copilot turn on this text first");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  // Without --engine no call may start one.
  if (!engine) ::setenv("TORVEX_HEADLESS", "1", 1);
  if (auto initialized = torvex::ffi::initialize(data_dir); !initialized) {
    std::cerr << initialized.error().to_string() << '\n';
    return 2;
  }
  if (engine) {
    if (auto started = torvex::ffi::ffi_engine_start(); !started) {
      std::cerr << started.error().to_string() << '\n';
      return 2;
    }
  }
  // The answers keep standard output to themselves.
  const int answers_fd = ::dup(STDOUT_FILENO);
  std::FILE* answers = answers_fd >= 0 ? ::fdopen(answers_fd, "w") : nullptr;
  if (answers == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 2;

  const auto answer_line = [answers](const json& answer) {
    const std::string text = torvex::foundation::dump_json(answer) + "\n";
    std::fputs(text.c_str(), answers);
    std::fflush(answers);
  };
  if (copilot) {
    auto turn = torvex::ffi_agent::ffi_copilot_send(*copilot);
    answer_line(turn ? json{{"turn", *turn}} : json{{"error", turn.error().to_string()}});
  }

  const mcp::McpRegistry registry;
  torvex::quit_signals::InputLines input;
  while (const auto read = input.next()) {
    const std::string& line = *read;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto call = torvex::mcp_params::parse_arguments(line);
    if (!call || !call->is_object() || !call->contains("name") || !(*call)["name"].is_string()) {
      std::cerr << "each line is {\"name\", \"arguments\"}: " << line << '\n';
      return 2;
    }
    const std::string name = (*call)["name"].get<std::string>();
    json arguments = call->value("arguments", json::object());
    json answer;
    if (!raw) {
      auto admitted = admit(registry, name, arguments);
      if (!admitted) {
        answer = json{{"refused", mcp::to_json(admitted.error())}};
      } else {
        arguments = std::move(admitted).value();
      }
    }
    if (answer.is_null()) {
      auto result = agent_loop::dispatch_tool(name, arguments);
      answer = result ? json{{"value", std::move(result).value()}} : json{{"error", result.error().text}};
    }
    answer_line(answer);
  }
  std::fclose(answers);
  return 0;
}
