// torvex-registry-call: the assistants' tool registry from the command line,
// for tests and for people checking what a client will be told.
//
//   torvex-registry-call list          the 106 published tool definitions
//   torvex-registry-call resources     {"resources", "resourceTemplates"}
//   torvex-registry-call validate TOOL ARGS
//                                      ARGS coerced, the tool looked up and
//                                      its validator run, as the local server
//                                      does: {"tier": word} or the error object
//   torvex-registry-call batch [FILE]  JSON lines (FILE, else standard input), each
//                                      {"tool", "arguments", "sleep_ms"}, on
//                                      one registry: after sleeping sleep_ms
//                                      (when given), the validator and then
//                                      the write rate limit; per line
//                                      {"tier": word}, {"error": object} or
//                                      {"result": the limiter's error result}
//   torvex-registry-call status --port P [--token T] [--enabled] [--running]
//                                      [--revealed] [--bind-failed TEXT]
//                                      the server status record
//   torvex-registry-call --data-dir D [--engine] op TOOL ARGS [TOOL ARGS ...]
//                                      each call validated, then performed
//                                      by the operations behind the tool on
//                                      the library in D (opened as the core
//                                      opens it) and, with --engine, on the
//                                      process engine; a line per call
//
// ARGS is JSON text, read as a surface reads a call's arguments. Answers are
// compact JSON on standard output, one line each. A refusal (in batch: any
// refused line) exits 1; a wrong command line or input exits 2. In "op",
// SIGTERM, SIGINT or SIGHUP performs no further call and cancels a job the
// calls started, which the program still waits for (a second signal ends
// it at once).

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/json.h"
#include "mcp/errors.h"
#include "mcp/registry.h"
#include "mcp/status.h"
#include "mcp_params/arguments.h"
#include "ops.h"
#include "quit_signals/quit_signals.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace mcp = torvex::mcp;

constexpr const char* kUsage =
    "usage: torvex-registry-call list | resources | validate TOOL ARGS | batch [FILE] |\n"
    "       status --port P [--token T] [--enabled] [--running] [--revealed] [--bind-failed TEXT] |\n"
    "       --data-dir D [--engine] op TOOL ARGS [TOOL ARGS ...]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

template <class J>
void print(const J& value) {
  std::cout << torvex::foundation::dump_json(value) << '\n';
}

// Coerced, looked up and validated, in the local server's order.
torvex::foundation::Result<mcp::ToolTier, mcp::ErrorObject> validate(const mcp::McpRegistry& registry,
                                                                     std::string_view tool, const json& args) {
  const json coerced = registry.coerce_tool_args(tool, args);
  const mcp::McpToolEntry* entry = mcp::find_tool(tool);
  if (entry == nullptr) return mcp::unknown_tool_error(tool);
  if (auto checked = entry->validate(tool, coerced); !checked) return std::move(checked).error();
  return entry->tier;
}

json tier_answer(mcp::ToolTier tier) { return json{{"tier", std::string(mcp::tier_name(tier))}}; }

int list() {
  const mcp::McpRegistry registry;
  ordered_json out = ordered_json::array();
  for (const mcp::ToolSpec& spec : registry.tool_specs()) out.push_back(mcp::to_json(spec));
  print(out);
  return 0;
}

int resources() {
  const mcp::McpRegistry registry;
  json listed = json::array();
  for (const auto& spec : registry.resource_specs()) listed.push_back(mcp::to_json(spec));
  json templates = json::array();
  for (const auto& spec : registry.resource_templates()) templates.push_back(mcp::to_json(spec));
  print(json{{"resources", std::move(listed)}, {"resourceTemplates", std::move(templates)}});
  return 0;
}

int validate_one(std::string_view tool, std::string_view text) {
  auto args = torvex::mcp_params::parse_arguments(text);
  if (!args) {
    std::cerr << args.error().message() << '\n';
    return 2;
  }
  const mcp::McpRegistry registry;
  auto tier = validate(registry, tool, *args);
  if (!tier) {
    print(mcp::to_json(tier.error()));
    return 1;
  }
  print(tier_answer(*tier));
  return 0;
}

