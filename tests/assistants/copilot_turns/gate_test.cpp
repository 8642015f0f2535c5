// The copilot's gate in front of the tool executor, on a headless core with
// a library in a temporary folder, and the tool lists.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "copilot_turns/copilot_turns.h"
#include "ffi_common/core_state.h"
#include "mcp/registry.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace torvex::agent_loop {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs tool calls through execute_tool_call and checks what they leave behind: the text returned
// to the model, the events recorded on the turn, and the call count in the turn's tool state. The
// fixture starts a core, then a test feeds its calls through one shared turn and state, so cache
// entries and counts build up and the expected numbers depend on the order of the calls. The later
// tests use no fixture and check plain functions: text cutting, cache keys, schema inlining, the
// tool lists, the completions address and the system prompt.
class Gate : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no call runs on a core that did not
  // start. The members are built before SetUp, so the headless variable is already set.
  void SetUp() override { ASSERT_TRUE(ffi::initialize(dir.path().string())); }

  std::string call(const std::string& name, const std::string& args = "{}") {
    return execute_tool_call(turn, PendingCall{"c" + std::to_string(++calls), name, args}, state);
  }
  std::vector<json> events() const {
    std::vector<json> out;
    for (const auto& text : turn.snapshot().first) out.push_back(json::parse(text));
    return out;
  }
  json last_finished() const { return events().back(); }

  test::ScopedEnv headless{"TORVEX_HEADLESS", "1"};
  test::TempDir dir;
  TurnHandle turn;
  TurnToolState state;
  // Counts the calls a test makes, to number their ids. It differs from state.calls, which cache
  // hits leave unchanged.
  int calls = 0;
};

TEST_F(Gate, IdenticalPureReadsAreCachedAndAChangeDropsOnlyTheBoothsReads) {
  const auto page = call("library_all", R"({"offset": 0, "limit": 5})");
  EXPECT_EQ(state.calls, 1u);
  // The same arguments in another order and spacing.
  EXPECT_EQ(call("library_all", R"(  {"limit":5,"offset":0}  )"), page);
  EXPECT_EQ(state.calls, 1u);
  auto cached = last_finished();
  EXPECT_EQ(cached["ok"], true);
  // rfind with position 0 can match only at the start, so 0 means the summary begins with the
  // mark. The text returned to the model has no mark, as it equals the first page.
  EXPECT_EQ(cached["result_summary"].get<std::string>().rfind("(cached) ", 0), 0u);

  const auto booth = call("session_now");
  EXPECT_EQ(call("session_now"), booth);
  EXPECT_EQ(state.calls, 2u);
  // A successful call that is not a cached read may have changed the booth:
  // its reads are made again, the library's are not.
  EXPECT_EQ(call("settings_get", R"({"key": "ui.theme"})").rfind("error: ", 0), std::string::npos);
  EXPECT_EQ(state.calls, 3u);
  (void)call("session_now");
  EXPECT_EQ(state.calls, 4u);
  EXPECT_EQ(call("library_all", R"({"offset": 0, "limit": 5})"), page);
  EXPECT_EQ(state.calls, 4u);
  // A failed read is not cached.
  (void)call("deck_state", R"({"deck": "a"})");
  (void)call("deck_state", R"({"deck": "a"})");
  EXPECT_EQ(state.calls, 6u);
  // Nine calls were made and three were hits: 9 * 2 = 18 events, against 9 - 3 = 6 counted runs.
  EXPECT_EQ(events().size(), 18u);  // two per call, hits included
}

TEST_F(Gate, TheBudgetStopsTheHundredAndFirstCallWithBothEvents) {
  state.calls = 100;
  const auto refused = call("camelot_for_key", R"({"key": "A Minor"})");
  EXPECT_EQ(refused, "error: tool budget exhausted (100 calls this turn) \u2014 answer with what you have");
  const auto e = events();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0]["type"], "tool_call_started");
  EXPECT_EQ(e[1]["ok"], false);
  // A refused call spends the budget as well.
  state.calls = 0;
  (void)call("deck_play", "{");
  EXPECT_EQ(state.calls, 1u);
}

