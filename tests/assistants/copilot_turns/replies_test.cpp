// Reading chat-completion replies: stream lines and whole completions.

#include <gtest/gtest.h>

#include "copilot_turns/copilot_turns.h"

namespace torvex::agent_loop {
namespace {

using nlohmann::json;

// Checks how a model's reply is read, both as a stream of lines and as one whole completion.
// Stream lines go one at a time into SseAccumulator::push_line, which returns the text piece a
// line carries, while tool-call fragments gather inside until finish() hands over the joined text
// and the calls. Whole bodies go to parse_full_completion, which yields the same ModelReply.
std::string delta_line(const json& delta) { return "data: " + json{{"choices", {{{"delta", delta}}}}}.dump(); }

TEST(StreamLines, OnlyDataLinesWithADeltaCarryText) {
  struct Case {
    std::string line;
    std::optional<std::string> piece;
  };
  // The space after the colon is optional, but the field name must be in lower case. Empty content
  // counts as no piece, not as an empty one.
  const Case cases[] = {
      {"data: [DONE]", std::nullopt},
      {"data:[DONE]", std::nullopt},
      {"data:", std::nullopt},
      {"data: ", std::nullopt},
      {"data: {not json", std::nullopt},
      {"event: message", std::nullopt},
      {": keep-alive", std::nullopt},
      {"", std::nullopt},
      {"data: {\"choices\": []}", std::nullopt},
      {"data: {\"choices\": [{}]}", std::nullopt},
      {"data: {\"choices\": [{\"delta\": {\"content\": \"\"}}]}", std::nullopt},
      {"data:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}", "x"},
      {delta_line({{"content", "Hel"}}), "Hel"},
      {"DATA: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}", std::nullopt},
  };
  for (const auto& kase : cases) {
    SseAccumulator acc;
    EXPECT_EQ(acc.push_line(kase.line), kase.piece) << kase.line;
  }
  SseAccumulator acc;
  EXPECT_EQ(acc.push_line(delta_line({{"content", "Hel"}})), "Hel");
  EXPECT_EQ(acc.push_line(delta_line({{"content", "lo"}})), "lo");
  EXPECT_EQ(acc.finish().content, "Hello");
}

TEST(StreamLines, ToolCallDeltasFillSlotsByIndex) {
  SseAccumulator acc;
  auto call = [&](const json& entry) { (void)acc.push_line(delta_line({{"tool_calls", json::array({entry})}})); };
  // Index 1 before 0; arguments in pieces; an id replaced later.
  call({{"index", 1}, {"id", "b1"}, {"function", {{"name", "deck_"}, {"arguments", "{\"deck\""}}}});
  call({{"index", 0}, {"function", {{"name", "session_now"}}}});
  // Names and arguments are appended to what the slot holds: "deck_" + "play", and the two halves
  // of {"deck": "a"}. An id is replaced instead, so b2 takes the place of b1 below.
  call({{"index", 1}, {"function", {{"name", "play"}, {"arguments", ": \"a\"}"}}}});
  call({{"index", 1}, {"id", "b2"}});
  // Without an index: slot 0. Negative or fractional: slot 0 too.
  call({{"function", {{"arguments", "{}"}}}});
  call({{"index", -3}, {"function", {{"arguments", ""}}}});
  call({{"index", 2.5}, {"function", {{"arguments", ""}}}});
  // Past the last slot: ignored. A slot with arguments but no name: dropped.
  call({{"index", 116}, {"function", {{"name", "ignored"}}}});
  call({{"index", 115}, {"function", {{"arguments", "{}"}}}});
  // Text and a tool call in one delta: only the text is returned.
  EXPECT_EQ(acc.push_line(delta_line({{"content", "ok"}, {"tool_calls", json::array({{{"index", 3}, {"function", {{"name", "deck_stop"}}}}})}})),
            "ok");
  // Calls come out in slot order, not in order of arrival, and unused slots leave no gaps. A
  // missing id is made from the slot number, so the third call is call_3. Arguments that were not
  // sent stay empty here.
  const auto reply = acc.finish();
  EXPECT_EQ(reply.content, "ok");
  ASSERT_EQ(reply.tool_calls.size(), 3u);
  EXPECT_EQ(reply.tool_calls[0], (PendingCall{"call_0", "session_now", "{}"}));
  EXPECT_EQ(reply.tool_calls[1], (PendingCall{"b2", "deck_play", "{\"deck\": \"a\"}"}));
  EXPECT_EQ(reply.tool_calls[2], (PendingCall{"call_3", "deck_stop", ""}));
}

TEST(WholeCompletions, TheFirstChoicesMessageGivesTextAndCalls) {
  EXPECT_EQ(parse_full_completion(json::object()), ModelReply{});
  EXPECT_EQ(parse_full_completion({{"choices", json::array()}}), ModelReply{});
  EXPECT_EQ(parse_full_completion({{"choices", {{{"message", {{"content", 5}}}}}}}), ModelReply{});
  // Entry 1 has no function and entry 3 has a name that is not a string, so both are skipped.
  // Entry 4 has an empty name, which is still a string, so it is kept. Entry 2 has no arguments
  // and gets "{}", unlike in a stream.
  const json reply = {{"choices",
                       {{{"message",
                          {{"content", "Loading."},
                           {"tool_calls",
                            {{{"id", "x"}, {"function", {{"name", "deck_play"}, {"arguments", "{\"deck\":\"a\"}"}}}},
                             {{"type", "function"}},
                             {{"function", {{"name", "deck_stop"}}}},
                             {{"function", {{"name", 7}}}},
                             {{"function", {{"name", ""}, {"arguments", "{}"}}}}}}}}}}}};
  const auto parsed = parse_full_completion(reply);
  EXPECT_EQ(parsed.content, "Loading.");
  ASSERT_EQ(parsed.tool_calls.size(), 3u);
  EXPECT_EQ(parsed.tool_calls[0], (PendingCall{"x", "deck_play", "{\"deck\":\"a\"}"}));
  // Positions count every entry, the skipped ones too.
  EXPECT_EQ(parsed.tool_calls[1], (PendingCall{"call_2", "deck_stop", "{}"}));
  EXPECT_EQ(parsed.tool_calls[2], (PendingCall{"call_4", "", "{}"}));
}

}  // namespace
}  // namespace torvex::agent_loop
