// The voice tab, the gateway account section, the local MCP server panel,
// the copilot tab's column and the dictation button in real QML on the run's
// X server, over seeded cores; each view and phase is saved as a PNG in
// build/screenshots/.

#include <gtest/gtest.h>

#include <map>

#include "Torvex_DJ/support/gui_test_support.h"
#include "assistants/voice_catalog.h"
#include "view_shot.h"

namespace torvex::viewshot {
namespace {

using test::textOr;
using test::textsOf;

// Draws the assistants' settings views and the dictation button from seeded JSON states, plays
// steps on them such as clicks, waits and typed values, and compares the texts they show. A test
// builds its Options with view and the small step helpers, and shoot runs them without a deck side
// and saves the picture. Each texts step records the view as it stands at that moment, and textsAt
// picks one of these records by number, so a single run can be checked before and after an action.
// A wait belongs between an action and the texts that depend on it, as answers may arrive later.
Result shoot(const std::string& name, const std::string& stateJson, Options options) {
  options.side.clear();
  Result r = test::shootState(stateJson, options);
  test::saveShot(r, name);
  return r;
}

Options view(const char* name, std::vector<Step> steps = {}) {
  Options o;
  o.view = name;
  o.steps = std::move(steps);
  // The settling time before the first step; the wait steps in the list come on top of it.
  o.waitMs = 200;
  // The views grow once their first answers arrive: the shots are as large
  // as the largest content (the voice tab and the copilot column scroll
  // past 620 points).
  const std::string n = name;
  // Sizes go by the view's name. A name not listed here, such as VoiceInputButton, keeps the
  // default size.
  if (n == "VoiceSettingsTab" || n == "CopilotSettingsPage") o.size = QSize(620, 1040);
  if (n == "McpServerSettingsPanel") o.size = QSize(620, 300);
  if (n == "QuillonAccountSection") o.size = QSize(620, 170);
  return o;
}

Step click(const char* name) { return {Step::Kind::click, name}; }
// A step carries its argument as text, so the milliseconds are turned into a string.
Step wait(int ms) { return {Step::Kind::wait, QString::number(ms)}; }
Step texts() { return {Step::Kind::texts, {}}; }

// The texts of the n-th texts step.
std::map<QString, QString> textsAt(const Result& r, int n) {
  // Each record in r.texts begins with an entry named "#texts", so n counts from 1. If a name
  // comes twice in one record, the first text is kept. A number past the last record gives an
  // empty map, in which every name is absent, so a check for absence needs one for a present text
  // beside it.
  std::map<QString, QString> m;
  int seen = 0;
  for (const auto& [name, text] : r.texts) {
    if (name == "#texts") {
      ++seen;
      continue;
    }
    if (seen == n) m.emplace(name, text);
  }
  return m;
}

TEST(AssistantSettingsViews, TheVoiceTabInSystemModeShowsTheVoiceFieldAndTheWakeWordOff) {
  const Result r = shoot("voice_system", R"J({"voice": {"config": {"provider": "system", "voice": "en-us", "speed": 1.1,
      "duck_level": 0.4, "wake": {"enabled": false, "running": false}}}})J",
                         view("VoiceSettingsTab", {wait(200), texts()}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsAt(r, 1);
  EXPECT_EQ(textOr(t, "voice.voice"), "en-us");
  // The speed is written with two decimals and the multiplication sign U+00D7, so 1.1 becomes
  // 1.10.
  EXPECT_EQ(textOr(t, "voice.speedValue"), "1.10\u00d7");
  EXPECT_EQ(textOr(t, "voice.modeHelp.text"), "Built-in speech (espeak-ng) \u2014 free, offline, works out of the box.");
  EXPECT_EQ(textOr(t, "voice.wakeStatus"), "Off \u2014 the microphone stays closed.");
  // The endpoint and key fields belong to other providers and must not be drawn in system mode.
  EXPECT_EQ(textOr(t, "voice.endpoint"), "<absent>");
  EXPECT_EQ(textOr(t, "voice.keyField.placeholder"), "<absent>");
  // The 40% in the note is the duck_level of 0.4 from the state.
  EXPECT_EQ(textOr(t, "voice.testNote.text"),
            "Plays a sample line with the saved settings \u2014 no ducking, decks untouched. On the mic (the announce "
            "tool), the music dips to 40% around the line automatically.");
}

