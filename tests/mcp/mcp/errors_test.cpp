/*
 * Pins the exact JSON given by the tool error builders, the mapping of core failures, the payload
 * parser and the builders of success and error results. Most tests build a value, pass it through
 * to_json and compare the dump byte for byte with a literal, so a renamed key, an added null
 * member or changed wording fails. The default nlohmann object keeps its keys sorted, which is why
 * the literals run code, data, message whatever order the members were filled in. The tests share
 * no state and can run in any order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ffi_common/ffi_error.h"
#include "mcp/errors.h"

namespace torvex::mcp {
namespace {

using nlohmann::json;

TEST(ToolErrors, BuildersFillCodeMessageAndData) {
  // Rows hold finished errors rather than arguments, since the builders take different parameters.
  struct ErrorCase {
    ErrorObject error;
    const char* expected;
  };
  const std::vector<ErrorCase> cases = {
      {unknown_tool_error("nope"),
       R"({"code":-32601,"data":{"code":"unknown_tool","details":{"tool":"nope"}},"message":"Unknown tool: nope"})"},
      {invalid_params_error("deck_seek", "invalid arguments for deck_seek: missing field `deck`"),
       R"({"code":-32602,"data":{"code":"validation_error","details":{"tool":"deck_seek"}},)"
       R"("message":"deck_seek: invalid arguments for deck_seek: missing field `deck`"})"},
      {state_unavailable("mixer state unavailable"),
       R"({"code":-32603,"data":{"code":"state_unavailable"},"message":"mixer state unavailable"})"},
      {resource_error("torvex://library/stats", "db gone"),
       R"({"code":-32002,"data":{"code":"db_error","details":{"resource":"torvex://library/stats"}},"message":"db gone"})"},
      {internal_error("lock poisoned", "internal_error"),
       R"({"code":-32603,"data":{"code":"internal_error"},"message":"lock poisoned"})"},
      {app_error(-32603, "too fast", "rate_limited", json{{"min_spacing_ms", 10}}),
       R"({"code":-32603,"data":{"code":"rate_limited","details":{"min_spacing_ms":10}},"message":"too fast"})"},
  };
  // A builder without details must leave the key out: state_unavailable expects data with the code
  // alone, and a null details member would break the match.
  for (const ErrorCase& c : cases) EXPECT_EQ(to_json(c.error).dump(), c.expected);
}

// The core message is the single letter m, so whatever the mapping adds shows up. Only
// InvalidArgument gets the tool name in front, giving deck_play: m. Database and audio failures
// name the tool in details, and the last four kinds share one answer that does not name it.
TEST(ToolErrors, CoreFailuresByKindWithTheirMessageAlone) {
  using ffi::FfiErrorKind;
  struct ErrorCase {
    FfiErrorKind kind;
    const char* expected;
  };
  const std::vector<ErrorCase> cases = {
      {FfiErrorKind::InvalidArgument,
       R"({"code":-32602,"data":{"code":"validation_error","details":{"tool":"deck_play"}},"message":"deck_play: m"})"},
      {FfiErrorKind::DatabaseError,
       R"({"code":-32603,"data":{"code":"db_error","details":{"tool":"deck_play"}},"message":"m"})"},
      {FfiErrorKind::AudioError,
       R"({"code":-32603,"data":{"code":"audio_command_error","details":{"tool":"deck_play"}},"message":"m"})"},
      {FfiErrorKind::NotInitialized, R"({"code":-32603,"data":{"code":"state_unavailable"},"message":"m"})"},
      {FfiErrorKind::AlreadyInitialized, R"({"code":-32603,"data":{"code":"state_unavailable"},"message":"m"})"},
      {FfiErrorKind::EngineUnavailable, R"({"code":-32603,"data":{"code":"state_unavailable"},"message":"m"})"},
      {FfiErrorKind::StateUnavailable, R"({"code":-32603,"data":{"code":"state_unavailable"},"message":"m"})"},
  };
  for (const ErrorCase& c : cases) {
    // Four rows expect the same text, so the kind is streamed to tell which of them failed.
    EXPECT_EQ(to_json(ffi_call_error("deck_play", ffi::FfiError(c.kind, "m"))).dump(), c.expected)
        << ffi::written_kind(c.kind);
  }
}

TEST(ToolErrors, CorePayloadsParseOrFailWithTheTool) {
  const auto empty = parse_ffi_json("deck_state", "{}");
  // ASSERT ends the test on a failed parse, because the next line dereferences the result.
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, json::object());
  const auto bad = parse_ffi_json("deck_state", "nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, -32603);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // What follows the prefix is left open, except that there must be something.
  EXPECT_EQ(bad.error().message.rfind("ffi payload parse failed: ", 0), 0u) << bad.error().message;
  EXPECT_GT(bad.error().message.size(), std::string("ffi payload parse failed: ").size());
  EXPECT_EQ(bad.error().data, json::parse(R"({"code":"internal_error","details":{"tool":"deck_state"}})"));
}

// The text is the value dumped anew, not the input: {"b": [1, 2], "a": "x"} loses its spaces and
// comes out with a before b. A null value gives the text null and no structuredContent key.
TEST(ToolResults, SuccessCarriesTheTextAlwaysAndObjectsAsStructuredContent) {
  struct ErrorCase {
    const char* value;
    const char* expected;
  };
  const std::vector<ErrorCase> cases = {
      {"{}", R"({"content":[{"text":"{}","type":"text"}],"isError":false,"structuredContent":{}})"},
      {R"({"b": [1, 2], "a": "x"})",
       R"({"content":[{"text":"{\"a\":\"x\",\"b\":[1,2]}","type":"text"}],"isError":false,)"
       R"("structuredContent":{"a":"x","b":[1,2]}})"},
      // deck_hot_cues answers an array: clients take structured content to be
      // an object, so an array travels in the text alone.
      {R"([{"slot": 1}])", R"({"content":[{"text":"[{\"slot\":1}]","type":"text"}],"isError":false})"},
      {R"("done")", R"({"content":[{"text":"\"done\"","type":"text"}],"isError":false})"},
      {"null", R"({"content":[{"text":"null","type":"text"}],"isError":false})"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(to_json(structured(json::parse(c.value))).dump(), c.expected) << c.value;
}

// The bracketed word is the code in data when that is a string. Absent data, the number 5 as code
// and data that is a bare string fall back to tool_error. Details are picked up independently, so
// the row with code 5 still carries [1].
TEST(ToolResults, ErrorResultsNameTheWordCode) {
  struct ErrorCase {
    ErrorObject error;
    const char* expected;
  };
  const std::vector<ErrorCase> cases = {
      {app_error(-32603, "write rate limited", "rate_limited", json{{"min_spacing_ms", 10}}),
       R"({"content":[{"text":"[rate_limited] write rate limited","type":"text"}],"isError":true,)"
       R"("structuredContent":{"error":{"code":"rate_limited","details":{"min_spacing_ms":10},)"
       R"("message":"write rate limited"},"ok":false}})"},
      {ErrorObject{-32603, "boom", std::nullopt},
       R"({"content":[{"text":"[tool_error] boom","type":"text"}],"isError":true,)"
       R"("structuredContent":{"error":{"code":"tool_error","message":"boom"},"ok":false}})"},
      {ErrorObject{-32603, "boom", json{{"code", 5}, {"details", json::array({1})}}},
       R"({"content":[{"text":"[tool_error] boom","type":"text"}],"isError":true,)"
       R"("structuredContent":{"error":{"code":"tool_error","details":[1],"message":"boom"},"ok":false}})"},
      {ErrorObject{-32603, "boom", json("state_unavailable")},
       R"({"content":[{"text":"[tool_error] boom","type":"text"}],"isError":true,)"
       R"("structuredContent":{"error":{"code":"tool_error","message":"boom"},"ok":false}})"},
      {state_unavailable("no engine"),
       R"({"content":[{"text":"[state_unavailable] no engine","type":"text"}],"isError":true,)"
       R"("structuredContent":{"error":{"code":"state_unavailable","message":"no engine"},"ok":false}})"},
  };
  for (const ErrorCase& c : cases) {
    // The rows are const and the call is given an rvalue, so each is copied first and the copy
    // moved from.
    ErrorObject copy = c.error;
    EXPECT_EQ(to_json(tool_error_result(std::move(copy))).dump(), c.expected);
  }
}

}  // namespace
}  // namespace torvex::mcp