int batch(std::istream& in) {
  const mcp::McpRegistry registry;
  bool refused = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = torvex::mcp_params::parse_arguments(line);
    if (!parsed || !parsed->is_object() || !parsed->contains("tool") || !(*parsed)["tool"].is_string()) {
      std::cerr << "each line is {\"tool\", \"arguments\", \"sleep_ms\"}: " << line << '\n';
      return 2;
    }
    const json& call = *parsed;
    if (const auto sleep = call.find("sleep_ms"); sleep != call.end() && sleep->is_number()) {
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(sleep->get<double>()));
    }
    const std::string tool = call["tool"].get<std::string>();
    const auto arguments = call.find("arguments");
    const json args = arguments != call.end() ? *arguments : json::object();
    auto tier = validate(registry, tool, args);
    if (!tier) {
      refused = true;
      print(json{{"error", mcp::to_json(tier.error())}});
      continue;
    }
    if (auto gate = registry.write_rate_limit_gate(*tier)) {
      refused = true;
      print(json{{"result", mcp::to_json(*gate)}});
      continue;
    }
    print(tier_answer(*tier));
  }
  return refused ? 1 : 0;
}

int status(std::span<const std::string_view> args) {
  std::optional<std::uint16_t> port;
  std::optional<std::string> token;
  std::optional<std::string> bind_failed;
  mcp::McpStatus out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--port" && has_value) {
      const std::string_view text = args[++i];
      std::uint16_t value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || end != text.data() + text.size()) return usage();
      port = value;
    } else if (arg == "--token" && has_value) {
      token = std::string(args[++i]);
    } else if (arg == "--bind-failed" && has_value) {
      bind_failed = std::string(args[++i]);
    } else if (arg == "--enabled") {
      out.enabled = true;
    } else if (arg == "--running") {
      out.running = true;
    } else if (arg == "--revealed") {
      out.token_revealed = true;
    } else {
      return usage();
    }
  }
  if (!port) return usage();
  out.port = *port;
  if (bind_failed) {
    out.server_state.value = mcp::McpServerState::BindFailed{*bind_failed};
  } else if (out.running) {
    out.server_state.value = mcp::McpServerState::Running{};
  }
  out.token_available = token && !token->empty();
  // The token goes into the record only when the user asked to see it.
  out.claude_code_snippet = mcp::connection_snippet(
      out.port, out.token_revealed && token ? std::optional<std::string_view>(*token) : std::nullopt);
  print(mcp::to_json(out));
  return 0;
}

int run(std::span<const std::string_view> args) {
  if (args.empty()) return usage();
  const std::string_view command = args[0];
  if (command == "list" && args.size() == 1) return list();
  if (command == "resources" && args.size() == 1) return resources();
  if (command == "validate" && args.size() == 3) return validate_one(args[1], args[2]);
  if (command == "batch" && args.size() == 1) return batch(std::cin);
  if (command == "batch" && args.size() == 2) {
    std::ifstream file{std::string(args[1])};
    if (!file) {
      std::cerr << "cannot read " << args[1] << '\n';
      return 2;
    }
    return batch(file);
  }
  if (command == "status") return status(args.subspan(1));
  if (command == "--data-dir" && args.size() >= 3) {
    const bool engine = args[2] == "--engine";
    const std::size_t op = engine ? 3 : 2;
    if (args.size() <= op || args[op] != "op") return usage();
    const mcp::McpRegistry registry;
    const int code = torvex::registry_call::run_ops(registry, args[1], engine, args.subspan(op + 1), &validate);
    return code == 2 ? usage() : code;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  torvex::quit_signals::install();
  try {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    return run(args);
  } catch (const std::exception& e) {
    std::cerr << "torvex-registry-call: " << e.what() << '\n';
    return 2;
  }
}