TEST(AssistantSettingsViews, TheGatewayModeShowsEngineVoicePickerAndTheAccountSection) {
  // The gateway has no provider name of its own: it is "openai" with the gateway's base address as
  // endpoint. Taking the address from models keeps the test in step with it; with another endpoint
  // the tab shows the plain endpoint field.
  const std::string config = "{\"provider\": \"openai\", \"endpoint\": \"" + models::quillonGatewayBase() +
                             "\", \"model\": \"tts-1\", \"voice\": \"af_sky\"}";
  const Result r = shoot("voice_quillon",
                         R"J({"voice": {"config": )J" + config + R"J(}, "account": {"status": {"signed_in": true,
                             "email": "dj@example.com", "credits_remaining": 3}}})J",
                         view("VoiceSettingsTab", {wait(300), texts()}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsAt(r, 1);
  // The picker shows the catalogue's name for the stored voice id.
  EXPECT_EQ(textOr(t, "voice.voicePicker"), "Sky");
  EXPECT_EQ(textOr(t, "voice.voicePicker.option0"), "Michael \u2014 MC Torvex Mane (default)");
  EXPECT_EQ(textOr(t, "account.summary"), "Signed in as dj@example.com \u2014 $3.00 credits");
  // The picker takes the place of the free voice field, and the account section that of the key
  // field.
  EXPECT_EQ(textOr(t, "voice.voice"), "<absent>");
  EXPECT_EQ(textOr(t, "voice.keyField.placeholder"), "<absent>");
}

TEST(AssistantSettingsViews, TheKeySectionNeverShowsTheKeyAndTheTestSaysHowItWent) {
  // The key is typed before the first texts step and saved after it, so the records hold the tab
  // with the key typed and with it stored. The choose step's argument is the item's name, an
  // equals sign and the value.
  Options o = view("VoiceSettingsTab", {wait(200), {Step::Kind::choose, "voice.keyField=sk-secret-123"}, texts(),
                                        click("voice.saveKey"), wait(100), click("voice.test"), wait(400), texts()});
  const Result r = shoot("voice_elevenlabs", R"J({"voice": {"config": {"provider": "elevenlabs", "voice": "Xb7hH8MSUJpSbSDYk0k2",
      "key_present": false}, "announceStatus": {"phase": "done"}}})J", o);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto before = textsAt(r, 1);
  EXPECT_EQ(textOr(before, "voice.keyField.placeholder"), "key\u2026");
  EXPECT_EQ(textOr(before, "voice.keyNote"), "No key stored. Stored keys live in the system keyring only.");
  // Goes through the entries of both records, so the typed key may not show up under any name,
  // before or after saving.
  for (const auto& [name, text] : r.texts) EXPECT_FALSE(text.contains("sk-secret")) << name.toStdString();
  const auto after = textsAt(r, 2);
  EXPECT_EQ(textOr(after, "voice.keyStatus"), "Saved to keyring");
  // The state says that no key is present, so this placeholder can come only from the save made in
  // the steps.
  EXPECT_EQ(textOr(after, "voice.keyField.placeholder"), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 (stored)");
  EXPECT_EQ(textOr(after, "voice.testStatus"), "Sounded good?");
  EXPECT_EQ(textOr(after, "voice.endpoint.placeholder"), "<absent>");
}

TEST(AssistantSettingsViews, AFailedTestAndAWakeErrorShowInWarnTexts) {
  // Both failures are seeded, and the clicks bring them out. The longer wait of 1200 ms gives the
  // test and the wake word time to report.
  const Result r = shoot("voice_failures", R"J({"voice": {"config": {"provider": "openai", "endpoint": "http://localhost:8880/v1"},
      "announceStatus": {"phase": "failed", "error": "all 16 sampler pads hold clips"},
      "wakeError": "no input device", "wakeState": {"enabled": false, "error": "no input device"}}})J",
                         view("VoiceSettingsTab", {wait(200), click("voice.test"), click("voice.wake"), wait(1200), texts()}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsAt(r, 1);
  // The tab puts its own prefix before the error, while the wake word's error below is shown as it
  // is.
  EXPECT_EQ(textOr(t, "voice.testStatus"), "Failed: all 16 sampler pads hold clips");
  EXPECT_EQ(textOr(t, "voice.wakeStatus"), "no input device");
  EXPECT_EQ(textOr(t, "voice.endpoint"), "http://localhost:8880/v1");
}

TEST(AssistantSettingsViews, TheAccountSectionInEachPhase) {
  // Each case names a picture, a state, the steps that lead to the phase, and the one item whose
  // text tells the phase. Cases without steps are told from the status alone; waiting and failed
  // need a click on the sign-in button first.
  const struct {
    const char* name;
    const char* state;
    std::vector<Step> steps;
    const char* item;
    const char* text;
  } cases[] = {
      {"account_signed_out", R"J({"account": {"status": {"signed_in": false}}})J", {}, "account.signIn",
       "Sign in with Quillon"},
      {"account_waiting",
       R"J({"account": {"status": {"signed_in": false}, "start": {"handle": 3, "user_code": "WDJB-MJHT"}}})J",
       {click("account.signIn"), wait(300)}, "account.code", "WDJB-MJHT"},
      {"account_signed_in", R"J({"account": {"status": {"signed_in": true, "credits_error": true}}})J", {},
       "account.summary", "Signed in \u2014 credits unavailable (offline?)"},
      {"account_stale", R"J({"account": {"status": {"signed_in": false, "stale_key": true}}})J", {}, "account.message",
       "Your key was revoked or expired \u2014 sign in again."},
      {"account_failed", R"J({"account": {"status": {}, "startError": "gateway unreachable"}})J",
       {click("account.signIn"), wait(300)}, "account.message",
       "StateUnavailable(message: \"gateway unreachable\")"},
  };
  for (const auto& c : cases) {
    // The common wait comes first and the texts step last, so a case lists just what lies between
    // and its record is number 1.
    std::vector<Step> steps{wait(200)};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    steps.push_back(texts());
    const Result r = shoot(c.name, c.state, view("QuillonAccountSection", steps));
    // A picture that could not be made ends the test here, whereas a wrong text below lets the
    // remaining cases run.
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error.toStdString();
    EXPECT_EQ(textOr(textsAt(r, 1), c.item), c.text) << c.name;
  }
}

