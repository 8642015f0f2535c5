// Whole turns against a stand-in chat endpoint on the loopback interface,
// with the real registry and executor on a headless core.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "copilot_turns/copilot_turns.h"
#include "ffi_common/core_state.h"
#include "foundation/json.h"
#include "support/env.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex::agent_loop {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Piece = test::StandInAnswer::Piece;

// SSE lines of a streamed reply.
std::string text_line(const std::string& text) {
  // The blank line after the data line closes the event, as server-sent events require.
  return "data: " + json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}
std::string call_line(const std::string& id, const std::string& name, const std::string& args) {
  // The index is fixed at 0, so two of these lines in one reply would add to the same call instead
  // of making two.
  return "data: " +
         json{{"choices",
               {{{"delta", {{"tool_calls", {{{"index", 0}, {"id", id}, {"function", {{"name", name}, {"arguments", args}}}}}}}}}}}}
             .dump() +
         "\n\n";
}

test::StandInAnswer stream(std::vector<Piece> pieces) {
  test::StandInAnswer a;
  a.content_type = "text/event-stream";
  a.pieces = std::move(pieces);
  return a;
}
test::StandInAnswer stream(const std::string& body) { return stream(std::vector<Piece>{{body, 0ms}}); }

// Answers the scripted replies in order; the last one again after that.
class ChatEndpoint {
 public:
  // The script must hold at least one answer, as front() on an empty deque is undefined. A script
  // with one entry gives that entry to each request, which several tests rely on.
  explicit ChatEndpoint(std::deque<test::StandInAnswer> script)
      : script_(std::move(script)), server_([this](const test::RecordedRequest&) {
          std::lock_guard lock(mutex_);
          auto next = script_.front();
          if (script_.size() > 1) script_.pop_front();
          return next;
        }) {}
  std::string url() const { return server_.url() + "/v1"; }
  std::vector<test::RecordedRequest> requests() const { return server_.requests(); }

 private:
  // The member order matters: server_ comes last so that its handler finds mutex_ and script_
  // already built, and so that the server is destroyed before the things its handler uses.
  std::mutex mutex_;
  std::deque<test::StandInAnswer> script_;
  test::HttpStandIn server_;
};

// Gives each test a core in its own temporary folder. The tests count on an empty history and on
// turn ids starting at 1 after SetUp, so they must not depend on one another.
class Turns : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ffi::initialize(dir.path().string())); }

  // Sends and waits for the turn's end; its poll answer.
  json run(const std::string& endpoint, const std::string& text = "play something",
           std::optional<std::string> key = std::nullopt) {
    // A failed send is reported with EXPECT and an early return, because gtest's fatal ASSERT
    // works only in functions that return void.
    auto id = send(CopilotConfig{endpoint, "test-model", std::move(key)}, text);
    EXPECT_TRUE(id) << (id ? "" : id.error().to_string());
    if (!id) return nullptr;
    // The turn runs on after send returns, so its result is read by polling. The 60s is a ceiling
    // for a stuck turn, not a wait that passes in full.
    EXPECT_TRUE(test::wait_until([&] { return poll(*id)->at("state") != "running"; }, 60s));
    return *poll(*id);
  }
  static std::string texts(const json& answer) {
    std::string out;
    for (const auto& e : answer["events"])
      if (e["type"] == "text_delta") out += e["text"].get<std::string>();
    return out;
  }
  // Gives the first error message, or an empty text when the turn recorded none. The cancel test
  // uses the empty text to show that a cancel is not reported as an error.
  static std::string error_of(const json& answer) {
    for (const auto& e : answer["events"])
      if (e["type"] == "turn_error") return e["message"];
    return {};
  }

  test::ScopedEnv headless{"TORVEX_HEADLESS", "1"};
  test::TempDir dir;
};

