#pragma once

// The error object of the tool and resource paths (the JSON-RPC error of
// the MCP protocol layer), its builders, and the two result shapes of a tool
// call. The data of every error built here is {"code": a word code,
// "details": ...}, "details" only when given. Pure functions: any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ffi_common/ffi_error.h"
#include "foundation/result.h"

namespace torvex::mcp {

inline constexpr std::int32_t kUnknownToolCode = -32601;
inline constexpr std::int32_t kInvalidParamsCode = -32602;
inline constexpr std::int32_t kInternalErrorCode = -32603;
inline constexpr std::int32_t kResourceErrorCode = -32002;

struct ErrorObject {
  std::int32_t code = 0;
  std::string message;
  std::optional<nlohmann::json> data;

  bool operator==(const ErrorObject&) const = default;
};

// {"code", "message", "data"}; "data" left out when there is none.
nlohmann::json to_json(const ErrorObject& error);

ErrorObject app_error(std::int32_t code, std::string message, std::string_view word,
                      std::optional<nlohmann::json> details = std::nullopt);
// -32603.
ErrorObject internal_error(std::string message, std::string_view word,
                           std::optional<nlohmann::json> details = std::nullopt);
// -32602, "<tool>: <message>", validation_error, details {"tool": tool}.
ErrorObject invalid_params_error(std::string_view tool, std::string_view message);
// -32601, "Unknown tool: <tool>", unknown_tool, details {"tool": tool}.
ErrorObject unknown_tool_error(std::string_view tool);
// -32603, state_unavailable, no details.
ErrorObject state_unavailable(std::string message);
// -32002, db_error, details {"resource": uri}.
ErrorObject resource_error(std::string_view uri, std::string message);
// A core operation's failure by its kind, with its message alone: invalid
// arguments as invalid_params_error; database failures db_error and audio
// failures audio_command_error (-32603, details {"tool": tool}); a missing
// engine, state or core state_unavailable (no details).
ErrorObject ffi_call_error(std::string_view tool, const ffi::FfiError& error);
// A core operation's JSON answer, or -32603 "ffi payload parse failed: "
// and the reader's message, internal_error, details {"tool": tool}.
foundation::Result<nlohmann::json, ErrorObject> parse_ffi_json(std::string_view tool, std::string_view text);

// A tool call's result (MCP CallToolResult): one text item, the structured
// content where there is one, and whether the call failed.
struct ToolResult {
  std::string text;
  std::optional<nlohmann::json> structured_content;
  bool is_error = false;

  bool operator==(const ToolResult&) const = default;
};

// {"content": [{"type": "text", "text": ...}], "isError": ...,
// "structuredContent": ...}; "structuredContent" left out when there is none.
nlohmann::json to_json(const ToolResult& result);

// A success: the value as compact JSON in the text item and, when it is an
// object, as the structured content (clients take structured content to be
// an object; an array or a scalar is carried by the text alone).
ToolResult structured(nlohmann::json value);
// A failure: the text "[<word>] <message>" and {"ok": false, "error":
// {"code": word, "message": ..., "details": ...}}; the word is the data's
// "code" when that is a string, else "tool_error".
ToolResult tool_error_result(ErrorObject&& error);

}  // namespace torvex::mcp