TEST(AssistantSettingsViews, TheMcpPanelRunningAndAfterABindFailure) {
  // The token is not revealed, so the snippet carries bullets in its place. The first record is
  // taken before the copy and the second after it.
  Result r = shoot("mcp_running", R"J({"mcp": {"status": {"enabled": true, "running": true, "port": 8471,
      "token_revealed": false, "server_state": {"state": "running"},
      "claude_code_snippet": "claude mcp add torvex-dj --transport http --url http://127.0.0.1:8471/mcp --header \"Authorization: Bearer ••••\""}}})J",
                   view("McpServerSettingsPanel", {wait(200), texts(), click("mcp.copy"), wait(100), texts()}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  auto t = textsAt(r, 1);
  EXPECT_EQ(textOr(t, "mcp.label"), "Running on :8471");
  EXPECT_EQ(textOr(t, "mcp.port"), "8471");
  EXPECT_EQ(textOr(t, "mcp.reveal"), "Reveal Token");
  EXPECT_TRUE(textOr(t, "mcp.snippet").endsWith("Bearer \u2022\u2022\u2022\u2022\""));
  EXPECT_EQ(textOr(t, "mcp.status"), "<absent>");
  t = textsAt(r, 2);
  EXPECT_EQ(textOr(t, "mcp.status"), "Copied");
  // The shot records the clipboard beside the items under the name "clipboard". What was copied
  // must equal the snippet on show.
  EXPECT_EQ(textOr(t, "clipboard"), textOr(t, "mcp.snippet"));

  // A second run with its own state. Its first record follows the failed attempt to enable the
  // server, its second the attempt to apply a port that is not a number.
  r = shoot("mcp_bind_failed", R"J({"mcp": {"status": {"enabled": false, "running": false, "port": 8471,
      "server_state": {"state": "bind_failed", "reason": "address in use"}},
      "actionError": "failed to bind MCP server: address in use"}})J",
            view("McpServerSettingsPanel", {wait(200), click("mcp.enable"), wait(300), texts(),
                                            {Step::Kind::choose, "mcp.port=abc"}, click("mcp.applyPort"), wait(100),
                                            texts()}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  t = textsAt(r, 1);
  // The failed action is shown with the error's full type and case around the seeded message, so
  // the text has to match to the last quote.
  EXPECT_EQ(textOr(t, "mcp.status"),
            "Failed: Torvex_DJ.FfiError.StateUnavailable(message: \"failed to bind MCP server: address in use\")");
  t = textsAt(r, 2);
  EXPECT_EQ(textOr(t, "mcp.label"), "Off");
  EXPECT_EQ(textOr(t, "mcp.bindError"), "Bind error: address in use");
  // The new message replaces the enable failure in the same status item, while the bind error from
  // the server state has an item of its own and stays.
  EXPECT_EQ(textOr(t, "mcp.status"), "Invalid port");
  EXPECT_EQ(textOr(t, "mcp.snippet"), "<absent>");
}

TEST(AssistantSettingsViews, TheCopilotPageHoldsTheTabWithTheAccountAndThePanel) {
  const Result r = shoot("copilot_column", R"J({"account": {"status": {"signed_in": false}},
      "mcp": {"status": {"enabled": false, "port": 8471, "server_state": {"state": "disabled"}}}})J",
                         view("CopilotSettingsPage", {wait(300), texts()}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  // One text from each of the three parts is enough to show that the page holds them together.
  const auto t = textsAt(r, 1);
  EXPECT_EQ(textOr(t, "copilotTab.save"), "Save");
  EXPECT_EQ(textOr(t, "account.signIn"), "Sign in with Quillon");
  EXPECT_EQ(textOr(t, "mcp.label"), "Off");
}

TEST(AssistantSettingsViews, TheDictationButtonIdleAndListening) {
  Result r = shoot("dictation_idle", R"J({"dictation": {}})J", view("VoiceInputButton", {wait(100), texts()}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(textOr(textsAt(r, 1), "dictation.icon"), "mic");
  Options o = view("VoiceInputButton", {wait(300), texts()});
  // The press is part of the state and not a click step; the wait of 300 ms in the options lets
  // the button reach its listening look before the texts are taken.
  r = shoot("dictation_listening", R"J({"dictation": {"press": true, "partial": "go forward", "buffers": 3, "rms": 0.5}})J", o);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  // The filled icon is what tells listening from idle.
  EXPECT_EQ(textOr(textsAt(r, 1), "dictation.icon"), "mic.fill");
}

}  // namespace
}  // namespace torvex::viewshot
