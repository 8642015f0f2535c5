// The copilot panel, the autopilot strip and the copilot settings tab in
// real QML on the run's X server, over the view tool's scripted copilot and
// autopilot cores; each view is saved as a PNG in build/screenshots/.

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "assistants/gateway.h"
#include "Torvex_DJ/support/gui_test_support.h"
#include "view_shot.h"

namespace torvex::viewshot {
namespace assistant_views_test {

using test::textOr;
using test::textsOf;

// Builds the options the shots here share: the named view at a fixed size, an empty `side` and a
// `waitMs` of 500. `steps` is taken by value so it can be moved into the options, and leaving it
// out gives a shot with no scripted input.
Options view(const char* name, QSize size, std::vector<Step> steps = {}) {
  Options o;
  o.view = name;
  o.side.clear();
  o.size = size;
  o.waitMs = 500;
  o.steps = std::move(steps);
  return o;
}

// Renders the view over the scripted state and saves the picture before returning, so saveShot
// runs ahead of the caller's check of `r.ok`. The name is handed to saveShot as it is, so two
// shots with one name share a picture name; keep names distinct unless that is wanted.
Result shoot(const std::string& name, const std::string& stateJson, const Options& options) {
  Result r = test::shootState(stateJson, options);
  test::saveShot(r, name);
  return r;
}

// Looks for one whole line in the recorded calls, written as the core's name, a tab, the method, a
// space and its arguments. Equality is exact: a call without arguments still ends in its space, as
// in "start ", and JSON arguments must match in key order too. The list is held in a local so that
// begin and end come from the same container.
bool called(const QString& line) {
  const auto calls = scriptedCalls();
  return std::find(calls.begin(), calls.end(), line) != calls.end();
}

// A bare `configStatus` member without enclosing braces, meant to be spliced into an "answers"
// object. `kTurn` is built from it at namespace scope, and such objects are initialised from top
// to bottom within a file, so this one has to stay above `kTurn`.
const std::string kConfigured = R"J("configStatus": {"endpoint": "http://127.0.0.1:9/v1", "model": "qwen/qwen3.6-flash",
    "key_present": true, "configured": true})J";

// A turn whose poll shows text, a finished, a failed and a running call.
const std::string kTurn = R"J({"copilot": {"answers": {)J" + kConfigured + R"J(,
  "quillonAccountStatus": {"signed_in": true, "credits_remaining": 7.5},
  "voiceConfigGet": {"provider": "openai", "model": "tts-1", "voice": "am_michael", "speed": 1.1},
  "send": "4",
  "poll": {"turn_id": 4, "state": "running", "events": [
    {"seq": 0, "type": "text_delta", "text": "Checking the decks"},
    {"seq": 1, "type": "tool_call_started", "call_id": "c1", "tool": "deck_status", "tier": "read", "args_summary": "{\"deck\":\"A\"}"},
    {"seq": 2, "type": "tool_call_finished", "call_id": "c1", "ok": true, "result_summary": "A: One More Time, 122.8 BPM, playing"},
    {"seq": 3, "type": "tool_call_started", "call_id": "c2", "tool": "loop_set", "tier": "perform", "args_summary": "{\"deck\":\"A\",\"beats\":4}"},
    {"seq": 4, "type": "tool_call_finished", "call_id": "c2", "ok": false, "result_summary": "deck A has no beat grid"},
    {"seq": 5, "type": "tool_call_started", "call_id": "c3", "tool": "settings_write", "tier": "manage", "args_summary": "{}"},
    {"seq": 6, "type": "text_delta", "text": "Deck A is rolling One More Time. "},
    {"seq": 7, "type": "text_delta", "text": "No grid for a loop yet."}]}},
  "send": "What's playing right now?"},
 "wake": {"enabled": true, "running": true}})J";

