/*
 * Builds the errors and results that a tool call answers with, and turns them into JSON. The
 * builders meet in app_error, which puts a word code and optional details into the data.
 * tool_error_result reads those two keys back to make a failed ToolResult, so the key names must
 * agree in both places. The to_json overloads give the outgoing form and copy from their input,
 * which stays usable.
 */
#include "mcp/errors.h"

#include <utility>

#include "foundation/json.h"
#include "mcp_params/arguments.h"

namespace torvex::mcp {

using nlohmann::json;

namespace {

// The double braces make an object such as {"tool": "x"}, because the one element is a pair that
// starts with a string. The name is copied, so the JSON may outlive the view.
json tool_details(std::string_view tool) { return json{{"tool", std::string(tool)}}; }

}  // namespace

json to_json(const ErrorObject& error) {
  json out{{"code", error.code}, {"message", error.message}};
  if (error.data) out["data"] = *error.data;
  return out;
}

ErrorObject app_error(std::int32_t code, std::string message, std::string_view word, std::optional<json> details) {
  json data{{"code", std::string(word)}};
  if (details) data["details"] = std::move(*details);
  return ErrorObject{code, std::move(message), std::move(data)};
}

ErrorObject internal_error(std::string message, std::string_view word, std::optional<json> details) {
  return app_error(kInternalErrorCode, std::move(message), word, std::move(details));
}

ErrorObject invalid_params_error(std::string_view tool, std::string_view message) {
  std::string text(tool);
  text += ": ";
  text += message;
  return app_error(kInvalidParamsCode, std::move(text), "validation_error", tool_details(tool));
}

ErrorObject unknown_tool_error(std::string_view tool) {
  return app_error(kUnknownToolCode, "Unknown tool: " + std::string(tool), "unknown_tool", tool_details(tool));
}

ErrorObject state_unavailable(std::string message) {
  return app_error(kInternalErrorCode, std::move(message), "state_unavailable");
}

ErrorObject resource_error(std::string_view uri, std::string message) {
  return app_error(kResourceErrorCode, std::move(message), "db_error", json{{"resource", std::string(uri)}});
}

ErrorObject ffi_call_error(std::string_view tool, const ffi::FfiError& error) {
  // With no default label, a compiler can warn when a new kind is not listed. The last four kinds
  // leave the switch and share the answer below it.
  switch (error.kind()) {
    case ffi::FfiErrorKind::InvalidArgument:
      return invalid_params_error(tool, error.message());
    case ffi::FfiErrorKind::DatabaseError:
      return internal_error(error.message(), "db_error", tool_details(tool));
    case ffi::FfiErrorKind::AudioError:
      return internal_error(error.message(), "audio_command_error", tool_details(tool));
    case ffi::FfiErrorKind::NotInitialized:
    case ffi::FfiErrorKind::AlreadyInitialized:
    case ffi::FfiErrorKind::EngineUnavailable:
    case ffi::FfiErrorKind::StateUnavailable:
      break;
  }
  return state_unavailable(error.message());
}

foundation::Result<json, ErrorObject> parse_ffi_json(std::string_view tool, std::string_view text) {
  // The payload goes through the reader used for tool arguments, so a change to that reader's
  // rules also changes what is accepted here.
  auto parsed = mcp_params::parse_arguments(text);
  if (!parsed) {
    return internal_error("ffi payload parse failed: " + parsed.error().message(), "internal_error",
                          tool_details(tool));
  }
  return std::move(parsed).value();
}

json to_json(const ToolResult& result) {
  // json::array keeps the single text item inside a list; bare braces around one element could be
  // read differently.
  json out{{"content", json::array({json{{"type", "text"}, {"text", result.text}}})}, {"isError", result.is_error}};
  if (result.structured_content) out["structuredContent"] = *result.structured_content;
  return out;
}

ToolResult structured(json value) {
  ToolResult result;
  // The text must be made first, since the move on the next line may leave value empty.
  result.text = foundation::dump_json(value);
  if (value.is_object()) result.structured_content = std::move(value);
  return result;
}

ToolResult tool_error_result(ErrorObject&& error) {
  std::string word = "tool_error";
  std::optional<json> details;
  if (error.data && error.data->is_object()) {
    if (const auto code = error.data->find("code"); code != error.data->end() && code->is_string()) {
      word = code->get<std::string>();
    }
    // Details are taken even when the word code is absent or not a string. The move alters
    // error.data, hence the rvalue parameter.
    if (const auto found = error.data->find("details"); found != error.data->end()) details = std::move(*found);
  }
  json payload{{"code", word}, {"message", error.message}};
  if (details) payload["details"] = std::move(*details);
  ToolResult result;
  result.text = "[" + word + "] " + error.message;
  result.structured_content = json{{"ok", false}, {"error", std::move(payload)}};
  result.is_error = true;
  return result;
}

}  // namespace torvex::mcp
