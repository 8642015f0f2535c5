/*
 * Holds the voice settings being edited, loads and saves them through the core, plays a test line
 * and switches the wake word. Core calls go to worker_ with copies of the function and its
 * arguments, and their outcome comes back through postTo(), where the fields are changed and
 * changed() is emitted. Mode, engine, endpoint, model and voice depend on one another;
 * applyModeDefaults() and applyEngineDefaults() bring them into line after a switch or a load.
 * Edits stay in the model until saveConfig() sends them, and testVoice() passes on only its line,
 * none of the unsaved edits.
 */
#include "assistants/voice_settings.h"

#include <QTimer>

#include <cmath>

#include <nlohmann/json.hpp>

#include "bindings/core_call.h"
#include "shell/json_fields.h"
#include "shell/text_values.h"
#include "torvex_dj_ops.h"

namespace torvex::models {

namespace b = torvex::bindings;
using nlohmann::json;

namespace {

// One seed for the process, created empty on first use.
std::optional<VoiceSettingsModel::ViewSeed>& voiceViewSeed() {
  static std::optional<VoiceSettingsModel::ViewSeed> seed;
  return seed;
}

// Turns a seed's error text into an exception, so that a seeded failure runs through the model's
// ordinary catch blocks.
void throwIf(const std::optional<std::string>& error) {
  if (error) throw b::FfiError(b::FfiErrorCase::StateUnavailable, *error);
}

}  // namespace

// The functions hold no state, so the model can copy them into its worker jobs freely.
VoiceCore VoiceCore::bindings() {
  VoiceCore c;
  c.configGet = [] { return b::ffiVoiceConfigGet(); };
  c.configSet = [](const std::string& j) { b::ffiVoiceConfigSet(j); };
  c.setApiKey = [](const std::string& key) { b::ffiVoiceSetApiKey(key); };
  c.test = [](const std::string& text) { return b::ffiVoiceTest(text); };
  c.announceStatus = [](std::uint64_t job) { return b::ffiAnnounceStatus(job); };
  c.wakeSetEnabled = [](bool on) { b::ffiWakewordSetEnabled(on); };
  c.wakeState = [] { return b::ffiWakewordState(); };
  return c;
}

// Each function keeps its own copy of the seed, so the core goes on working after another seed is
// installed or the seed is removed.
VoiceCore VoiceSettingsModel::seededCore(const ViewSeed& seed) {
  VoiceCore c;
  c.configGet = [seed] { return seed.configJson; };
  c.configSet = [seed](const std::string&) { throwIf(seed.saveError); };
  c.setApiKey = [seed](const std::string&) { throwIf(seed.keyError); };
  c.test = [seed](const std::string&) {
    throwIf(seed.testError);
    // Any number would do, since the seeded announceStatus ignores the job. A seeded phase of
    // "done" ends the test at its first poll.
    return std::uint64_t{1};
  };
  c.announceStatus = [seed](std::uint64_t) { return seed.announceStatusJson; };
  c.wakeSetEnabled = [seed](bool) { throwIf(seed.wakeError); };
  c.wakeState = [seed] { return seed.wakeStateJson; };
  return c;
}

void VoiceSettingsModel::installViewSeed(std::optional<ViewSeed> seed) { voiceViewSeed() = std::move(seed); }

// The seed is looked at only here, so installing one later does not change a model that already
// exists. The null arguments are filled in by the constructor this one delegates to.
VoiceSettingsModel::VoiceSettingsModel(QObject* parent)
    : VoiceSettingsModel(voiceViewSeed() ? seededCore(*voiceViewSeed()) : VoiceCore::bindings(), nullptr, nullptr,
                         steadyClock(), nullptr, parent) {}

VoiceSettingsModel::VoiceSettingsModel(VoiceCore core, Worker worker, Scheduler later, Clock clock,
                                       std::shared_ptr<MicPermission> mic, QObject* parent)
    : QObject(parent),
      core_(std::move(core)),
      worker_(std::move(worker)),
      later_(std::move(later)),
      clock_(std::move(clock)),
      mic_(std::move(mic)) {
  // The rest of the class calls worker_, later_, clock_ and mic_ without checking them, so
  // whatever the caller left empty is filled in here.
  orOwnWorker(worker_, ownWorker_);
  if (!later_) later_ = preciseTimersOn(this);
  if (!clock_) clock_ = steadyClock();
  if (!mic_) mic_ = std::make_shared<MicPermission>();
}

VoiceSettingsModel::~VoiceSettingsModel() = default;

// ---- the engine and mode tables -----------------------------------------

std::span<const CatalogVoice> VoiceSettingsModel::voicesOf(Engine engine) {
  // There is no default case, so a compiler can warn when an engine is added without a table. The
  // elevenlabs case leaves the switch and shares the final return, which gives each path a value.
  switch (engine) {
    case Engine::kokoro: return VoiceCatalog::kokoroVoices();
    case Engine::vibevoice: return VoiceCatalog::vibeVoiceVoices();
    case Engine::elevenlabs: break;
  }
  return VoiceCatalog::elevenLabsVoices();
}

// These names are what saveConfig() writes and what applyConfig() and applyModeDefaults() read the
// engine back from, so a change here must be made there too.
const char* VoiceSettingsModel::gatewayModelOf(Engine engine) {
  switch (engine) {
    case Engine::kokoro: return "tts-1";
    case Engine::vibevoice: return "vibevoice";
    case Engine::elevenlabs: break;
  }
  return "elevenlabs";
}

// front() needs a list that is not empty, so each voice table must keep at least one row.
const char* VoiceSettingsModel::defaultVoiceOf(Engine engine) { return voicesOf(engine).front().id; }

const char* VoiceSettingsModel::modeName(Mode mode) {
  switch (mode) {
    case Mode::quillon: return "quillon";
    case Mode::openai: return "openai";
    case Mode::elevenlabs: return "elevenlabs";
    case Mode::system: break;
  }
  return "system";
}

const char* VoiceSettingsModel::engineName(Engine engine) {
  switch (engine) {
    case Engine::kokoro: return "kokoro";
    case Engine::vibevoice: return "vibevoice";
    case Engine::elevenlabs: break;
  }
  return "elevenlabs";
}

// An unknown name matches no mode and changes nothing.
void VoiceSettingsModel::setModeName(const QString& name) {
  for (Mode m : {Mode::system, Mode::quillon, Mode::openai, Mode::elevenlabs}) {
    if (name == modeName(m)) setMode(m);
  }
}

void VoiceSettingsModel::setEngineName(const QString& name) {
  for (Engine e : {Engine::elevenlabs, Engine::kokoro, Engine::vibevoice}) {
    if (name == engineName(e)) setEngine(e);
  }
}

// ---- edits ----------------------------------------------------------------

void VoiceSettingsModel::setMode(Mode mode) {
  // More than a saving: in the gateway mode, running the defaults again would replace a voice that
  // is not in the engine's list.
  if (mode == mode_) return;
  mode_ = mode;
  applyModeDefaults();
  Q_EMIT changed();
}

void VoiceSettingsModel::setEngine(Engine engine) {
  if (engine == engine_) return;
  // Outside the gateway mode the choice is only stored, and entering that mode works the engine
  // out anew from the model and the voice.
  engine_ = engine;
  // The engine picker shows only in the gateway mode.
  if (mode_ == Mode::quillon) applyEngineDefaults();
  Q_EMIT changed();
}

void VoiceSettingsModel::setEndpoint(std::string endpoint) {
  endpoint_ = std::move(endpoint);
  Q_EMIT changed();
}

void VoiceSettingsModel::setVoice(std::string voice) {
  voice_ = std::move(voice);
  Q_EMIT changed();
}

void VoiceSettingsModel::setModel(std::string model) {
  model_ = std::move(model);
  Q_EMIT changed();
}

void VoiceSettingsModel::setSpeed(double speed) {
  // JSON has no NaN or infinity, so such a speed is dropped here and the last usable one stays.
  if (!std::isfinite(speed)) return;
  speed_ = speed;
  Q_EMIT changed();
}

void VoiceSettingsModel::setApiKeyText(const QString& t) {
  apiKey_ = t.toStdString();
  Q_EMIT changed();
}

// Brings the other fields into line with the mode just entered. Only the gateway mode fills fields
// in; the others at most clear what belongs to the gateway.
void VoiceSettingsModel::applyModeDefaults() {
  switch (mode_) {
    // The fields are left alone, so typed text is still there when the user leaves this mode
    // again.
    case Mode::system: return;
    case Mode::openai:
    case Mode::elevenlabs:
      // Only a gateway endpoint is cleared, together with its model name; an endpoint of the
      // user's own stays.
      if (isQuillonGateway(endpoint_)) {
        endpoint_.clear();
        model_.clear();
      }
      // A Kokoro id is no ElevenLabs voice id, so it is not carried over.
      if (mode_ == Mode::elevenlabs && VoiceCatalog::isKokoroVoice(voice_)) voice_.clear();
      return;
    case Mode::quillon: break;
  }
  endpoint_ = quillonGatewayBase();
  const std::string m(trimSpacesAndTabs(model_));
  // The engine is inferred in this order, and a VibeVoice voice outweighs the model. "tts-1" with
  // "alloy" gives VibeVoice, and "tts-1" with any voice outside that list gives Kokoro. An empty
  // model with "af_sky" gives ElevenLabs, because a Kokoro voice counts only beside a model name.
  if (m == "vibevoice" || VoiceCatalog::isVibeVoice(voice_)) {
    engine_ = Engine::vibevoice;
  } else if ((!m.empty() && m != "elevenlabs" && VoiceCatalog::isKokoroVoice(voice_)) || m == "tts-1") {
    engine_ = Engine::kokoro;
  } else {
    engine_ = Engine::elevenlabs;
  }
  model_ = gatewayModelOf(engine_);
  // This must follow the choice of engine, since the voice is checked against that engine's list.
  // In the last example above, "af_sky" is replaced by the first ElevenLabs voice.
  if (trimSpacesAndTabs(voice_).empty() || !VoiceCatalog::contains(voicesOf(engine_), voice_)) voice_ = defaultVoiceOf(engine_);
}

void VoiceSettingsModel::applyEngineDefaults() {
  if (mode_ != Mode::quillon) return;
  model_ = gatewayModelOf(engine_);
  // Going from Kokoro with "am_onyx" to VibeVoice gives "onyx", the first of the new list. A voice
  // both engines know would be kept.
  if (!VoiceCatalog::contains(voicesOf(engine_), voice_)) voice_ = defaultVoiceOf(engine_);
}

// ---- load -------------------------------------------------------------------

void VoiceSettingsModel::load() {
  // A failed read is dropped without a message, and the fields keep their values.
  worker_([this, get = core_.configGet] {
    std::string answer;
    try {
      answer = get();
    } catch (...) {
      return;
    }
    postTo(this, [this, answer] { applyConfig(answer); });
  });
}

// Text that is no JSON object changes nothing. In an object, a missing field takes its default and
// does not keep the earlier value.
void VoiceSettingsModel::applyConfig(const std::string& text) {
  const std::optional<json> o = json_fields::object(text);
  if (!o) return;
  // The wake part goes back to text so that applyWake() can serve this path and the wake calls
  // alike. It emits changed() by itself, before the other fields are read.
  if (const auto wake = o->find("wake"); wake != o->end() && wake->is_object()) applyWake(wake->dump());
  const std::string provider = json_fields::text(*o, "provider").value_or("system");
  endpoint_ = json_fields::text(*o, "endpoint").value_or("");
  voice_ = json_fields::text(*o, "voice").value_or("");
  model_ = json_fields::text(*o, "model").value_or("");
  const auto sp = o->find("speed");
  // A speed of another type, such as the text "1.2", counts as missing and gives 1.0.
  speed_ = sp != o->end() && sp->is_number() ? sp->get<double>() : 1.0;
  if (!std::isfinite(speed_)) speed_ = 1.0;
  const auto duck = o->find("duck_level");
  duckLevel_ = duck != o->end() && duck->is_number() ? duck->get<double>() : kDefaultDuckLevel;
  if (!std::isfinite(duckLevel_)) duckLevel_ = kDefaultDuckLevel;
  keyPresent_ = json_fields::flag(*o, "key_present", false);
  Mode next = Mode::system;
  if (provider == "openai") {
    // The gateway is stored under the provider "openai", so only the endpoint tells the two modes
    // apart.
    next = isQuillonGateway(endpoint_) ? Mode::quillon : Mode::openai;
  } else if (provider == "elevenlabs") {
    next = Mode::elevenlabs;
  }
  const Mode was = mode_;
  mode_ = next;
  const Engine engineWas = engine_;
  if (mode_ == Mode::quillon) {
    // Any other model name, an empty one included, is read as Kokoro.
    engine_ = model_ == "elevenlabs" ? Engine::elevenlabs : model_ == "vibevoice" ? Engine::vibevoice : Engine::kokoro;
  }
  // Entering a mode runs its full defaults, which may choose the engine again. If the mode stays,
  // only a changed engine has the voice checked. Loading "my_voice" with mode and engine unchanged
  // therefore keeps it, and the picker shows it as a custom row.
  if (mode_ != was) {
    applyModeDefaults();
  } else if (mode_ == Mode::quillon && engine_ != engineWas) {
    applyEngineDefaults();
  }
  Q_EMIT changed();
}

void VoiceSettingsModel::applyWake(const std::string& text) {
  const std::optional<json> o = json_fields::object(text);
  if (!o) return;
  wakeEnabled_ = json_fields::flag(*o, "enabled", false);
  wakeRunning_ = json_fields::flag(*o, "running", false);
  // Device and error are overwritten even when the answer has none, so an old error goes away with
  // the next state.
  wakeDevice_ = json_fields::text(*o, "device");
  wakeError_ = json_fields::text(*o, "error");
  Q_EMIT changed();
}

// ---- save and the key -------------------------------------------------------

void VoiceSettingsModel::saveConfig() {
  const bool gateway = mode_ == Mode::quillon;
  // The gateway mode is written as "openai" with the gateway's own endpoint and the engine's model
  // name, whatever the two fields hold. That is what lets applyConfig() recognise the mode and
  // engine again: Kokoro is saved with "tts-1" and comes back as Kokoro.
  json config{{"provider", mode_ == Mode::system ? "system" : mode_ == Mode::elevenlabs ? "elevenlabs" : "openai"},
              {"endpoint", gateway ? quillonGatewayBase() : endpoint_},
              {"voice", voice_},
              {"model", gateway ? std::string(gatewayModelOf(engine_)) : model_},
              {"speed", speed_}};
  // Typed text that is not UTF-8 cannot be written as JSON: "{}" goes instead.
  std::string text = "{}";
  try {
    text = config.dump();
  } catch (const json::exception&) {
  }
  // The text is complete before the job is queued, so edits made meanwhile do not slip into this
  // save.
  worker_([this, set = core_.configSet, text] {
    std::optional<std::string> error;
    try {
      set(text);
    } catch (const std::exception& e) {
      error = b::error_text(e);
    }
    postTo(this, [this, error] {
      if (error) {
        // A failed save is shown in the key's status, and an earlier "Saved" is taken away so that
        // the two do not contradict each other.
        saveStatus_.reset();
        keyStatus_ = error;
      } else {
        saveStatus_ = "Saved";
      }
      scheduleStatusClear();
      Q_EMIT changed();
    });
  });
}

// The trimming is for this test only. saveKey() sends the text as typed and does not check it, and
// empty text is what clearKey() sends to remove the key.
bool VoiceSettingsModel::canSaveKey() const { return !trimSpacesAndTabs(apiKey_).empty(); }

void VoiceSettingsModel::saveKey() {
  worker_([this, set = core_.setApiKey, key = apiKey_] {
    std::optional<std::string> error;
    try {
      set(key);
    } catch (const std::exception& e) {
      error = b::error_text(e);
    }
    postTo(this, [this, error] {
      if (error) {
        keyStatus_ = error;
      } else {
        // The typed key is wiped only after it was stored; after a failure it stays for another
        // try.
        apiKey_.clear();
        keyPresent_ = true;
        keyStatus_ = "Saved to keyring";
      }
      scheduleStatusClear();
      Q_EMIT changed();
    });
  });
}

void VoiceSettingsModel::clearKey() {
  // An empty key is how the core is told to remove the stored one. Text typed in the key field is
  // not touched.
  worker_([this, set = core_.setApiKey] {
    std::optional<std::string> error;
    try {
      set(std::string());
    } catch (const std::exception& e) {
      error = b::error_text(e);
    }
    postTo(this, [this, error] {
      if (error) {
        keyStatus_ = error;
      } else {
        keyPresent_ = false;
        keyStatus_ = "Cleared";
      }
      scheduleStatusClear();
      Q_EMIT changed();
    });
  });
}

void VoiceSettingsModel::scheduleStatusClear() {
  // One timer serves both statuses and clears them together, whichever outcome started it.
  later_(kStatusClearMs, [this] {
    saveStatus_.reset();
    keyStatus_.reset();
    Q_EMIT changed();
  });
}

// ---- the test line ----------------------------------------------------------

void VoiceSettingsModel::testVoice() {
  // One test at a time. Only endTest() resets this flag, so a test must finish there or later
  // requests are ignored.
  if (testing_) return;
  testing_ = true;
  testStatus_ = "Speaking\u2026";
  Q_EMIT changed();
  worker_([this, test = core_.test] {
    std::uint64_t job = 0;
    std::optional<std::string> error;
    try {
      job = test(kTestLine);
    } catch (const std::exception& e) {
      error = b::error_text(e);
    }
    postTo(this, [this, job, error] {
      if (error) {
        endTest("Failed: " + *error);
        return;
      }
      // The deadline is a fixed point in time, counted from the moment the job's id is back, and
      // is handed unchanged from poll to poll.
      pollTest(job, clock_() + kTestSeconds);
    });
  });
}

// One round checks the deadline, waits, asks on the worker and judges the answer. The next round
// starts only after that answer, so a test never has two status calls pending. The deadline is
// checked only before the wait, so a "done" that arrives a little late still counts.
void VoiceSettingsModel::pollTest(std::uint64_t job, double deadline) {
  if (clock_() >= deadline) {
    endTest("Failed: timed out");
    return;
  }
  later_(kTestPollMs, [this, job, deadline] {
    worker_([this, job, deadline, status = core_.announceStatus] {
      const std::string answer = status(job);
      postTo(this, [this, job, deadline, answer] {
        const std::optional<json> o = json_fields::object(answer);
        const std::optional<std::string> phase = o ? json_fields::text(*o, "phase") : std::nullopt;
        // An answer that is no object or has no phase ends the test with the same text as a
        // timeout.
        if (!phase) {
          endTest("Failed: timed out");
        } else if (*phase == "done") {
          endTest("Sounded good?");
        } else if (*phase == "failed") {
          endTest("Failed: " + json_fields::text(*o, "error").value_or("unknown error"));
        } else if (*phase == "cancelled") {
          endTest("Cancelled");
        } else {
          // Any other phase counts as still under way, so an unfamiliar name keeps the polling
          // going until the deadline.
          pollTest(job, deadline);
        }
      });
    });
  });
}

void VoiceSettingsModel::endTest(std::string status) {
  testStatus_ = std::move(status);
  testing_ = false;
  Q_EMIT changed();
}

// ---- the wake word ------------------------------------------------------------

void VoiceSettingsModel::setWake(bool on) {
  if (!on) {
    // The switch shows off at once, before the core has answered. The state read afterwards, even
    // when switching off threw, then sets the fields to what the core reports.
    wakeEnabled_ = false;
    Q_EMIT changed();
    worker_([this, set = core_.wakeSetEnabled, state = core_.wakeState] {
      try {
        set(false);
      } catch (...) {
        // Switching off cannot be refused in any way the user can act on.
      }
      const std::string answer = state();
      postTo(this, [this, answer] { applyWake(answer); });
    });
    return;
  }
  // Switching on takes three steps in order: the microphone permission, the call to the core and a
  // later look at the state. After a refusal the core is not called at all.
  mic_->request([this](bool granted) {
    postTo(this, [this, granted] {
      if (!granted) {
        wakeEnabled_ = false;
        wakeError_ = kMicDenied;
        Q_EMIT changed();
        return;
      }
      worker_([this, set = core_.wakeSetEnabled] {
        std::optional<std::string> error;
        try {
          set(true);
        } catch (const std::exception& e) {
          error = b::error_text(e);
        }
        postTo(this, [this, error] {
          // The call returns nothing but success or an exception, so whether the wake word runs,
          // and on which device, is learned from the delayed read below. Until then
          // wakeStatusLine() shows "Starting…" unless it was already running.
          wakeEnabled_ = !error;
          wakeError_ = error;
          Q_EMIT changed();
          later_(kWakeRefreshMs, [this] {
            worker_([this, state = core_.wakeState] {
              const std::string answer = state();
              postTo(this, [this, answer] { applyWake(answer); });
            });
          });
        });
      });
    });
  });
}

QString VoiceSettingsModel::wakeStatusLine() const {
  // The order decides which text wins: running hides an error, and an error hides "Starting…".
  // Enabled with an error and not running therefore shows the error.
  if (wakeRunning_) {
    return "Listening on " + QString::fromStdString(wakeDevice_.value_or("the default microphone")) + ".";
  }
  if (wakeError_) return QString::fromStdString(*wakeError_);
  if (wakeEnabled_) return "Starting\u2026";
  return "Off \u2014 the microphone stays closed.";
}

// ---- what the view shows ---------------------------------------------------------

std::vector<CatalogVoice> VoiceSettingsModel::quillonVoiceOptions() const {
  // Holds the catalogue's voices only; the row for a custom voice is added in
  // quillonVoiceOptionsList().
  const auto list = voicesOf(engine_);
  std::vector<CatalogVoice> out(list.begin(), list.end());
  return out;
}

QVariantList VoiceSettingsModel::quillonVoiceOptionsList() const {
  QVariantList out;
  // The picker's rows: the label as its text, the id as its value.
  const auto entry = [](const QString& id, const QString& label) {
    return QVariantMap{{"id", id}, {"label", label}, {"text", label}, {"value", id}};
  };
  for (const CatalogVoice& v : voicesOf(engine_)) out.push_back(entry(v.id, v.label));
  // A voice outside the engine's list gets a row of its own, so the picker can still show it:
  // "my_voice" appears as "my_voice (custom)" with the value "my_voice".
  if (!voice_.empty() && !VoiceCatalog::contains(voicesOf(engine_), voice_)) {
    const QString id = QString::fromStdString(voice_);
    out.push_back(entry(id, id + " (custom)"));
  }
  return out;
}

QString VoiceSettingsModel::quillonVoice() const {
  // The default is only shown, not stored: voice_ stays empty, and saveConfig() would send it
  // empty.
  return voice_.empty() ? QString(defaultVoiceOf(engine_)) : QString::fromStdString(voice_);
}

QString VoiceSettingsModel::endpointPrompt() const {
  if (mode_ == Mode::elevenlabs) return "https://api.elevenlabs.io (default)";
  return "https://your-gateway/v1";
}

QString VoiceSettingsModel::modelPrompt() const {
  return mode_ == Mode::elevenlabs ? "eleven_multilingual_v2 (default)" : "tts-1 (default)";
}

QString VoiceSettingsModel::voicePrompt() const {
  switch (mode_) {
    case Mode::system: return "espeak-ng voice, e.g. en-us (empty = system default)";
    case Mode::openai: return "empty = am_michael (alt: am_onyx; OpenAI: alloy)";
    case Mode::elevenlabs: return "voice id (required)";
    // The gateway mode has a voice picker, so it needs no prompt.
    case Mode::quillon: break;
  }
  return QString();
}

QString VoiceSettingsModel::modeHelp() const {
  switch (mode_) {
    case Mode::system: return "Built-in speech (espeak-ng) \u2014 free, offline, works out of the box.";
    case Mode::openai:
      return "Any OpenAI-compatible /v1/audio/speech endpoint: a local Kokoro/VibeVoice server, another gateway, or "
             "OpenAI itself. Local endpoints usually need no key.";
    case Mode::elevenlabs: return "ElevenLabs text-to-speech. Needs a voice id and an API key.";
    case Mode::quillon: break;
  }
  return QString();
}

QString VoiceSettingsModel::testHelp() const {
  // The level is a fraction, so 0.3 reads as 30%. lround() needs a finite number, which
  // applyConfig() ensures when it reads the level.
  return QString(
             "Plays a sample line with the saved settings \u2014 no ducking, decks untouched. On the mic (the "
             "announce tool), the music dips to %1% around the line automatically.")
      .arg(std::lround(100.0 * duckLevel_));
}

QString VoiceSettingsModel::engineHelp() const {
  switch (engine_) {
    case Engine::kokoro:
      return "Runs on the Quillon gateway \u2014 our own GPU (Kokoro TTS), billed per character to your account "
             "credits. Uses your Copilot sign-in below; no separate key needed.";
    case Engine::vibevoice:
      return "Microsoft VibeVoice through the Quillon gateway (model \"vibevoice\") on the gateway's staging GPU "
             "server \u2014 works only while the VibeVoice service there is running. Metered like Kokoro, per character "
             "to your account credits. Uses your Copilot sign-in below; no separate key needed.";
    case Engine::elevenlabs: break;
  }
  return "Premium ElevenLabs voices through the Quillon gateway \u2014 billed per character to your account credits, "
         "with automatic fallback to Kokoro (our own GPUs) if ElevenLabs is unavailable. Uses your Copilot sign-in "
         "below; no separate key needed.";
}

QVariant VoiceSettingsModel::saveStatusValue() const { return optionalText(saveStatus_); }
QVariant VoiceSettingsModel::keyStatusValue() const { return optionalText(keyStatus_); }
QVariant VoiceSettingsModel::testStatusValue() const { return optionalText(testStatus_); }
QVariant VoiceSettingsModel::wakeErrorValue() const { return optionalText(wakeError_); }

}  // namespace torvex::models