TEST_F(Gate, RefusalsComeBeforeTheCatalogAndTheValidator) {
  struct Case {
    std::string tool;
    std::string args;
    std::string result;
  };
  // Key names are matched without regard to case, as My_API_Key, Copilot.Model and VOICE.endpoint
  // show, while the message repeats the caller's spelling. JSON null parses, yet gets the same
  // refusal as broken text. voice.provider passes the key blocks and so gets as far as the confirm
  // check.
  const Case cases[] = {
      {"deck_play", "{", "error: arguments for deck_play were not valid JSON"},
      {"deck_play", "null", "error: arguments for deck_play were not valid JSON"},
      {"prep_set_acoustid_key", R"({"key": "k"})", "error: blocked: AcoustID/key operations are not available to the copilot"},
      {"prep_acoustid_key_status", "", "error: blocked: AcoustID/key operations are not available to the copilot"},
      {"settings_set", R"({"key": "My_API_Key", "value": "x", "confirm": true})",
       "error: blocked: settings key 'My_API_Key' looks secret-like; the copilot never reads or writes credentials"},
      {"settings_set", R"({"key": "Copilot.Model", "value": "x", "confirm": true})",
       "error: blocked: settings key 'Copilot.Model' configures the copilot itself; change it in Settings > Copilot"},
      {"settings_set", R"({"key": "VOICE.endpoint", "value": "x", "confirm": true})",
       "error: blocked: settings key 'VOICE.endpoint' decides where the stored voice key is sent; change it in Settings > Voice"},
      {"settings_set", R"({"key": "voice.provider", "value": "x", "confirm": false})",
       "error: settings_set requires confirm=true"},
      {"prep_duplicates_resolve", R"({"group_id": 1, "keep_id": 2, "deleteFiles": true, "confirm": true})",
       "error: blocked: duplicate resolution with delete_files=true is not available to the copilot"},
      {"no_such_tool", "{}", "error: Unknown tool: no_such_tool"},
  };
  for (const auto& kase : cases) EXPECT_EQ(call(kase.tool, kase.args), kase.result) << kase.tool << " " << kase.args;
  // delete_files false wins over deleteFiles true: not refused here.
  EXPECT_EQ(call("prep_duplicates_resolve", R"({"group_id": 1, "keep_id": 2, "delete_files": false, "deleteFiles": true})")
                .find("blocked"),
            std::string::npos);
  // An empty arguments text is the empty object.
  EXPECT_EQ(call("session_now", "   ").rfind("error: ", 0), std::string::npos);
  for (const auto& e : events()) {
    if (e["type"] == "tool_call_started" && e["tool"] == "no_such_tool") {
      EXPECT_EQ(e["tier"], "unknown");
    }
  }
}

// With a fake clock nothing really waits. The first write lands at time t and the second at t +
// 3ms, inside the 10ms spacing that the error text names. The gate asks for a 12ms sleep, the
// clock moves to t + 15ms, and the retry is far enough from the first write.
TEST_F(Gate, ASecondWriteWithinTheSpacingWaitsTwelveMillisecondsAndRuns) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + 1h);
  const mcp::McpRegistry clocked([now] { return *now; });
  std::vector<std::chrono::milliseconds> slept;
  // Replaces the real wait: it notes the length and advances the clock. Without the advance the
  // retry would still see only 3ms.
  auto sleep = [&](std::chrono::milliseconds d) {
    slept.push_back(d);
    *now += d;
  };
  auto write = [&] {
    return execute_tool_call(turn, PendingCall{"w", "mixer_crossfader", R"({"position": 0.1})"}, state, clocked, sleep);
  };
  (void)write();
  *now += 3ms;
  (void)write();
  ASSERT_EQ(slept.size(), 1u);
  EXPECT_EQ(slept[0], 12ms);
  // Refused again after the wait: the limiter's error.
  const mcp::McpRegistry stuck([] { return std::chrono::steady_clock::time_point{} + 1h; });
  (void)execute_tool_call(turn, PendingCall{"w", "mixer_crossfader", R"({"position": 0.1})"}, state, stuck, sleep);
  // The sleep hook moves the other clock, not this fixed one, so the second write still sees no
  // time passed after its wait.
  EXPECT_EQ(execute_tool_call(turn, PendingCall{"w", "mixer_crossfader", R"({"position": 0.1})"}, state, stuck, sleep),
            "error: write operations are rate limited to one every 10ms");
}

