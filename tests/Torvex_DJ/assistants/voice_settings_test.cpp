// The voice settings tab's model over a scripted core on time the test
// moves: loading and the provider modes, the gateway engine's defaults,
// save and the key with their self-clearing lines, the test line's poll and
// its ends, and the wake-word switch.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "assistants/voice_settings.h"
#include "bindings/core_call.h"
#include "Torvex_DJ/support/scripted_time.h"

namespace torvex::models {
namespace {

namespace b = torvex::bindings;
using test::ScriptedTime;
using test::settle;
using Mode = VoiceSettingsModel::Mode;
using Engine = VoiceSettingsModel::Engine;

// Drives VoiceSettingsModel against a core whose answers, errors and recorded calls are plain
// fields, with a worker that runs jobs at once and a timer and clock moved by hand. VoiceFixture
// holds these parts together with a scripted microphone permission. Most tests load a stored
// config or set the fields through the model, settle so that the results reach it, and then read
// its status lines. Advancing the time drives the polls of the test line, clears the short-lived
// messages and triggers the later read of the wake state.
struct ScriptedVoiceCore {
  std::string config = "{}";
  std::vector<std::string> saved;
  std::vector<std::string> keys;
  std::vector<bool> wakeSets;
  // Gets the number of the poll, counted from one, so an answer can change after a given number of
  // polls.
  std::function<std::string(int poll)> status = [](int) { return std::string(R"({"phase": "done"})"); };
  int polls = 0;
  int tests = 0;
  // An empty value lets the call succeed. A set one is thrown again on each call until the test
  // resets it.
  std::optional<b::FfiError> saveError, keyError, testError, wakeError;
  std::string wake = R"({"enabled": true, "running": true, "device": "USB VoiceMic"})";

  // The functions capture this object and read its fields at call time, so it must outlive the
  // model, and answers or errors may be changed between calls.
  VoiceCore core() {
    VoiceCore c;
    c.configGet = [this] { return config; };
    c.configSet = [this](const std::string& j) {
      // Throws before recording, so saved holds just the configs the core accepted; the keys work
      // the same way.
      if (saveError) throw *saveError;
      saved.push_back(j);
    };
    c.setApiKey = [this](const std::string& k) {
      if (keyError) throw *keyError;
      keys.push_back(k);
    };
    c.test = [this](const std::string&) {
      ++tests;
      if (testError) throw *testError;
      return std::uint64_t{7};
    };
    c.announceStatus = [this](std::uint64_t) { return status(++polls); };
    c.wakeSetEnabled = [this](bool on) {
      // Recorded before the error is thrown, unlike a save, so a test can see that the core was
      // asked even when the switch failed.
      wakeSets.push_back(on);
      if (wakeError) throw *wakeError;
    };
    c.wakeState = [this] { return wake; };
    return c;
  }
};

// Answers inside request itself with the current value of grant, so a test sets grant before it
// turns the wake word on.
class VoiceMic : public MicPermission {
 public:
  bool grant = true;
  int asked = 0;
  void request(std::function<void(bool)> answer) override {
    ++asked;
    answer(grant);
  }
};

// The model comes last and is destroyed first, while the core and the time it calls into are still
// alive.
struct VoiceFixture {
  ScriptedVoiceCore core;
  ScriptedTime time;
  std::shared_ptr<VoiceMic> mic = std::make_shared<VoiceMic>();
  std::unique_ptr<VoiceSettingsModel> model;