TEST_F(Turns, AToolCallThenTextEndsDoneAndTheExchangeEntersTheHistory) {
  ChatEndpoint chat({stream(text_line("Checking.") + call_line("c1", "camelot_for_key", R"({"key":"A Minor"})") +
                            "data: [DONE]\n\n"),
                     stream(text_line("It is ") + text_line("8A.") + "data: [DONE]\n\n")});
  auto answer = run(chat.url());
  EXPECT_EQ(answer["state"], "done");
  EXPECT_EQ(answer["turn_id"], 1);
  // seq from 0, no gaps; the events in order.
  const auto& events = answer["events"];
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["seq"], i);
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e["type"]);
  // The two text lines of the second reply stay two events; the history below has them joined.
  EXPECT_EQ(kinds, (std::vector<std::string>{"text_delta", "tool_call_started", "tool_call_finished", "text_delta",
                                             "text_delta"}));
  EXPECT_EQ(events[1], (json{{"args_summary", R"({"key":"A Minor"})"}, {"call_id", "c1"}, {"seq", 1}, {"tier", "read"},
                             {"tool", "camelot_for_key"}, {"type", "tool_call_started"}}));
  EXPECT_EQ(events[2]["ok"], true);

  const auto requests = chat.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "");
  const auto second = json::parse(requests[1].body);
  std::vector<std::string> keys;
  for (auto it = second.begin(); it != second.end(); ++it) keys.push_back(it.key());
  // The library lists object keys in sorted order, so this proves which fields are sent and that
  // there are no others, but not their order in the body. The byte comparison below covers the
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"messages", "model", "stream", "tools"}));
  EXPECT_EQ(second["model"], "test-model");
  EXPECT_EQ(second["stream"], true);
  EXPECT_EQ(second["tools"].size(), 106u);
  // Each request is byte for byte what the JSON writer makes of it whole.
  for (const auto& request : requests) {
    const auto sent = json::parse(request.body);
    EXPECT_EQ(
        request.body,
        foundation::dump_json(json{
            {"messages", sent["messages"]}, {"model", "test-model"}, {"stream", true}, {"tools", openai_tools()}}));
  }
  const auto& messages = second["messages"];
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[0]["content"], std::string(system_prompt()));
  EXPECT_EQ(messages[1], (json{{"role", "user"}, {"content", "play something"}}));
  EXPECT_EQ(messages[2]["tool_calls"][0],
            (json{{"function", {{"arguments", R"({"key":"A Minor"})"}, {"name", "camelot_for_key"}}}, {"id", "c1"},
                  {"type", "function"}}));
  EXPECT_EQ(messages[2]["content"], "Checking.");
  EXPECT_EQ(messages[3]["role"], "tool");
  EXPECT_EQ(messages[3]["tool_call_id"], "c1");
  EXPECT_NE(messages[3]["content"].get<std::string>().find("8A"), std::string::npos);

  // The history gets the user's text and the final answer. "Checking." and the tool messages were
  // part of the requests within the turn and are left out.
  EXPECT_EQ(history(), (std::vector<json>{{{"role", "user"}, {"content", "play something"}},
                                          {{"role", "assistant"}, {"content", "It is 8A."}}}));
}

TEST_F(Turns, StreamBytesAreReadByLinesWhateverTheirChunks) {
  // "é€" split inside its bytes; a CRLF line; text after [DONE]; the last
  // line without its line feed.
  const std::string line = text_line("\u00e9\u20ac");
  // Finds the first two bytes of the euro sign, E2 82 AC. Cutting one byte later parts E2 from 82
  // AC, so neither chunk holds the whole character, and decoding chunk by chunk would break it.
  const auto cut = line.find("\xe2\x82");
  // The [DONE] line does not stop the reading, and bytes left without a line feed are still read
  // as a line when the stream ends. That is how " after" joins the text.
  ChatEndpoint chat({stream({{line.substr(0, cut + 1), 0ms},
                             {line.substr(cut + 1), 30ms},
                             {"data: " + json{{"choices", {{{"delta", {{"content", " crlf"}}}}}}}.dump() + "\r\n\r\n", 30ms},
                             {"data: [DONE]\n\n", 0ms},
                             {"data: " + json{{"choices", {{{"delta", {{"content", " after"}}}}}}}.dump(), 0ms}})});
  auto answer = run(chat.url());
  EXPECT_EQ(answer["state"], "done");
  EXPECT_EQ(texts(answer), "\u00e9\u20ac crlf after");
  EXPECT_EQ(history().back()["content"], "\u00e9\u20ac crlf after");
}