// The state "{}" scripts no `configStatus`, which the panel takes as not configured. An expected
// "<absent>" means that no text was found under that name, so the last check says that the footer
// has no status line before the set-up is done.
TEST(CopilotPanelViews, AnUnconfiguredCopilotShowsTheSetUpCardTheExamplesAndAWarnDot) {
  const Result r = shoot("copilot_setup", "{}", view("CopilotPanel", {380, 640}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "copilot.setup.signIn"), "Sign in with Quillon");
  EXPECT_EQ(textOr(t, "copilot.setup.manual"), "Configure manually");
  EXPECT_EQ(textOr(t, "copilot.example1"), "\u201cFind something around 126 BPM that mixes out of deck A\u201d");
  EXPECT_EQ(textOr(t, "copilot.actions"), "ACTIONS");
  EXPECT_EQ(textOr(t, "copilot.send.tooltip"), "Send (Return) \u00b7 Shift+Return for newline");
  EXPECT_EQ(textOr(t, "copilot.mic.tooltip"), "Speak to MC Torvex Mane");
  EXPECT_EQ(textOr(t, "copilot.wake.tooltip"),
            "Turn on the hands-free wake word (\u201cHey Torvex\u201d) \u2014 the booth mic starts listening");
  EXPECT_EQ(textOr(t, "copilot.footer.status"), "<absent>");
}

