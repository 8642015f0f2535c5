// The copilot panel's own state over a scripted core with a manual worker:
// the footer from the account, the configuration and the voice; the voice
// switch; and the wake-word button's look.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "assistants/copilot_panel_state.h"
#include "assistants/gateway.h"
#include "assistants/testing/scripted_assistant_cores.h"

namespace torvex::models {
namespace {

// Scripts JSON answers on the core by operation name, queues a refresh or a voice switch on the
// panel, runs the worker by hand and then reads the panel's state. The core is shared with the
// panel, so an answer set between two runs is what the next read gets, and the core's call record
// shows what was asked or stored. Queued work waits for runPending(), so a check placed before it
// sees the state ahead of the answer. The wake look needs neither panel nor core: a static
// function turns a map into glyph, color and help text.
class PanelStateTest : public ::testing::Test {
 protected:
  void refresh(bool configured = true) {
    panel.refreshFooter(configured);
    panel.worker().runPending();
  }
  std::shared_ptr<ScriptedCopilotCore> core = std::make_shared<ScriptedCopilotCore>();
  // Built from core, so it must stay declared after it: members are initialised in declaration
  // order.
  CopilotPanelState panel{core, CoreWorker::Mode::manual};
};

// Credits of 7.5 print as "$7.50"; without a credits figure the model stands alone, and an empty
// model gives no footer even while signed in. A missing signed_in or unreadable JSON counts as
// signed out.
TEST_F(PanelStateTest, TheFooterNamesTheModelAndTheCreditsWhileSignedIn) {
  const struct {
    const char* account;
    const char* config;
    std::optional<QString> footer;
    bool signedIn;
  } cases[] = {
      {R"({"signed_in": true, "credits_remaining": 7.5})", R"({"model": "qwen/qwen3.6-flash"})",
       QString("qwen/qwen3.6-flash \u00b7 $7.50 credits"), true},
      {R"({"signed_in": true, "credits_error": "HTTP 500"})", R"({"model": "qwen/qwen3.6-flash"})",
       QString("qwen/qwen3.6-flash"), true},
      {R"({"signed_in": true})", R"({"model": ""})", std::nullopt, true},
      {R"({"signed_in": false, "credits_remaining": 7.5})", R"({"model": "m"})", std::nullopt, false},
      {R"({"credits_remaining": 7.5})", R"({"model": "m"})", std::nullopt, false},
      {"not json", R"({"model": "m"})", std::nullopt, false},
  };
  // One panel goes through all the rows, so the third also proves that the second row's footer
  // does not linger.
  for (const auto& c : cases) {
    core->setAnswer("quillonAccountStatus", c.account);
    core->setAnswer("configStatus", c.config);
    refresh();
    EXPECT_EQ(panel.footerStatus(), c.footer) << c.account;
    EXPECT_EQ(panel.quillonSignedIn(), c.signedIn) << c.account;
  }
}

TEST_F(PanelStateTest, AnUnconfiguredCopilotClearsTheFooterWithoutAskingTheCore) {
  core->setAnswer("quillonAccountStatus", R"({"signed_in": true, "credits_remaining": 1})");
  refresh();
  // Without this the EXPECT_FALSE below could pass on a panel that had never signed in.
  ASSERT_TRUE(panel.quillonSignedIn());
  // Drops the reads of the first refresh, so that the record can be checked for being empty.
  core->clearCalls();
  refresh(false);
  EXPECT_FALSE(panel.quillonSignedIn());
  EXPECT_FALSE(panel.footerStatus().has_value());
  EXPECT_TRUE(core->calls().empty());
}

TEST_F(PanelStateTest, AKokoroPickStoresTheGatewayVoiceWithTheSpeedRead) {
  core->setAnswer("voiceConfigGet", R"({"provider": "system", "speed": 1.25})");
  refresh();
  panel.selectQuillonVoice("tts-1", "am_onyx");
  panel.worker().runPending();
  // The record is the operation, a space and the JSON with its keys in alphabetical order, so the
  // text here must keep that order. The speed of 1.25 comes from the read, not from the pick.
  const std::string expected = R"(voiceConfigSet {"endpoint":")" + gateway::voiceEndpoint().toStdString() +
                               R"(","model":"tts-1","provider":"openai","speed":1.25,"voice":"am_onyx"})";
  EXPECT_EQ(core->calls().back(), expected);
  EXPECT_EQ(panel.voiceProvider(), "openai");
  EXPECT_EQ(panel.voiceModel(), "tts-1");
  EXPECT_EQ(panel.voiceId(), "am_onyx");
  // The expected call is built from the same function and would follow a change of it; this pins
  // the ending by itself.
  EXPECT_TRUE(gateway::voiceEndpoint().endsWith("/api/v1"));
}