TEST_F(Turns, RepliesReadByTheirTypeAndStatus) {
  {
    // A body of this type gives no text, but it is not an error: the turn ends done, and its empty
    // answer still enters the history.
    test::StandInAnswer html;
    html.content_type = "text/html";
    html.body = "<p>hello</p>";
    ChatEndpoint chat({html});
    auto answer = run(chat.url());
    EXPECT_EQ(answer["state"], "done");
    EXPECT_EQ(texts(answer), "");
    EXPECT_EQ(history().back()["content"], "");
  }
  {
    test::StandInAnswer whole;
    // The charset parameter must not hide the type. The body is then read as one whole completion
    // instead of as stream lines.
    whole.content_type = "application/json; charset=utf-8";
    whole.body = json{{"choices", {{{"message", {{"content", "whole"}}}}}}}.dump();
    ChatEndpoint chat({whole});
    auto answer = run(chat.url());
    EXPECT_EQ(texts(answer), "whole");
  }
  for (const auto& [length, tail] : std::vector<std::pair<std::size_t, std::string>>{{500, "\u2026"}, {300, ""}}) {
    test::StandInAnswer refused;
    refused.status = 401;
    refused.content_type = "text/plain";
    // The two spaces and the line feed are trimmed before the cut. With 300 x the body has 303
    // characters and still gets no ellipsis, while 500 are cut to 300 plus the ellipsis.
    refused.body = "  " + std::string(length, 'x') + "\n";
    ChatEndpoint chat({refused});
    auto answer = run(chat.url());
    EXPECT_EQ(answer["state"], "failed");
    EXPECT_EQ(error_of(answer), "endpoint returned 401 Unauthorized: " + std::string(300, 'x') + tail);
  }
  {
    test::StandInAnswer odd;
    odd.status = 599;
    odd.body = "";
    ChatEndpoint chat({odd});
    EXPECT_EQ(error_of(run(chat.url())), "endpoint returned 599 <unknown status code>: ");
  }
}

TEST_F(Turns, AModelThatAlwaysCallsAToolStopsAfterFortyCompletions) {
  // The one scripted reply answers each request, so the model asks for a tool every time and the
  // turn can end only at the completion limit. Forty calls stay below the tool budget of 100, so
  // that is not what stops it.
  ChatEndpoint chat({stream(call_line("", "camelot_for_key", R"({"key":"C Major"})"))});
  auto answer = run(chat.url());
  EXPECT_EQ(answer["state"], "failed");
  EXPECT_EQ(error_of(answer), "model call limit reached (40 completions in one turn)");
  EXPECT_EQ(chat.requests().size(), 40u);
  int finished = 0;
  for (const auto& e : answer["events"]) finished += e["type"] == "tool_call_finished" ? 1 : 0;
  EXPECT_EQ(finished, 40);
  // The later calls of the same read come from the turn's cache.
  EXPECT_TRUE(history().empty());
}

TEST_F(Turns, SilentEndpointsAndStalledStreamsEndAtTheLimits) {
  set_turn_limits(TurnLimits{1s, 2s});
  {
    test::StandInAnswer silent;
    silent.hang = true;
    ChatEndpoint chat({silent});
    auto answer = run(chat.url());
    EXPECT_EQ(answer["state"], "failed");
    EXPECT_EQ(error_of(answer).rfind("request failed: ", 0), 0u) << error_of(answer);
  }
  {
    auto stalled = stream({{text_line("so far"), 0ms}});
    // The answer starts and then goes silent, so the failure is one of reading, not of the
    // request, and the text received before it stays in the events.
    stalled.then = test::StandInAnswer::Then::Hang;
    ChatEndpoint chat({stalled});
    auto answer = run(chat.url());
    EXPECT_EQ(answer["state"], "failed");
    EXPECT_EQ(error_of(answer).rfind("stream read failed: ", 0), 0u) << error_of(answer);
    EXPECT_EQ(texts(answer), "so far");
  }
  {
    test::ClosedPort closed;
    auto answer = run(closed.url());
    EXPECT_EQ(error_of(answer).rfind("request failed: ", 0), 0u) << error_of(answer);
  }
}