TEST(CopilotPanelViews, AnExampleFillsTheDraftWithoutSending) {
  // The closing "}}}" ends "answers", "copilot" and the root object in that order; `kConfigured`
  // has already closed its own braces.
  const Result r = shoot("copilot_example", std::string(R"J({"copilot": {"answers": {)J") + kConfigured + "}}}",
                         view("CopilotPanel", {380, 640}, {{Step::Kind::click, "copilot.example1"}, {Step::Kind::texts, {}}}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  // The example is shown inside curly quotes, but the draft receives only the sentence between
  // them. With text in the input the placeholder has to go as well.
  EXPECT_EQ(textOr(t, "copilot.input"), "Find something around 126 BPM that mixes out of deck A");
  EXPECT_EQ(textOr(t, "copilot.placeholder"), "<absent>");
  EXPECT_EQ(textOr(t, "copilot.setup"), "<absent>");
  // Matching on the prefix catches a send whatever message it carries, where `called` would only
  // rule out one exact text.
  for (const QString& call : scriptedCalls()) EXPECT_FALSE(call.startsWith("copilot\tsend")) << call.toStdString();
}

// Traces the eight events of `kTurn` into six entries. The sent question is entry 0 and seq 0 is
// entry 1. Seq 1 and 2 share the call id c1 and become the single row 2, seq 3 and 4 become row 3,
// and seq 5 opens row 4, which has no finish event and so stays running. Seq 6 and 7 are joined in
// entry 5, since no tool row comes between them.
TEST(CopilotPanelViews, AStreamingTurnShowsOneBubblePerRunOfTextAndItsToolRows) {
  const Result r = shoot("copilot_streaming", kTurn, view("CopilotPanel", {380, 640}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "copilot.entry0.text"), "What's playing right now?");
  EXPECT_EQ(textOr(t, "copilot.entry1.text"), "Checking the decks");
  EXPECT_EQ(textOr(t, "copilot.entry2.tool"), "deck_status");
  EXPECT_EQ(textOr(t, "copilot.entry2.tier"), "READ");
  EXPECT_EQ(textOr(t, "copilot.entry2.state"), "ok");
  EXPECT_EQ(textOr(t, "copilot.entry2.result"), "\u2192 A: One More Time, 122.8 BPM, playing");
  EXPECT_EQ(textOr(t, "copilot.entry3.state"), "failed");
  EXPECT_EQ(textOr(t, "copilot.entry4.tier"), "MANAGE");
  EXPECT_EQ(textOr(t, "copilot.entry4.state"), "running");
  EXPECT_EQ(textOr(t, "copilot.entry4.args"), "<absent>");  // "{}" shows no argument line
  EXPECT_EQ(textOr(t, "copilot.entry5.text"), "Deck A is rolling One More Time. No grid for a loop yet.");
  // The number counts started calls whatever their outcome: one ok, one failed and one still
  // running make 3.
  EXPECT_EQ(textOr(t, "copilot.actions"), "ACTIONS 3");
  EXPECT_EQ(textOr(t, "copilot.stop.tooltip"), "Stop this turn");
  // The polled state is "running", so the stop button is there and the send button is not.
  EXPECT_EQ(textOr(t, "copilot.send"), "<absent>");
  // The footer joins the configured model with the account's balance, padded to two decimals: 7.5
  // reads as $7.50.
  EXPECT_EQ(textOr(t, "copilot.footer.status"), "qwen/qwen3.6-flash \u00b7 $7.50 credits");
  EXPECT_TRUE(textOr(t, "copilot.wake.tooltip").startsWith("Wake word armed on the default mic"));
}

// The first wait gives the scripted turn time to arrive before the click opens the log. The texts
// step comes last, so that what is read is the panel after the click.
TEST(CopilotPanelViews, TheActionLogListsTheCallsWithTheirTime) {
  const Result r = shoot("copilot_log", kTurn,
                         view("CopilotPanel", {380, 640}, {{Step::Kind::wait, "300"}, {Step::Kind::click, "copilot.actions"},
                                                           {Step::Kind::texts, {}}}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "copilot.log0.tool"), "deck_status");
  EXPECT_EQ(textOr(t, "copilot.log1.state"), "failed");
  // Only the presence of a time is checked, not its value. The row used is the call that is still
  // running, so a call needs no result to have its time listed.
  EXPECT_NE(textOr(t, "copilot.log2.time"), "<absent>");
  // While the log is open the chat entries are not shown, so even the user's own message is
  // absent.
  EXPECT_EQ(textOr(t, "copilot.entry0.text"), "<absent>");
  EXPECT_EQ(textOr(t, "copilot.logEmpty"), "<absent>");
}

// The same click with no turn behind it: a log without rows shows a sentence in their place. The
// previous test checks the other side, that the sentence is gone once there are rows.
TEST(CopilotPanelViews, AnEmptyLogSaysSo) {
  const Result r = shoot("copilot_log_empty", "{}",
                         view("CopilotPanel", {380, 480}, {{Step::Kind::click, "copilot.actions"}, {Step::Kind::texts, {}}}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(textOr(textsOf(r), "copilot.logEmpty"), "No actions yet this session.");
}

TEST(CopilotPanelViews, TheVoiceMenuMarksTheStoredVoiceAndAKokoroPickStoresTheGatewayVoice) {
  // This shot ends with the menu still open and is taken at 900 high instead of 640; of its result
  // only `ok` is checked. The pick below runs in a shot of its own, from the same state.
  const Result menu = shoot("copilot_voice_menu", kTurn,
                            view("CopilotPanel", {380, 900}, {{Step::Kind::wait, "300"}, {Step::Kind::click, "copilot.voiceButton"},
                                                              {Step::Kind::wait, "300"}}));
  ASSERT_TRUE(menu.ok) << menu.error.toStdString();
  // The choose step names the menu and the label to pick, joined by "=". The wait after it leaves
  // time for the pick to reach the core before the recorded calls are read.
  const Result r = shoot("copilot_voice_picked", kTurn,
                         view("CopilotPanel", {380, 640}, {{Step::Kind::wait, "300"},
                                                           {Step::Kind::choose, "copilot.voiceMenu=Onyx (deep)"},
                                                           {Step::Kind::wait, "200"}}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  // The pick changes the voice from am_michael to am_onyx, while the model tts-1 and the speed 1.1
  // come back as `voiceConfigGet` gave them. The endpoint is absent from that answer and is the
  // gateway's voice endpoint. The keys are in alphabetical order, and the comparison depends on
  // that.
  EXPECT_TRUE(called("copilot\tvoiceConfigSet {\"endpoint\":\"" + models::gateway::voiceEndpoint() +
                     "\",\"model\":\"tts-1\",\"provider\":\"openai\",\"speed\":1.1,\"voice\":\"am_onyx\"}"));
}

// Enabled and running are separate facts. With both true, as in `kTurn`, the tooltip says that the
// wake word is armed; here it is enabled but not running, so the tooltip gives the error as the
// reason.
TEST(CopilotPanelViews, TheWakeButtonFollowsTheWakeWord) {
  const Result r = shoot("copilot_wake_error", R"J({"wake": {"enabled": true, "running": false, "error": "no wake model"}})J",
                         view("CopilotPanel", {380, 300}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(textOr(textsOf(r), "copilot.wake.tooltip"), "Wake word enabled but not running: no wake model");
}

// The strip's states.
std::string strip(const std::string& status) { return R"J({"autopilot": {"answers": {"status": )J" + status + "}}}"; }

// Each row gives a status answer and what the strip must show for it. Skip belongs to planning and
// playing, resume to paused, and the arc buttons to every listed state but paused. The last row
// has an arc the strip does not know and no phase: it still reads "cruising" and keeps its arc
// buttons.
TEST(AutopilotStripViews, EachStateShowsItsControls) {
  const struct {
    const char* name;
    std::string status;
    const char* line;
    bool skip;
    bool paused;
  } cases[] = {
      {"autopilot_off", "{}", "off \u2014 MC Torvex Mane is standing by", false, false},
      {"autopilot_planning", R"({"state": "planning", "energy_arc": "warmup"})", "planning \u2014 picking an opener\u2026", true, false},
      {"autopilot_playing",
       R"({"state": "playing", "phase": "transitioning", "energy_arc": "peak", "announce": true,
           "current": {"title": "T", "artist": "A"}, "next": {"title": "N"}, "next_loaded": true, "remaining_seconds": 125.4})",
       "transitioning \u2014 A \u2014 T \u00b7 2:05 left  \u2192  next: N \u2713", true, false},
      {"autopilot_paused", R"({"state": "paused", "paused_reason": "you took the crossfader"})", nullptr, false, true},
      {"autopilot_paused_no_reason", R"({"state": "paused", "paused_reason": ""})", nullptr, false, true},
      {"autopilot_unknown_arc", R"({"state": "playing", "energy_arc": "sunrise"})", "cruising", true, false},
  };
  for (const auto& c : cases) {
    const Result r = shoot(c.name, strip(c.status), view("AutopilotPanel", {900, 34}));
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error.toStdString();
    const auto t = textsOf(r);
    // A null `line` marks the paused rows, for which the state line is not compared.
    if (c.line) {
      EXPECT_EQ(textOr(t, "autopilot.state"), QString(c.line)) << c.name;
    }
    // Each control is tested for presence against the row's flag, so one that shows up where it
    // should not fails as well as one that is missing.
    EXPECT_EQ(textOr(t, "autopilot.skip") != "<absent>", c.skip) << c.name;
    EXPECT_EQ(textOr(t, "autopilot.resume") != "<absent>", c.paused) << c.name;
    EXPECT_EQ(textOr(t, "autopilot.arc.peak") == "<absent>", c.paused) << c.name;
  }
  // Index 3 is the paused row with a reason. Rows added or moved above it change which status is
  // used here.
  EXPECT_EQ(textOr(textsOf(shoot("autopilot_paused", strip(cases[3].status), view("AutopilotPanel", {900, 34}))),
                   "autopilot.reason"),
            "you took the crossfader");
}

TEST(AutopilotStripViews, EngageStartsTheSetAndAnArcClickConfiguresIt) {
  // The scripted status stays "{}" after the engage click, so the strip still reads as off when
  // the arc is clicked. The arc buttons are shown in that state too.
  const Result r = shoot("autopilot_engaged", strip("{}"),
                         view("AutopilotPanel", {900, 34}, {{Step::Kind::click, "autopilot.engage"},
                                                            {Step::Kind::click, "autopilot.arc.peak"}}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_TRUE(called("autopilot\tstart "));
  // An arc click sends only the arc: "none" stands where the announce setting would go, and the
  // last argument is empty.
  EXPECT_TRUE(called("autopilot\tconfigure peak none "));
}

// The settings tab: a gateway endpoint in catalog mode, a custom one typed.
TEST(CopilotSettingsTabViews, TheGatewayPresetListsThePricedCatalog) {
  // The endpoint is spliced in from the gateway's own function, and the check below compares with
  // the same function, so the test does not repeat the address. The stored model is empty, which
  // leaves the choice of the shown model to the tab.
  const std::string state = R"J({"copilot": {"answers": {
      "configStatus": {"endpoint": ")J" + models::gateway::chatEndpoint().toStdString() + R"J(", "model": "", "key_present": true},
      "tools": {"count": 106},
      "listModels": {"models": [
        {"id": "openai/gpt-5", "display_name": "GPT-5", "price_input_per_m": 1.25, "price_output_per_m": 10},
        {"id": "qwen/qwen3.6-flash", "display_name": "Qwen 3.6 Flash", "free": true},
        {"id": "mini/cheap", "display_name": "Cheap Mini", "price_input_per_m": 0.009, "price_output_per_m": 0.01}]}}}})J";
  const Result r = shoot("copilot_tab_quillon", state, view("CopilotSettingsTab", {620, 820}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "copilotTab.endpoint"), models::gateway::chatEndpoint());
  // With no model stored, the tab shows the free one, though the core lists it second.
  EXPECT_EQ(textOr(t, "copilotTab.model"), "Qwen 3.6 Flash \u2014 FREE");
  // The cheap model is listed last by the core but is option 1 here, so the options do not follow
  // the core's order. Its prices show both formats: 0.009 is below a cent and gets four decimals,
  // 0.01 gets two.
  EXPECT_EQ(textOr(t, "copilotTab.model.option1"), "Cheap Mini \u2014 $0.0090 in / $0.01 out per 1M");
  // Three models take options 0 to 2, so the custom entry comes right after them.
  EXPECT_EQ(textOr(t, "copilotTab.model.option3"), "Custom\u2026");
  EXPECT_EQ(textOr(t, "copilotTab.footnote"), "qwen/qwen3.6-flash \u2014 free to use, no credits burned.");
  EXPECT_EQ(textOr(t, "copilotTab.apiKey.placeholder"), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 (stored)");
  EXPECT_EQ(textOr(t, "copilotTab.keyNote"), "A key is stored in the system keyring. It is never displayed or logged.");
  EXPECT_TRUE(textOr(t, "copilotTab.help").startsWith("Live on the Quillon gateway."));
  EXPECT_TRUE(textOr(t, "copilotTab.tools").contains("through 106 built-in tools"));
}

TEST(CopilotSettingsTabViews, ACustomEndpointWithAFailedListShowsTheTypedModel) {
  // "failures" stands beside "answers" and makes the named call fail with the given message. The
  // model is therefore shown from `configStatus`, not from a list.
  const std::string state = R"J({"copilot": {"answers": {
      "configStatus": {"endpoint": "http://127.0.0.1:8080/v1", "model": "llama-3", "key_present": false}},
      "failures": {"listModels": "connection refused"}}})J";
  const Result r = shoot("copilot_tab_custom", state, view("CopilotSettingsTab", {620, 820}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "copilotTab.model"), "llama-3");
  EXPECT_EQ(textOr(t, "copilotTab.listModels"), "List Models");
  // The scripted message arrives wrapped in the error's case name, and the tab shows that whole
  // text after its own words.
  EXPECT_EQ(textOr(t, "copilotTab.catalogStatus"), "Could not list models: StateUnavailable(message: \"connection refused\")");
  EXPECT_TRUE(textOr(t, "copilotTab.help").startsWith("Works with any OpenAI-compatible"));
  EXPECT_EQ(textOr(t, "copilotTab.keyNote"), "No key stored. Stored keys live in the system keyring only.");
}

}  // namespace assistant_views_test
}  // namespace torvex::viewshot