TEST(GateTexts, SummariesAreCutByCharactersAndCacheKeysAreCanonical) {
  EXPECT_EQ(truncate("abc", 3), "abc");
  EXPECT_EQ(truncate("abcd", 3), "abc\u2026");
  // Each of these letters takes two bytes in UTF-8, so a cut by bytes would leave one; by
  // characters it leaves two. The ellipsis comes on top of the limit.
  EXPECT_EQ(truncate("\u00e9\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
  EXPECT_EQ(truncate(std::string(200, 'x'), 140), std::string(140, 'x') + "\u2026");
  EXPECT_EQ(turn_cache_key("deck_play", json::object()), std::nullopt);
  // The JSON library sorts object keys, so the order in which arguments are given does not matter.
  // The zero byte is added as a char, because inside a plain string literal it would end the text.
  EXPECT_EQ(turn_cache_key("deck_state", {{"b", 1}, {"a", 2}}), std::string("deck_state") + '\0' + R"({"a":2,"b":1})");
}

TEST(ToolLists, SchemasAreInlinedToDepthSixteenAndTheDefinitionsGo) {
  json schema = {{"$defs",
                  {{"DeckId", {{"type", "string"}, {"enum", {"a", "b"}}, {"description", "the deck"}}},
                   {"Pair", {{"type", "object"}, {"properties", {{"deck", {{"$ref", "#/$defs/DeckId"}}}}}}},
                   {"Self", {{"type", "array"}, {"items", {{"$ref", "#/$defs/Self"}}}}}}},
                 {"definitions", {{"X", 1}}},
                 {"properties",
                  {{"deck", {{"$ref", "#/$defs/DeckId"}, {"description", "which deck"}}},
                   {"pair", {{"$ref", "#/$defs/Pair"}}},
                   {"missing", {{"$ref", "#/$defs/Nope"}}},
                   {"other", {{"$ref", "#/definitions/X"}}},
                   {"self", {{"$ref", "#/$defs/Self"}}}}}};
  inline_schema_refs(schema);
  EXPECT_FALSE(schema.contains("$defs"));
  // The other table is not touched, and neither is the reference into it, checked below as
  // "other".
  EXPECT_TRUE(schema.contains("definitions"));
  const auto& p = schema["properties"];
  // A key beside the $ref wins over the same key in the definition: "which deck" replaces "the
  // deck", while type and enum are filled in.
  EXPECT_EQ(p["deck"], (json{{"type", "string"}, {"enum", {"a", "b"}}, {"description", "which deck"}}));
  EXPECT_EQ(p["pair"]["properties"]["deck"]["enum"], (json{"a", "b"}));
  EXPECT_EQ(p["missing"], (json{{"$ref", "#/$defs/Nope"}}));
  EXPECT_EQ(p["other"], (json{{"$ref", "#/definitions/X"}}));
  // The self-reference unrolls until the depth limit, where a "$ref" stays.
  const json* node = &p["self"];
  int levels = 0;
  // Goes down one items level per pass until the node that holds the leftover $ref. The bounds
  // below leave the exact number open: they ask for some unrolling and an end before sixteen
  // levels.
  while (node->contains("items")) {
    node = &(*node)["items"];
    ++levels;
  }
  EXPECT_TRUE(node->contains("$ref"));
  EXPECT_GT(levels, 3);
  EXPECT_LT(levels, 16);
}

TEST(ToolLists, TheManifestAndTheFunctionListCoverTheCatalogInOrder) {
  const auto manifest = tool_manifest();
  // Adding or removing a tool changes this count, which also appears below and in the turn tests'
  // check of the request.
  ASSERT_EQ(manifest["count"], 106);
  ASSERT_EQ(manifest["tools"].size(), 106u);
  std::map<std::string, std::string> tiers;
  for (const auto& row : manifest["tools"]) tiers[row["name"]] = row["tier"];
  EXPECT_EQ(tiers["library_search"], "read");
  EXPECT_EQ(tiers["deck_play"], "perform");
  EXPECT_EQ(tiers["settings_set"], "manage");
  const auto functions = openai_tools();
  ASSERT_EQ(functions.size(), 106u);
  for (std::size_t i = 0; i < 106; ++i) {
    const auto& f = functions[i];
    EXPECT_EQ(f["type"], "function");
    EXPECT_EQ(f["function"]["name"], manifest["tools"][i]["name"]);
    EXPECT_FALSE(f["function"]["parameters"].contains("$defs")) << f["function"]["name"];
    // dump() without an indent writes no spaces, so the search text has none either. A catalog
    // schema that refers to itself would fail here, since the depth limit leaves a $ref behind.
    EXPECT_EQ(f.dump().find("\"$ref\":\"#/$defs/"), std::string::npos) << f["function"]["name"];
  }
}

TEST(ToolLists, CompletionsUrlsAndTheSystemPrompt) {
  const std::pair<const char*, const char*> urls[] = {
      {"https://x/api", "https://x/api/chat/completions"},
      {"https://x/api/", "https://x/api/chat/completions"},
      {"https://x/api/chat/completions/", "https://x/api/chat/completions"},
      {"https://x/api/chat/completions", "https://x/api/chat/completions"},
      {" https://x/api// ", "https://x/api/chat/completions"},
  };
  for (const auto& [endpoint, url] : urls) {
    const CopilotConfig config{endpoint, "m", {}};
    EXPECT_EQ(config.completions_url(), url) << endpoint;
  }

  const auto prompt = system_prompt();
  // Pins the length in bytes, so an edit that changes the prompt's length must change this number
  // too.
  EXPECT_EQ(prompt.size(), 3313u);
  EXPECT_NE(prompt.find("MC Torvex Mane"), std::string_view::npos);
  // Every name in backquotes is a tool of the catalog.
  const std::string text(prompt);
  const std::regex quoted("`([^`]+)`");
  int names = 0;
  // The iterator keeps positions into the string, so it has to walk a named string that outlives
  // the loop, not a temporary.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted); it != std::sregex_iterator(); ++it, ++names)
    EXPECT_NE(mcp::find_tool((*it)[1].str()), nullptr) << (*it)[1].str();
  EXPECT_GT(names, 8);
}

}  // namespace
}  // namespace torvex::agent_loop