TEST_F(Turns, CancellingEndsTheTurnMidStreamOrBeforeTheNextToolCall) {
  {
    // The pieces come at about 0, 400 and 800ms. Cancelling once "one" has been seen leaves time
    // before the rest, so the turn must end without the full text.
    auto slow = stream({{text_line("one"), 0ms}, {text_line("two"), 400ms}, {text_line("three"), 400ms}});
    ChatEndpoint chat({slow});
    auto id = send(CopilotConfig{chat.url(), "m", {}}, "go");
    ASSERT_TRUE(id);
    ASSERT_TRUE(test::wait_until([&] { return texts(*poll(*id)) == "one"; }, 10s));
    ASSERT_TRUE(cancel(*id));
    ASSERT_TRUE(test::wait_until([&] { return poll(*id)->at("state") != "running"; }, 10s));
    const auto answer = *poll(*id);
    EXPECT_EQ(answer["state"], "cancelled");
    EXPECT_EQ(error_of(answer), "");
    EXPECT_NE(texts(answer), "onetwothree");
  }
  {
    // Three calls in one reply, the turn cancelled before the reply has
    // ended: none of them is performed.
    std::string three = text_line("thinking");
    for (int i = 0; i < 3; ++i)
      three += "data: " +
               json{{"choices",
                     {{{"delta",
                        {{"tool_calls",
                          {{{"index", i}, {"id", "t" + std::to_string(i)}, {"function", {{"name", "session_now"}, {"arguments", "{}"}}}}}}}}}}}}
                   .dump() +
               "\n\n";
    // Holding back [DONE] for 800ms keeps the reply open while the cancel arrives, with all three
    // calls already sent. The second answer is there to stay unused: one request in total shows
    // that the model was not asked again.
    ChatEndpoint chat({stream({{three, 0ms}, {"data: [DONE]\n\n", 800ms}}), stream(text_line("never"))});
    auto id = send(CopilotConfig{chat.url(), "m", {}}, "go");
    ASSERT_TRUE(id);
    ASSERT_TRUE(test::wait_until([&] { return texts(*poll(*id)) == "thinking"; }, 10s));
    ASSERT_TRUE(cancel(*id));
    ASSERT_TRUE(test::wait_until([&] { return poll(*id)->at("state") != "running"; }, 10s));
    const auto answer = *poll(*id);
    EXPECT_EQ(answer["state"], "cancelled");
    for (const auto& e : answer["events"]) EXPECT_NE(e["type"], "tool_call_started");
    EXPECT_EQ(chat.requests().size(), 1u);
  }
  {
    // A stream that stalls: the cancel ends it there, long before the
    // turn's limit would.
    set_turn_limits(TurnLimits{10s, 120s});
    auto stalled = stream({{text_line("so far"), 0ms}});
    stalled.then = test::StandInAnswer::Then::Hang;
    ChatEndpoint chat({stalled});
    auto id = send(CopilotConfig{chat.url(), "m", {}}, "go");
    ASSERT_TRUE(id);
    ASSERT_TRUE(test::wait_until([&] { return texts(*poll(*id)) == "so far"; }, 10s));
    ASSERT_TRUE(cancel(*id));
    ASSERT_TRUE(test::wait_until([&] { return poll(*id)->at("state") != "running"; }, 10s));
    EXPECT_EQ(poll(*id)->at("state"), "cancelled");
  }
  EXPECT_TRUE(history().empty());
}

TEST_F(Turns, TheKeyIsSentAsBearerAndMaskedEverywhereOnceLongerThanFiveBytes) {
  // The tool result names the key twice: the model's message and the
  // events get the mask.
  const std::string key = "sk-abc";
  // The key has six bytes, one more than the longest that is left unmasked. It appears in the
  // call's arguments, in the streamed text and in the second reply, so searching the dump of the
  // whole answer covers each of these ways into the events.
  ChatEndpoint chat({stream(call_line("k", "library_search", json{{"query", key + " " + key}}.dump()) +
                            text_line("using " + key)),
                     stream(text_line("done " + key))});
  auto answer = run(chat.url(), "find it", key);
  EXPECT_EQ(answer["state"], "done");
  EXPECT_EQ(answer.dump().find(key), std::string::npos);
  EXPECT_NE(texts(answer).find("using \u2022\u2022\u2022"), std::string::npos);
  const auto requests = chat.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + key);
  const auto tool_message = json::parse(requests[1].body)["messages"].back();
  EXPECT_EQ(tool_message["role"], "tool");
  EXPECT_EQ(tool_message["content"].get<std::string>().find(key), std::string::npos);

  // Five bytes: never masked.
  ChatEndpoint five({stream(text_line("abcde abcde"))});
  EXPECT_EQ(texts(run(five.url(), "x", std::string("abcde"))), "abcde abcde");
  // An empty key is no key.
  ChatEndpoint none({stream(text_line("x"))});
  (void)run(none.url(), "x", std::string());
  EXPECT_EQ(none.requests()[0].header("authorization"), "");
}

TEST_F(Turns, AKeyNeverCrossesPlainHttpToAnotherHost) {
  // The host is in a range reserved for documentation, so no server is expected there. The error
  // names the key rule, not a failed connection: the request is refused because of the key.
  auto answer = run("http://192.0.2.1:9/v1", "x", std::string("sk-secret-key"));
  EXPECT_EQ(answer["state"], "failed");
  EXPECT_EQ(error_of(answer), "request failed: a key is sent over plain http only to a loopback address");
}

