#pragma once

// What the executor's tests share: the texts the tools answer for a core
// that is not initialised, an engine that is missing and a bad deck letter,
// and readers of an answer for comparisons and failure messages.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent_loop/agent_loop.h"

namespace torvex::test {

inline const std::string kToolNotInitialized =
    "[not_initialized] call ffi_initialize(data_dir) before using library, settings, or hot-cue operations";
// The executor's own engine handle without an engine.
inline const std::string kToolNoEngine = "realtime engine not initialized";
// A core operation without an engine.
inline const std::string kCoreNoEngine =
    "[engine_unavailable] realtime engine not initialized (audio output device unavailable?)";
inline const std::string kBadDeck = "deck must be 'a', 'b', 'c', or 'd'";
inline const std::string kCoreBadDeck = "[invalid_argument] " + kBadDeck;

// The answer's value; an error answered instead fails the test (null).
inline nlohmann::json tool_value(const agent_loop::ToolAnswer& answer) {
  if (!answer) {
    ADD_FAILURE() << "error: " << answer.error().text;
    return nullptr;
  }
  return *answer;
}

// The answer's error text; a value answered instead shows as "(answered V)".
inline std::string tool_error_text(const agent_loop::ToolAnswer& answer) {
  return answer ? "(answered " + agent_loop::compact(*answer) + ")" : answer.error().text;
}

// One text for either: the error as it stands, a value as "ok " and its JSON.
inline std::string tool_answer_text(const agent_loop::ToolAnswer& answer) {
  return answer ? "ok " + answer->dump() : answer.error().text;
}

// The tool's answer as JSON, or its error text as a JSON string after "error: ".
inline nlohmann::json call_tool(std::string_view tool, const nlohmann::json& args) {
  const agent_loop::ToolAnswer answer = agent_loop::dispatch_tool(tool, args);
  return answer ? *answer : nlohmann::json("error: " + answer.error().text);
}

}  // namespace torvex::test