TEST_F(PanelStateTest, AVoiceReadWithoutSpeedStoresOneAndTheSystemVoiceIsEmpty) {
  // A speed of 2 is read first, so the 1.0 below is a reset by the second read and not just the
  // starting value.
  core->setAnswer("voiceConfigGet", R"({"provider": "openai", "model": "tts-1", "voice": "am_adam", "speed": 2})");
  refresh();
  core->setAnswer("voiceConfigGet", R"({"provider": "openai"})");
  refresh();
  EXPECT_EQ(panel.voiceSpeed(), 1.0);
  panel.selectSystemVoice();
  panel.worker().runPending();
  EXPECT_EQ(core->calls().back(), R"(voiceConfigSet {"endpoint":"","model":"","provider":"system","speed":1,"voice":""})");
  EXPECT_EQ(panel.voiceProvider(), "system");
}

TEST_F(PanelStateTest, ARefusedSwitchKeepsTheSelectionAndSaysWhy) {
  core->setFailure("voiceConfigSet", "unknown voice provider", bindings::FfiErrorCase::InvalidArgument);
  panel.selectQuillonVoice("elevenlabs", "IKne3meq5aSn9XLyUdCD");
  panel.worker().runPending();
  EXPECT_EQ(panel.voiceProvider(), "system");
  EXPECT_EQ(panel.voiceSwitchError(),
            QString("Voice switch failed: InvalidArgument(message: \"unknown voice provider\")"));
  core->clearFailure("voiceConfigSet");
  // The worker is not run after this: the old error goes as soon as the switch is asked for.
  panel.selectSystemVoice();
  EXPECT_FALSE(panel.voiceSwitchError().has_value());  // cleared when the next switch starts
}

TEST(WakeLook, TheFirstMatchingRowWins) {
  const auto wake = [](bool enabled, bool running, const char* phase, QVariant device, QVariant error) {
    return QVariantMap{{"enabled", enabled}, {"running", running}, {"phase", phase}, {"device", device}, {"error", error}};
  };
  // The rows follow the precedence: listening or capturing, transcribing, running, enabled with an
  // error, then the plain ear. The first row listens with the wake word off and still shows the
  // capture; the last has an error left over, which does not count while disabled.
  const struct {
    bool listening;
    QVariantMap wake;
    const char* glyph;
    const char* color;
    const char* helpStart;
  } cases[] = {
      {true, wake(false, false, "", {}, {}), "waveform.circle.fill", "accent", "Capturing your command"},
      {false, wake(true, true, "capturing", {}, {}), "waveform.circle.fill", "accent", "Capturing your command"},
      {false, wake(true, true, "transcribing", {}, {}), "waveform.circle", "accent", "Transcribing"},
      {false, wake(true, true, "", QVariant(), {}), "ear.and.waveform", "good", "Wake word armed on the default mic \u2014"},
      {false, wake(true, true, "", QString("USB Mic"), {}), "ear.and.waveform", "good", "Wake word armed on USB Mic \u2014"},
      {false, wake(true, false, "", {}, QString("no model")), "ear.trianglebadge.exclamationmark", "warn",
       "Wake word enabled but not running: no model"},
      {false, wake(true, false, "", {}, QVariant()), "ear", "textDim", "Turn on the hands-free wake word"},
      {false, wake(false, false, "", {}, QString("stale")), "ear", "textDim", "Turn on the hands-free wake word"},
  };
  for (const auto& c : cases) {
    const QVariantMap look = CopilotPanelState::wakeLook(c.listening, c.wake);
    EXPECT_EQ(look.value("glyph").toString(), c.glyph) << c.helpStart;
    EXPECT_EQ(look.value("color").toString(), c.color) << c.helpStart;
    EXPECT_TRUE(look.value("help").toString().startsWith(QString::fromUtf8(c.helpStart)))
        << look.value("help").toString().toStdString();
  }
}

}  // namespace
}  // namespace torvex::models
