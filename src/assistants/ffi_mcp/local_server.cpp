// The MCP endpoint's handler: the tool call pipeline and the resources.

#include "agent_loop/agent_loop.h"
#include "ffi_mcp/ffi_mcp.h"
#include "mcp/errors.h"

namespace torvex::ffi_mcp {

namespace {

using nlohmann::json;

// A refusal at lookup or validation: -32602 with the refusing message and
// {"code": "validation_error", "tool": name}, whatever the refusing
// error's own code and data.
mcp_protocol::RpcError refusal(std::string message, std::string_view tool) {
  return mcp_protocol::RpcError{mcp::kInvalidParamsCode, std::move(message),
                                json{{"code", "validation_error"}, {"tool", tool}}};
}

}  // namespace

json LocalMcpServer::capabilities() const {
  return {{"resources", {{"listChanged", true}}}, {"tools", {{"listChanged", true}}}};
}

json LocalMcpServer::list_tools() const {
  json out = json::array();
  for (const auto& spec : registry_.tool_specs()) out.push_back(json(mcp::to_json(spec)));
  return out;
}

// Asks the same catalog lookup as call_tool, so the two agree on which names exist.
bool LocalMcpServer::has_tool(std::string_view name) const { return mcp::find_tool(name) != nullptr; }

// Failures take two forms. An unknown tool or invalid arguments give an RPC error; a reached write
// limit or a failed run gives an ordinary result whose content tells of the failure, so the
// calling model can read it and react.
mcp_protocol::RpcResult<json> LocalMcpServer::call_tool(std::string_view name, const json& arguments) const {
  // Missing or non-object arguments count as {}, so the validator decides whether required ones
  // are absent. Coercion comes first because validator and executor must see the same values.
  const json coerced = registry_.coerce_tool_args(name, arguments.is_object() ? arguments : json::object());
  const auto* entry = mcp::find_tool(name);
  if (entry == nullptr) return refusal(mcp::unknown_tool_error(name).message, name);
  if (auto valid = entry->validate(name, coerced); !valid) return refusal(valid.error().message, name);
  // The gate returns a value when the call is limited and nothing when it may go on. It follows
  // validation, so refused calls never reach it.
  if (auto limited = registry_.write_rate_limit_gate(entry->tier)) return mcp::to_json(*limited);
  auto answer = agent_loop::dispatch_tool(name, coerced);
  // The prefix marks the text as a failure for a client that shows only the text.
  if (!answer) return mcp::to_json(mcp::ToolResult{"[tool_error] " + answer.error().text, std::nullopt, true});
  return mcp::to_json(mcp::structured(std::move(*answer)));
}

json LocalMcpServer::list_resources() const {
  json out = json::array();
  for (const auto& spec : registry_.resource_specs()) out.push_back(mcp::to_json(spec));
  return out;
}

json LocalMcpServer::list_resource_templates() const {
  json out = json::array();
  for (const auto& spec : registry_.resource_templates()) out.push_back(mcp::to_json(spec));
  return out;
}

// Uses nothing from registry_, so the free function gives the same answer without a server object.
mcp_protocol::RpcResult<json> LocalMcpServer::read_resource(std::string_view uri) const {
  return read_resource_local(uri);
}

}  // namespace torvex::ffi_mcp