TEST_F(Turns, SendRefusesBadMessagesAndASecondRunningTurn) {
  // Endpoint and model are empty too, so this also shows that the message is checked first. Blanks
  // alone count as empty.
  EXPECT_EQ(send(CopilotConfig{"", "", {}}, "  ").error().message(), "message is empty");
  EXPECT_EQ(send(CopilotConfig{"  ", "m", {}}, "hi").error().message(),
            "no endpoint configured \u2014 set one in Settings \u25b8 Copilot");
  EXPECT_EQ(send(CopilotConfig{"http://127.0.0.1:1", " ", {}}, "hi").error().message(),
            "no model configured \u2014 set one in Settings \u25b8 Copilot");
  // The second piece comes after 1500ms, which keeps the first turn running while the refusals
  // below are tried.
  auto slow = stream({{text_line("a"), 0ms}, {text_line("b"), 1500ms}});
  ChatEndpoint chat({slow});
  auto first = send(CopilotConfig{chat.url(), "m", {}}, "one");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);  // refused sends take no id
  EXPECT_EQ(send(CopilotConfig{chat.url(), "m", {}}, "two").error().message(), "a copilot turn is already running");
  EXPECT_EQ(reset_history().error().message(), "cannot clear while a turn is running");
  ASSERT_TRUE(test::wait_until([&] { return poll(*first)->at("state") == "done"; }, 20s));
  auto second = send(CopilotConfig{chat.url(), "m", {}}, "two");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 2u);
  ASSERT_TRUE(test::wait_until([&] { return poll(*second)->at("state") == "done"; }, 20s));
  EXPECT_EQ(history().size(), 4u);
  EXPECT_TRUE(reset_history());
  EXPECT_TRUE(history().empty());
  EXPECT_FALSE(poll(99));
  EXPECT_FALSE(cancel(99));
}

TEST_F(Turns, TheHistoryKeepsTwentyExchangesAndTheTableEightTurns) {
  ChatEndpoint chat({stream(text_line("ok"))});
  for (int i = 1; i <= 21; ++i) {
    auto answer = run(chat.url(), "message " + std::to_string(i));
    ASSERT_EQ(answer["state"], "done");
  }
  const auto h = history();
  // Twenty exchanges of two messages make 40. The twenty-first pushed out the oldest pair, so the
  // list starts at message 2 and still opens with a user message.
  ASSERT_EQ(h.size(), 40u);
  EXPECT_EQ(h.front(), (json{{"role", "user"}, {"content", "message 2"}}));
  // Turns 1..13 are gone from the table; 14..21 answer.
  EXPECT_FALSE(poll(13));
  // The oldest turn kept is 21 - 8 + 1 = 14.
  EXPECT_TRUE(poll(14));
  EXPECT_TRUE(poll(21));
  // A done turn can be cancelled and stays done.
  EXPECT_TRUE(cancel(21));
  EXPECT_EQ(poll(21)->at("state"), "done");
}

TEST(TurnRecord, PhasesStayFinalAndTheGuardFailsARunningTurn) {
  TurnHandle turn;
  turn.set_phase(TurnPhase::Done);
  // Has no effect: a final phase stays, so a late failure cannot overwrite a turn already reported
  // as done.
  turn.set_phase(TurnPhase::Failed);
  EXPECT_EQ(turn.phase(), TurnPhase::Done);
  // The guard's scope ends while the turn is still running, as it would if an exception left the
  // turn's code. Its destructor then sets Failed and records an error event, so a caller that
  // polls until the turn stops running does not wait for ever.
  auto running = std::make_shared<TurnHandle>();
  { PhaseGuard guard(running); }
  EXPECT_EQ(running->phase(), TurnPhase::Failed);
  const auto events = running->snapshot().first;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::parse(events[0]),
            (json{{"message", "copilot turn ended unexpectedly"}, {"seq", 0}, {"type", "turn_error"}}));
  // Masking: strings anywhere, never keys.
  json value = {{"sk-12345", {"a sk-12345 b", {{"x", "sk-12345sk-12345"}}}}};
  // Scrubs in place, through nested arrays and objects. A match becomes three bullets whatever the
  // key's length, so two keys side by side give six.
  scrub_value(value, std::string("sk-12345"));
  EXPECT_EQ(value, (json{{"sk-12345", {"a \u2022\u2022\u2022 b", {{"x", "\u2022\u2022\u2022\u2022\u2022\u2022"}}}}}));
  EXPECT_EQ(scrub_secret("12345 12345", std::string("12345")), "12345 12345");
}

}  // namespace
}  // namespace torvex::agent_loop