  VoiceFixture() { make(); }
  void make() {
    model = std::make_unique<VoiceSettingsModel>(core.core(), ScriptedTime::atOnce(), time.later(), time.clock(), mic);
  }
  // Replaces the stored config and reads it into the existing model, so a second load shows what
  // is kept from the first.
  void load(const std::string& config) {
    core.config = config;
    model->load();
    settle();
  }
};

// The gateway has no provider name of its own in the config: it is stored as openai, and the
// endpoint tells the two apart.
std::string gatewayConfig(const std::string& endpoint, const std::string& model, const std::string& voice) {
  return nlohmann::json{{"provider", "openai"}, {"endpoint", endpoint}, {"model", model}, {"voice", voice}}.dump();
}

TEST(VoiceSettings, TheStoredProviderAndEndpointChooseTheMode) {
  const std::string base = quillonGatewayBase();
  std::string capitals = base;
  for (std::size_t i = 8; i < capitals.find('/', 8); ++i) capitals[i] = static_cast<char>(std::toupper(capitals[i]));
  // The provider is matched exactly, so "OpenAI" is unknown, and unknown or non-text providers
  // fall back to the system voice. For openai the endpoint decides, after trimming blanks and with
  // either the base or the speech path accepted.
  const struct {
    std::string config;
    Mode mode;
  } cases[] = {
      {gatewayConfig("  " + base + "/  ", "tts-1", "am_adam"), Mode::quillon},
      {gatewayConfig(base + "/audio/speech", "elevenlabs", ""), Mode::quillon},
      {gatewayConfig(capitals, "tts-1", ""), Mode::openai},
      {gatewayConfig("http://localhost:8880/v1", "tts-1", ""), Mode::openai},
      {R"({"provider": "OpenAI", "endpoint": "x"})", Mode::system},
      {R"({"provider": "elevenlabs"})", Mode::elevenlabs},
      {R"({"provider": "festival"})", Mode::system},
      {R"({"provider": 3})", Mode::system},
  };
  for (const auto& c : cases) {
    VoiceFixture f;
    f.load(c.config);
    EXPECT_EQ(f.model->mode(), c.mode) << c.config;
  }
}

TEST(VoiceSettings, AnUnreadableAnswerChangesNothingAndTheFieldsFallBack) {
  VoiceFixture f;
  f.load(R"({"provider": "elevenlabs", "voice": "v1", "speed": 1.25, "key_present": true})");
  // Text that cannot be parsed leaves the whole earlier state alone, including the key flag.
  f.load("not json");
  EXPECT_EQ(f.model->mode(), Mode::elevenlabs);
  EXPECT_EQ(f.model->voice(), "v1");
  EXPECT_EQ(f.model->property("speed").toDouble(), 1.25);
  EXPECT_TRUE(f.model->property("keyPresent").toBool());
  // A readable answer replaces the fields one by one. Values of the wrong type become defaults,
  // here an empty voice and speed 1.0, and the missing key_present turns the flag off.
  f.load(R"({"provider": "elevenlabs", "voice": 5, "speed": "fast"})");
  EXPECT_EQ(f.model->voice(), "");
  EXPECT_EQ(f.model->property("speed").toDouble(), 1.0);
  EXPECT_FALSE(f.model->property("keyPresent").toBool());
}

TEST(VoiceSettings, TheTestNoteNamesTheDuckLevelTheSettingsHold) {
  VoiceFixture f;
  const auto note = [&] { return f.model->property("testHelp").toString().toStdString(); };
  // Before a load the note already names a level, the default of 20%, which also serves when the
  // stored value is not a number.
  EXPECT_NE(note().find("the music dips to 20% around the line"), std::string::npos) << note();
  // This is 0.35 kept as a float and widened to double. It makes 34.9999994 percent, so the note
  // must round to 35 and not cut off to 34, while duckLevel keeps the exact stored value.
  f.load(R"({"provider": "system", "duck_level": 0.3499999940395355})");
  EXPECT_DOUBLE_EQ(f.model->duckLevel(), 0.3499999940395355);
  EXPECT_EQ(note(),
            "Plays a sample line with the saved settings \u2014 no ducking, decks untouched. On the mic (the announce "
            "tool), the music dips to 35% around the line automatically.");
  f.load(R"({"provider": "system", "duck_level": 0.5})");
  EXPECT_NE(note().find("dips to 50%"), std::string::npos) << note();
  f.load(R"({"provider": "system", "duck_level": "low"})");
  EXPECT_NE(note().find("dips to 20%"), std::string::npos) << note();
}

// The model name is trimmed and looked at together with the voice. An empty model with nova gives
// vibevoice, but an empty one with am_adam gives elevenlabs, while the unlisted gpt-4o-mini-tts
// with bf_emma gives kokoro. A voice outside the chosen engine's list is replaced by that list's
// default, and the model is rewritten to the engine's own name.
TEST(VoiceSettings, EnteringTheGatewayModePicksTheEngineFromModelAndVoice) {
  const struct {
    const char* model;
    const char* voice;
    Engine engine;
    const char* voiceAfter;
    const char* modelAfter;
  } cases[] = {
      {"tts-1", "am_adam", Engine::kokoro, "am_adam", "tts-1"},
      {"", "am_adam", Engine::elevenlabs, "IKne3meq5aSn9XLyUdCD", "elevenlabs"},
      {"", "nova", Engine::vibevoice, "nova", "vibevoice"},
      {"vibevoice", "", Engine::vibevoice, "onyx", "vibevoice"},
      {" tts-1\t", "", Engine::kokoro, "am_michael", "tts-1"},
      {"elevenlabs", "am_adam", Engine::elevenlabs, "IKne3meq5aSn9XLyUdCD", "elevenlabs"},
      {"gpt-4o-mini-tts", "bf_emma", Engine::kokoro, "bf_emma", "tts-1"},
  };
  for (const auto& c : cases) {
    VoiceFixture f;
    // The fields are filled in under openai, so the later switch to the gateway is the step that
    // has to derive the engine from them.
    f.model->setMode(Mode::openai);
    f.model->setModel(c.model);
    f.model->setVoice(c.voice);
    f.model->setMode(Mode::quillon);
    EXPECT_EQ(f.model->engine(), c.engine) << c.model << " " << c.voice;
    EXPECT_EQ(f.model->voice(), c.voiceAfter) << c.model << " " << c.voice;
    EXPECT_EQ(f.model->model(), c.modelAfter) << c.model << " " << c.voice;
    EXPECT_EQ(f.model->endpoint(), quillonGatewayBase());
  }
}

TEST(VoiceSettings, TheEnginePickerSetsTheModelAndKeepsOnlyAVoiceOfItsList) {
  VoiceFixture f;
  f.model->setMode(Mode::quillon);
  f.model->setEngine(Engine::vibevoice);
  EXPECT_EQ(f.model->voice(), "onyx");
  f.model->setEngine(Engine::kokoro);
  EXPECT_EQ(f.model->model(), "tts-1");
  EXPECT_EQ(f.model->voice(), "am_michael");
  // A kokoro voice other than the default is lost on the way through elevenlabs, whose list does
  // not hold it. Coming back gives am_michael, so voices are not remembered per engine.
  f.model->setVoice("af_sky");
  f.model->setEngine(Engine::elevenlabs);
  f.model->setEngine(Engine::kokoro);
  EXPECT_EQ(f.model->voice(), "am_michael");
}

TEST(VoiceSettings, ALoadInTheGatewayModeTakesTheStoredValuesAndOffersACustomVoice) {
  VoiceFixture f;
  const std::string base = quillonGatewayBase();
  f.load(gatewayConfig(base, "tts-1", "am_liam"));
  ASSERT_EQ(f.model->mode(), Mode::quillon);
  EXPECT_EQ(f.model->engine(), Engine::kokoro);
  // The model is already in the gateway mode with kokoro chosen. The second load must still follow
  // the stored model and voice rather than keep the earlier engine.
  f.load(gatewayConfig(base, "vibevoice", "en-Carter_man"));
  EXPECT_EQ(f.model->engine(), Engine::vibevoice);
  EXPECT_EQ(f.model->model(), "vibevoice");
  EXPECT_EQ(f.model->voice(), "en-Carter_man");

  // A voice outside the list is added at the end as a custom choice, so the ten vibevoice entries
  // become eleven.
  f.model->setVoice("my-cloned-voice");
  const QVariantList options = f.model->property("quillonVoiceOptions").toList();
  ASSERT_EQ(options.size(), 11);
  EXPECT_EQ(options.back().toMap().value("id").toString(), "my-cloned-voice");
  EXPECT_EQ(options.back().toMap().value("label").toString(), "my-cloned-voice (custom)");
  // With no voice set the picker shows the engine's default, and no empty custom entry is added.
  f.model->setVoice("");
  EXPECT_EQ(f.model->quillonVoice(), "onyx");
  EXPECT_EQ(f.model->property("quillonVoiceOptions").toList().size(), 10);
}

TEST(VoiceSettings, LeavingTheGatewayClearsItsEndpointAndModel) {
  VoiceFixture f;
  f.model->setMode(Mode::quillon);
  f.model->setEngine(Engine::kokoro);
  f.model->setMode(Mode::system);
  // The system mode leaves the endpoint as it was; it is cleared on entering openai or elevenlabs,
  // where the gateway's address would be wrong.
  EXPECT_EQ(f.model->endpoint(), quillonGatewayBase());
  f.model->setMode(Mode::openai);
  EXPECT_EQ(f.model->endpoint(), "");
  EXPECT_EQ(f.model->model(), "");
  // Entering openai keeps the voice, whereas entering elevenlabs further down clears it along with
  // the endpoint.
  EXPECT_EQ(f.model->voice(), "am_michael");
  f.model->setMode(Mode::quillon);
  f.model->setEngine(Engine::kokoro);
  f.model->setMode(Mode::elevenlabs);
  EXPECT_EQ(f.model->endpoint(), "");
  EXPECT_EQ(f.model->voice(), "");
}

TEST(VoiceSettings, SaveStoresWhatTheModeMeansAndBothLinesClearAfterTwoAndAHalfSeconds) {
  VoiceFixture f;
  f.model->setMode(Mode::quillon);
  f.model->setEngine(Engine::vibevoice);
  f.model->setProperty("speed", 1.35);
  f.model->saveConfig();
  settle();
  ASSERT_EQ(f.core.saved.size(), 1u);
  const auto sent = nlohmann::json::parse(f.core.saved[0]);
  // The gateway mode is saved under the openai provider with the gateway's endpoint, which is the
  // same form a later load recognises.
  EXPECT_EQ(sent["provider"], "openai");
  EXPECT_EQ(sent["endpoint"], quillonGatewayBase());
  EXPECT_EQ(sent["model"], "vibevoice");
  EXPECT_EQ(sent["voice"], "onyx");
  EXPECT_DOUBLE_EQ(sent["speed"].get<double>(), 1.35);
  EXPECT_EQ(f.model->saveStatus(), "Saved");
  // 2.4 seconds is just short of the limit, and the further 0.1 reaches the full 2.5 at which the
  // line goes away.
  f.time.advance(2.4);
  EXPECT_EQ(f.model->saveStatus(), "Saved");
  f.time.advance(0.1);
  EXPECT_FALSE(f.model->saveStatus().has_value());

  f.core.saveError = b::FfiError(b::FfiErrorCase::InvalidArgument, "speed must be 0.5..2.0");
  f.model->saveConfig();
  settle();
  // A failed save reports on the key line and leaves the save line empty, so a reader of the
  // result has to look at both.
  EXPECT_FALSE(f.model->saveStatus().has_value());
  EXPECT_EQ(f.model->keyStatus(), "InvalidArgument(message: \"speed must be 0.5..2.0\")");
  f.time.advance(2.5);
  EXPECT_FALSE(f.model->keyStatus().has_value());
}

TEST(VoiceSettings, TheKeyIsSentAsTypedClearedOnSuccessAndKeptOnFailure) {
  VoiceFixture f;
  f.model->setProperty("apiKey", "   ");
  // Blanks alone do not count as a key, but blanks around a real one are sent on untouched.
  EXPECT_FALSE(f.model->canSaveKey());
  f.model->setProperty("apiKey", " sk-123 ");
  EXPECT_TRUE(f.model->canSaveKey());
  f.model->saveKey();
  settle();
  EXPECT_EQ(f.core.keys, std::vector<std::string>{" sk-123 "});
  EXPECT_EQ(f.model->property("apiKey").toString(), "");
  EXPECT_TRUE(f.model->property("keyPresent").toBool());
  EXPECT_EQ(f.model->keyStatus(), "Saved to keyring");

  f.core.keyError = b::FfiError(b::FfiErrorCase::StateUnavailable, "cannot store voice key in keychain: locked");
  f.model->setProperty("apiKey", "sk-456");
  f.model->saveKey();
  settle();
  // The typed key stays in its field after a failure, so it can be sent again without retyping.
  EXPECT_EQ(f.model->property("apiKey").toString(), "sk-456");
  EXPECT_EQ(f.model->keyStatus(), "StateUnavailable(message: \"cannot store voice key in keychain: locked\")");
  f.model->clearKey();
  settle();
  // The clear failed in the core, so the old key is still stored and the flag must keep saying so.
  EXPECT_TRUE(f.model->property("keyPresent").toBool());
  f.core.keyError.reset();
  f.model->clearKey();
  settle();
  // Clearing goes through the same call as saving, with an empty key.
  EXPECT_EQ(f.core.keys.back(), "");
  EXPECT_FALSE(f.model->property("keyPresent").toBool());
  EXPECT_EQ(f.model->keyStatus(), "Cleared");
}

// An answer without a phase, or one that cannot be read, ends the test after one poll with the
// timed-out text instead of being tried again. A failure without an error text is given "unknown
// error".
TEST(VoiceSettings, TheTestEndsOnItsPhaseOrTimesOut) {
  const struct {
    const char* name;
    std::function<std::string(int)> status;
    std::string text;
    int polls;
  } cases[] = {
      {"done", [](int n) { return std::string(n < 3 ? R"({"phase": "playing"})" : R"({"phase": "done"})"); },
       "Sounded good?", 3},
      {"no phase", [](int) { return std::string(R"({"job": 7})"); }, "Failed: timed out", 1},
      {"not json", [](int) { return std::string("oops"); }, "Failed: timed out", 1},
      {"16 pads",
       [](int) {
         return std::string(R"({"phase": "failed", "error": "all 16 sampler pads hold clips; free one to announce"})");
       },
       "Failed: all 16 sampler pads hold clips; free one to announce", 1},
      {"failed without error", [](int) { return std::string(R"({"phase": "failed"})"); }, "Failed: unknown error", 1},
      {"cancelled", [](int) { return std::string(R"({"phase": "cancelled"})"); }, "Cancelled", 1},
  };
  for (const auto& c : cases) {
    VoiceFixture f;
    f.core.status = c.status;
    f.model->testVoice();
    // Testing and the speaking line are set by the call itself, before time moves and before the
    // first poll.
    EXPECT_TRUE(f.model->property("testing").toBool());
    EXPECT_EQ(f.model->testStatus(), "Speaking\u2026");
    // The polls come about 0.15 seconds apart, so five seconds is ample for the longest case,
    // which needs three.
    f.time.advance(5.0);
    EXPECT_EQ(f.model->testStatus(), c.text) << c.name;
    EXPECT_EQ(f.core.polls, c.polls) << c.name;
    EXPECT_FALSE(f.model->property("testing").toBool()) << c.name;
  }
}

TEST(VoiceSettings, ATestStillPlayingAfterThirtySecondsTimesOutAndAFailedStartSaysWhy) {
  VoiceFixture f;
  f.core.status = [](int) { return std::string(R"({"phase": "playing"})"); };
  f.model->testVoice();
  // 29.9 seconds stays inside the limit of thirty, and the next 0.2 crosses it.
  f.time.advance(29.9);
  EXPECT_TRUE(f.model->property("testing").toBool());
  f.time.advance(0.2);
  EXPECT_EQ(f.model->testStatus(), "Failed: timed out");
  // Thirty seconds at 0.15 per poll make 200; the margin of one allows for a poll falling right on
  // the limit.
  EXPECT_NEAR(f.core.polls, 200, 1);
  EXPECT_EQ(f.time.pending(), 0u);

  f.core.testError = b::FfiError(b::FfiErrorCase::StateUnavailable, "announcer busy");
  f.model->testVoice();
  // No time is advanced here: a start that throws is reported without a poll.
  settle();
  EXPECT_EQ(f.model->testStatus(), "Failed: StateUnavailable(message: \"announcer busy\")");
  EXPECT_FALSE(f.model->property("testing").toBool());
}

TEST(VoiceSettings, TheWakeSwitchAsksTheMicrophoneThenTheCoreAndRereadsLater) {
  VoiceFixture f;
  EXPECT_EQ(f.model->wakeStatusLine(), "Off \u2014 the microphone stays closed.");
  f.mic->grant = false;
  f.model->setWake(true);
  settle();
  // Without the permission the core is not asked at all, and the switch stays off.
  EXPECT_TRUE(f.core.wakeSets.empty());
  EXPECT_FALSE(f.model->property("wakeEnabled").toBool());
  EXPECT_EQ(f.model->wakeStatusLine(), VoiceSettingsModel::kMicDenied);

  f.mic->grant = true;
  // The permission is granted now, so the failure comes from the core. The switch goes back to off
  // and shows the thrown error in full.
  f.core.wakeError = b::FfiError(b::FfiErrorCase::AudioError, "no input device");
  f.model->setWake(true);
  settle();
  EXPECT_FALSE(f.model->property("wakeEnabled").toBool());
  EXPECT_EQ(f.model->wakeStatusLine(), "AudioError(message: \"no input device\")");
  f.core.wake = R"({"enabled": false, "running": false, "error": "no input device"})";
  // The state is read again 0.8 seconds after the switch, and the core's own shorter error text
  // then replaces the thrown one.
  f.time.advance(0.8);
  EXPECT_EQ(f.model->wakeStatusLine(), "no input device");

  f.core.wakeError.reset();
  // Enabled but not yet running shows as starting. The later read finds it running, and since the
  // answer names no device the line speaks of the default microphone.
  f.core.wake = R"({"enabled": true, "running": false})";
  f.model->setWake(true);
  settle();
  EXPECT_TRUE(f.model->property("wakeEnabled").toBool());
  EXPECT_EQ(f.model->wakeStatusLine(), "Starting\u2026");
  f.core.wake = R"({"enabled": true, "running": true})";
  f.time.advance(0.8);
  EXPECT_EQ(f.model->wakeStatusLine(), "Listening on the default microphone.");

  // Turning the wake word off does not show the core's error: the call is recorded, the error is
  // dropped and the line reads off.
  f.core.wakeError = b::FfiError(b::FfiErrorCase::AudioError, "ignored");
  f.core.wake = R"({"enabled": false, "running": false})";
  f.model->setWake(false);
  settle();
  EXPECT_EQ(f.core.wakeSets.back(), false);
  EXPECT_EQ(f.model->wakeStatusLine(), "Off \u2014 the microphone stays closed.");
}

TEST(VoiceSettings, TheLoadedWakeStateNamesTheDevice) {
  VoiceFixture f;
  // The wake state comes inside the loaded config here, so the line is right without touching the
  // switch.
  f.load(R"({"provider": "system", "wake": {"enabled": true, "running": true, "device": "USB VoiceMic"}})");
  EXPECT_EQ(f.model->wakeStatusLine(), "Listening on USB VoiceMic.");
}

}  // namespace
}  // namespace torvex::models
